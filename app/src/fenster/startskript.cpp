#include "fenster/startskript.h"

#include "gemeinsam/json.h"

namespace kh_app {

std::string versionsskript(std::string_view version) {
  // A JSON string is a valid script string literal; U+2028/2029 are escaped as well so that
  // older script engines read it too.
  std::string literal;
  kh_core::json::zeichenkette_anhaengen(literal, version);
  std::string sicher;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (literal.compare(i, 3, "\xE2\x80\xA8") == 0 || literal.compare(i, 3, "\xE2\x80\xA9") == 0) {
      sicher += literal[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      sicher += literal[i];
    }
  }
  return "window.__KH_VERSION = " + sicher + ";";
}

}  // namespace kh_app
