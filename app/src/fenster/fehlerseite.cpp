/*
 * Builds the error page by putting a fixed head and tail around an optional paragraph holding the
 * reason, which is first passed through gueltiges_utf8 and then escaped.
 */
#include "fenster/fehlerseite.h"

#include "gemeinsam/text.h"

namespace kh_app {

namespace {

// The page up to the general text, and the rest after it.
constexpr std::string_view ANFANG = R"(<!DOCTYPE html>
<html lang="de">
<head>
<meta charset="utf-8">
<title>Kelmarheft</title>
<style>
html, body { margin: 0; height: 100%; }
body {
  display: flex; align-items: center; justify-content: center; text-align: center;
  background: #f6f7f7; color: #1c2b29;
  font: 15px system-ui, -apple-system, "Segoe UI", "Cantarell", sans-serif;
}
p { color: #6b7b78; max-width: 28em; }
@media (prefers-color-scheme: dark) {
  body { background: #111816; color: #d6e4e1; }
}
</style>
</head>
<body>
<div>
<h2>Kelmarheft konnte nicht starten</h2>
<p>Die Datenbank ließ sich nicht öffnen. Bitte die App neu starten. Hilft das nicht, bitte an support@merivo.app wenden.</p>
)";
constexpr std::string_view ENDE = R"(</div>
</body>
</html>
)";

// Replaces &, <, > and " with entities, one char at a time; bytes of multibyte UTF-8 never equal
// these ASCII values, so they pass unchanged.
std::string html_text(std::string_view text) {
  std::string aus;
  for (char c : text) {
    switch (c) {
      case '&': aus += "&amp;"; break;
      case '<': aus += "&lt;"; break;
      case '>': aus += "&gt;"; break;
      case '"': aus += "&quot;"; break;
      default: aus += c;
    }
  }
  return aus;
}

}  // namespace

std::string fehlerseite(std::string_view grund) {
  std::string seite(ANFANG);
  // An empty reason adds nothing, so the page ends right after the general text; for example "a<b"
  // becomes Grund: a&lt;b.
  if (!grund.empty()) seite += "<p class=\"grund\">Grund: " + html_text(kh_core::text::gueltiges_utf8(grund)) + "</p>\n";
  seite += ENDE;
  return seite;
}

}  // namespace kh_app
