#include "agent/bruecke.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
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

// The bridge's state over one run.
struct Lauf {
  std::filesystem::path pfad;
  std::optional<db::Verbindung> db;
  std::string oeffnungsfehler;
  std::FILE* aus = nullptr;

  // Opens the database unless it is open. A failure is kept for the answers and tried again with
  // the next message: it may have passed (the application migrating the file at that moment,
  // a lock held longer than the busy wait), and the agent host keeps this process running.
  void oeffnen() {
    if (db) return;
    if (auto v = db::oeffnen(pfad)) {
      db.emplace(std::move(v).wert());
      oeffnungsfehler.clear();
    } else {
      oeffnungsfehler = "Merivo-Daten nicht lesbar: " + v.fehler().kette();
    }
  }

  // One line, its line end included (the last line of the input may lack it); false when the
  // bridge ends.
  bool zeile(std::string_view zeile) {
    if (!kh_core::text::ist_gueltiges_utf8(zeile)) return false;
    const std::string_view getrimmt = kh_core::text::trimmen(zeile);
    if (getrimmt.empty()) return true;
    oeffnen();
    auto a = antwort(getrimmt, db ? &*db : nullptr, oeffnungsfehler);
    return !a || schreiben(aus, std::move(*a));
  }
};

// What of the input has been read and not yet handled.
struct Eingang {
  std::string puffer;
  size_t ohne_ende = 0;  // the front part of `puffer` known to hold no line end

  enum class Stand { Gelesen, Ende, Nichts };

  // One read of `ein`, appended.
  Stand lesen(int ein) {
    char stueck[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(ein, stueck, sizeof stueck);
      if (n > 0) {
        puffer.append(stueck, static_cast<size_t>(n));
        return Stand::Gelesen;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Stand::Nichts;
      return Stand::Ende;  // the end, or an input that cannot be read
    }
  }

  // Hands every complete line to `lauf` and drops it; with `am_ende` the rest too, as the last
  // line. False when the bridge ends.
  bool abgeben(Lauf& lauf, bool am_ende) {
    size_t anfang = 0;
    bool weiter = true;
    for (size_t ende; weiter && (ende = puffer.find('\n', std::max(anfang, ohne_ende))) != std::string::npos;
         anfang = ende + 1)
      weiter = lauf.zeile(std::string_view(puffer).substr(anfang, ende + 1 - anfang));
    if (weiter && am_ende && anfang < puffer.size())
      weiter = lauf.zeile(std::string_view(puffer).substr(anfang));
    puffer.erase(0, anfang);
    ohne_ende = puffer.size();
    return weiter;
  }
};

// True when `fd` has something to read (or has ended) right now.
bool lesbar_jetzt(int fd) {
  pollfd p{fd, POLLIN, 0};
  int r;
  while ((r = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
  }
  return r > 0;
}

// Waits until `ein` or `ende` (when given) can be read; true when `ende` can.
bool warten(int ein, int ende) {
  pollfd p[2] = {{ein, POLLIN, 0}, {ende, POLLIN, 0}};
  while (::poll(p, ende >= 0 ? 2 : 1, -1) < 0 && errno == EINTR) {
  }
  return ende >= 0 && p[1].revents != 0;
}

// After the signal to stop, at most this many reads take in what the input holds then, so a
// writer that never pauses cannot keep the bridge from ending.
constexpr int NACHLESEN = 1024;

}  // namespace

void bruecke(const std::filesystem::path& datenbank_pfad, int ende) {
  std::signal(SIGPIPE, SIG_IGN);
  // The output carries replies only: log lines of the store go nowhere.
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("kh_server"));
  bruecke(datenbank_pfad, STDIN_FILENO, stdout, ende);
}

void bruecke(const std::filesystem::path& datenbank_pfad, int ein, std::FILE* aus, int ende) {
  Lauf lauf;
  lauf.pfad = datenbank_pfad;
  lauf.aus = aus;
  lauf.oeffnen();

  Eingang eingang;
  bool halt = false;
  for (int nachgelesen = 0;;) {
    if (!halt) {
      halt = warten(ein, ende);
      if (halt) continue;
    } else if (++nachgelesen > NACHLESEN || !lesbar_jetzt(ein)) {
      break;
    }
    const Eingang::Stand stand = eingang.lesen(ein);
    if (stand == Eingang::Stand::Nichts) continue;
    const bool am_ende = stand == Eingang::Stand::Ende;
    if (!eingang.abgeben(lauf, am_ende) || am_ende) break;
  }
  if (lauf.db) {
    if (auto r = lauf.db->abschliessen(); !r)
      spdlog::error("Datenbank nicht sauber geschlossen: {}", r.fehler().kette());
  }
}

}  // namespace kh_server::agent
