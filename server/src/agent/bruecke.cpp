#include "agent/bruecke.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

#include "agent/argumente.h"
#include "agent/bearbeiten.h"
#include "agent/zugang.h"
#include "db/oeffnen.h"
#include "gemeinsam/json.h"
#include "gemeinsam/text.h"
#include "store/zeit.h"
#include "kh_server_version.h"

namespace kh_server::agent {

namespace {

using kh_core::json::Wert;

constexpr const char* ZUGANG_AUS =
    "Agent access is off. Enable it in Merivo \u2192 Settings \u2192 Agents. / Agenten-Zugang ist "
    "aus: in Merivo unter Einstellungen \u2192 Agenten einschalten.";

Wert fehler_antwort(int code, const std::string& text, const Wert& id) {
  return Wert{{"error", Wert{{"code", code}, {"message", text}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

// One line of output, flushed; false when the reader is gone.
bool schreiben(std::FILE* aus, Wert antwort) {
  const std::string zeile = kompakt(std::move(antwort)) + "\n";
  const bool ok = std::fwrite(zeile.data(), 1, zeile.size(), aus) == zeile.size() &&
                  std::fflush(aus) == 0;
  if (ok) return true;
  const bool weg = errno == EPIPE;
  std::clearerr(aus);
  return !weg;
}

// The reply to one trimmed, non-empty line; none when nothing is to be written.
std::optional<Wert> antwort(std::string_view zeile, db::Verbindung* db,
                            const std::string& oeffnungsfehler) {
  // The line outlives the value: a very long line may be read lazily.
  auto wert = kh_core::json::parsen_koerper(zeile);
  if (!wert) return fehler_antwort(-32700, wert.fehler().text(), nullptr);
  const Wert nachricht = als_nachricht(wert.wert());
  const Wert* gegeben = glied(nachricht, "id");
  const Wert ohne_id;  // an id too large to copy is answered as null
  const Wert* id = gegeben && ist_zu_gross(*gegeben) ? &ohne_id : gegeben;
  if (!db) {
    if (!id) return std::nullopt;
    return fehler_antwort(-32000, oeffnungsfehler, *id);
  }
  if (!schluessel(*db)) {
    if (!id) return std::nullopt;
    return fehler_antwort(-32000, ZUGANG_AUS, *id);
  }
  return bearbeiten(*db, nachricht, heute(), SERVER_VERSION);
}

}  // namespace

void bruecke(const std::filesystem::path& datenbank_pfad) {
  std::signal(SIGPIPE, SIG_IGN);
  // The output carries replies only: log lines of the store go nowhere.
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("kh_server"));
  bruecke(datenbank_pfad, stdin, stdout);
}

void bruecke(const std::filesystem::path& datenbank_pfad, std::FILE* ein, std::FILE* aus) {
  std::optional<db::Verbindung> db;
  std::string oeffnungsfehler;
  if (auto v = db::oeffnen(datenbank_pfad))
    db.emplace(std::move(v).wert());
  else
    oeffnungsfehler = "Merivo-Daten nicht lesbar: " + v.fehler().kette();

  char* puffer = nullptr;
  size_t groesse = 0;
  for (;;) {
    const ssize_t n = ::getline(&puffer, &groesse, ein);
    if (n < 0) break;
    const std::string_view zeile(puffer, static_cast<size_t>(n));
    if (!kh_core::text::ist_gueltiges_utf8(zeile)) break;
    const std::string_view getrimmt = kh_core::text::trimmen(zeile);
    if (getrimmt.empty()) continue;
    auto a = antwort(getrimmt, db ? &*db : nullptr, oeffnungsfehler);
    if (a && !schreiben(aus, std::move(*a))) break;
  }
  std::free(puffer);
}

}  // namespace kh_server::agent
