# Turns one file into a C++ source holding its bytes:
#   cmake -DEINGABE=<file> -DAUSGABE=<out.cpp> -DSYMBOL=<name> -P einbetten.cmake
# The source defines kh_web::daten::<name> (the bytes) and <name>_groesse (their count).
file(READ "${EINGABE}" hex HEX)
string(LENGTH "${hex}" zeichen)
math(EXPR groesse "${zeichen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${AUSGABE}.neu"
"// Made from ${EINGABE} at build time; do not edit.\n#include <cstddef>\n\nnamespace kh_web::daten {\n\
extern const unsigned char ${SYMBOL}[];\nextern const std::size_t ${SYMBOL}_groesse;\n\
alignas(8) const unsigned char ${SYMBOL}[] = {\n${bytes}0};\n\
const std::size_t ${SYMBOL}_groesse = ${groesse};\n}  // namespace kh_web::daten\n")
file(RENAME "${AUSGABE}.neu" "${AUSGABE}")
