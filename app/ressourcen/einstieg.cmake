# Run by `cmake --install`: writes the command link and the .desktop entry for the prefix of
# this install (which `--prefix` may set only now) into MERIVO_EINSTIEG_ORDNER in the build
# tree; the install rules after it install both from there, so they are in the manifest.
#
# The entry's Exec path is quoted as desktop entries require: the whole path in
# double quotes, with `"`, `` ` ``, `$` and `\` escaped by a backslash and `%` doubled; then
# the value is escaped as a string of the key file (`\` doubled, line breaks as `\n`).

set(programm "${CMAKE_INSTALL_PREFIX}/Merivo.app/Contents/MacOS/merivo")

set(argument "${programm}")
foreach(zeichen "\\" "\"" "`" "$")
  string(REPLACE "${zeichen}" "\\${zeichen}" argument "${argument}")
endforeach()
string(REPLACE "%" "%%" argument "${argument}")
set(exec "\"${argument}\"")
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "\n" "\\n" exec "${exec}")
string(REPLACE "\t" "\\t" exec "${exec}")
string(REPLACE "\r" "\\r" exec "${exec}")

file(MAKE_DIRECTORY "${MERIVO_EINSTIEG_ORDNER}")
file(REMOVE "${MERIVO_EINSTIEG_ORDNER}/merivo")
file(CREATE_LINK "${programm}" "${MERIVO_EINSTIEG_ORDNER}/merivo" SYMBOLIC)
file(WRITE "${MERIVO_EINSTIEG_ORDNER}/merivo.desktop" "[Desktop Entry]
Type=Application
Name=Merivo
Comment=Wiederkehrende Wartung und Aufgaben
Exec=${exec}
Icon=merivo
Terminal=false
Categories=Office;ProjectManagement;
StartupWMClass=merivo
")
