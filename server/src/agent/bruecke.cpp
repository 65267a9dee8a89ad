#include "agent/bruecke.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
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

using Uhr = std::chrono::steady_clock;

// After the signal to stop, replies still go out while the reader takes them, for at most this
// long; then a reply that would wait for the reader is given up and the bridge ends.
constexpr auto NACHFRIST = std::chrono::milliseconds(100);

// The bridge's state over one run.
struct Lauf {
  std::filesystem::path pfad;
  std::optional<std::filesystem::path> vorgaenger;
  std::optional<db::Verbindung> db;
  std::string oeffnungsfehler;
  int aus = -1;
  int ende = -1;
  std::optional<Uhr::time_point> frist;  // set when the signal to stop has come

  void anhalten() {
    if (!frist) frist = Uhr::now() + NACHFRIST;
  }
  bool angehalten() const { return frist.has_value(); }

  // Waits until the output takes more (or reports an error to the next write); false once the
  // signal to stop has come and its grace has run out.
  bool auf_ausgabe_warten() {
    for (;;) {
      const bool mit_ende = !frist && ende >= 0;
      int warte = -1;
      if (frist) {
        const auto rest = std::chrono::ceil<std::chrono::milliseconds>(*frist - Uhr::now());
        if (rest.count() <= 0) return false;
        warte = static_cast<int>(rest.count());
      }
      pollfd p[2] = {{aus, POLLOUT, 0}, {ende, POLLIN, 0}};
      const int r = ::poll(p, mit_ende ? 2 : 1, warte);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return false;
      if (mit_ende && p[1].revents != 0) {
        anhalten();
        continue;
      }
      if (p[0].revents != 0) return true;
    }
  }

  // One reply line, written whole; false when the reader is gone or the line was given up at
  // the signal to stop. Another write error drops the line.
  bool schreiben(Wert antwort) {
    const std::string zeile = kompakt(std::move(antwort)) + "\n";
    for (size_t geschrieben = 0; geschrieben < zeile.size();) {
      const ssize_t n = ::write(aus, zeile.data() + geschrieben, zeile.size() - geschrieben);
      if (n > 0) {
        geschrieben += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!auf_ausgabe_warten()) return false;
      } else {
        return !(n < 0 && errno == EPIPE);
      }
    }
    return true;
  }

  // Opens the database unless it is open. A failure is kept for the answers and tried again with
  // the next message: it may have passed (the application migrating the file at that moment,
  // a lock held longer than the busy wait), and the agent host keeps this process running.
  void oeffnen() {
    if (db) return;
    if (auto v = db::oeffnen(pfad, vorgaenger)) {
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
    return !a || schreiben(std::move(*a));
  }
};

// What of the input has been read and not yet handled.
struct Eingang {
  std::string puffer;
  size_t ohne_ende = 0;  // the front part of `puffer` known to hold no line end

  enum class Stand { Gelesen, Ende, Nichts };

  // One read of at most `hoechstens` bytes of `ein`, appended.
  Stand lesen(int ein, size_t hoechstens) {
    char stueck[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(ein, stueck, std::min(hoechstens, sizeof stueck));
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

// Waits until `ein` or `ende` (when given) can be read; true when `ende` can.
bool warten(int ein, int ende) {
  pollfd p[2] = {{ein, POLLIN, 0}, {ende, POLLIN, 0}};
  while (::poll(p, ende >= 0 ? 2 : 1, -1) < 0 && errno == EINTR) {
  }
  return ende >= 0 && p[1].revents != 0;
}

// After the signal to stop, what the input holds at that moment is still taken in, at most this
// much: a writer that never pauses cannot keep the bridge from ending.
constexpr size_t NACHLESEN_HOECHSTENS = 1024 * 1024;

// The bytes the input holds right now, to be read without waiting (0 where it cannot tell).
size_t vorraetig(int ein) {
  int n = 0;
  if (::ioctl(ein, FIONREAD, &n) != 0 || n < 0) return 0;
  return std::min(static_cast<size_t>(n), NACHLESEN_HOECHSTENS);
}

// A pipe or socket as output is written without blocking, so that a reader that takes nothing
// more cannot hold the bridge past its signal to stop; its flags are put back at the end. Other
// outputs (a file, a terminal) are written as they are.
class OhneBlockieren {
 public:
  explicit OhneBlockieren(int fd) : fd_(fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return;
    vorher_ = ::fcntl(fd, F_GETFL);
    if (vorher_ >= 0 && !(vorher_ & O_NONBLOCK)) ::fcntl(fd, F_SETFL, vorher_ | O_NONBLOCK);
  }
  ~OhneBlockieren() {
    if (vorher_ >= 0 && !(vorher_ & O_NONBLOCK)) ::fcntl(fd_, F_SETFL, vorher_);
  }
  OhneBlockieren(const OhneBlockieren&) = delete;
  OhneBlockieren& operator=(const OhneBlockieren&) = delete;

 private:
  int fd_;
  int vorher_ = -1;
};

// One run of the bridge on the given descriptors.
void lauf_mit(const std::filesystem::path& datenbank_pfad,
              const std::optional<std::filesystem::path>& vorgaenger, int ein, int aus, int ende) {
  Lauf lauf;
  lauf.pfad = datenbank_pfad;
  lauf.vorgaenger = vorgaenger;
  lauf.aus = aus;
  lauf.ende = ende;
  lauf.oeffnen();

  {
    const OhneBlockieren ohne_blockieren(aus);
    Eingang eingang;
    std::optional<size_t> nachlesen;  // after the signal to stop: what is still to be read
    for (;;) {
      if (!lauf.angehalten() && warten(ein, ende)) lauf.anhalten();
      if (lauf.angehalten() && !nachlesen) nachlesen = vorraetig(ein);
      if (nachlesen && *nachlesen == 0) break;
      const size_t vorher = eingang.puffer.size();
      const Eingang::Stand stand = eingang.lesen(ein, nachlesen.value_or(SIZE_MAX));
      if (nachlesen) *nachlesen -= std::min(*nachlesen, eingang.puffer.size() - vorher);
      if (stand == Eingang::Stand::Nichts) {
        if (nachlesen) break;
        continue;
      }
      const bool am_ende = stand == Eingang::Stand::Ende;
      if (!eingang.abgeben(lauf, am_ende) || am_ende) break;
    }
  }
  if (lauf.db) {
    if (auto r = lauf.db->abschliessen(); !r)
      spdlog::error("Datenbank nicht sauber geschlossen: {}", r.fehler().kette());
  }
}

}  // namespace

void bruecke(const std::filesystem::path& datenbank_pfad,
             const std::optional<std::filesystem::path>& vorgaenger, int ende) {
  std::signal(SIGPIPE, SIG_IGN);
  // The output carries replies only: log lines of the store go nowhere.
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("kh_server"));
  std::fflush(stdout);
  lauf_mit(datenbank_pfad, vorgaenger, STDIN_FILENO, STDOUT_FILENO, ende);
}

void bruecke(const std::filesystem::path& datenbank_pfad, int ein, int aus, int ende) {
  lauf_mit(datenbank_pfad, std::nullopt, ein, aus, ende);
}

}  // namespace kh_server::agent
