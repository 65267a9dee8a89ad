#include "http/seite.h"

#include <fstream>
#include <sstream>

#include "gemeinsam/text.h"
#include "kh_web.h"

namespace kh_server {

namespace {

std::optional<std::string> datei_als_text(const std::filesystem::path& pfad) {
  std::ifstream ein(pfad, std::ios::binary);
  if (!ein) return std::nullopt;
  std::ostringstream inhalt;
  inhalt << ein.rdbuf();
  if (ein.bad()) return std::nullopt;
  std::string text = std::move(inhalt).str();
  if (!kh_core::text::ist_gueltiges_utf8(text)) return std::nullopt;
  return text;
}

// The page is never shown inside another site's frame (clickjacking of a local app).
Antwort html(std::string text) {
  return Antwort{200,
                 {{"content-type", "text/html; charset=utf-8"},
                  {"x-frame-options", "DENY"},
                  {"content-security-policy", "frame-ancestors 'none'"}},
                 std::move(text)};
}

}  // namespace

asio::awaitable<Antwort> ui(Anfrage anfrage) {
  if (anfrage.zustand.seiten_pfad) {
    if (auto text = datei_als_text(*anfrage.zustand.seiten_pfad)) co_return html(std::move(*text));
  }
  co_return html(std::string(kh_web::seite()));
}

asio::awaitable<Antwort> schrift(Anfrage anfrage) {
  // Only the two fixed names; the name never becomes part of a file path.
  std::string_view inhalt;
  if (anfrage.name == "GeistMono.woff2")
    inhalt = kh_web::geist_mono();
  else if (anfrage.name == "Geist.woff2")
    inhalt = kh_web::geist();
  else
    co_return Antwort{404, {}, {}};
  co_return Antwort{200, {{"content-type", "font/woff2"}}, std::string(inhalt)};
}

}  // namespace kh_server
