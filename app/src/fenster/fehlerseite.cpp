#include "fenster/fehlerseite.h"

namespace kh_app {

std::string_view fehlerseite() {
  return R"(<!DOCTYPE html>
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
</div>
</body>
</html>
)";
}

}  // namespace kh_app
