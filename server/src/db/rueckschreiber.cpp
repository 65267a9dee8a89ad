#include "db/rueckschreiber.h"

#include <sqlite3.h>
#include <spdlog/spdlog.h>

#include <utility>

namespace kh_server::db {

Rueckschreiber::Rueckschreiber(sqlite3* db, std::string pfad) : db_(db), pfad_(std::move(pfad)) {
  sqlite3_wal_hook(db_, &Rueckschreiber::nach_commit, this);
}

Rueckschreiber::~Rueckschreiber() {
  sqlite3_wal_hook(db_, nullptr, nullptr);
  std::thread faden = lage_.gesperrt([](Lage& l) {
    l.ende = true;
    return std::move(l.faden);
  });
  signal_.notify_one();
  if (faden.joinable()) faden.join();
}

uint64_t Rueckschreiber::durchlaeufe() const {
  return lage_.gesperrt([](const Lage& l) { return l.durchlaeufe; });
}

// Runs on the writing thread after each commit; it must stay short.
int Rueckschreiber::nach_commit(void* selbst, sqlite3* db, const char* schema, int seiten) {
  if (seiten >= NACHHOLEN) {
    // Usually only the pages since the thread's last pass; busy when the thread copies now.
    (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  static_cast<Rueckschreiber*>(selbst)->geschrieben(seiten >= SCHWELLE && seiten < NACHHOLEN);
  return SQLITE_OK;
}

void Rueckschreiber::geschrieben(bool lang) {
  const bool wecken = lage_.gesperrt([this, lang](Lage& l) {
    if (l.ende) return false;
    l.zuletzt = Uhr::now();
    // Only the first commit after a pass wakes the thread; it then waits for the rest itself.
    bool neu = !l.nachlauf;
    l.nachlauf = true;
    // A pass under way or pending takes the new pages too, or the next commit asks again.
    if (lang && !l.faellig && !l.laeuft) {
      l.faellig = true;
      neu = true;
    }
    if (!l.faden.joinable()) l.faden = std::thread([this] { laufen(); });
    return neu;
  });
  if (wecken) signal_.notify_one();
}

// Waits for what comes first: the end, a due pass, or RUHE without a commit after the last one.
Rueckschreiber::Schritt Rueckschreiber::warten() {
  bool ohne_frist = true;  // nothing to copy: wait for the first commit without a time limit
  std::chrono::milliseconds dauer = std::chrono::hours(1);
  for (;;) {
    const auto bereit = [&ohne_frist](const Lage& l) {
      if (l.faellig || l.ende) return true;
      if (!l.nachlauf) return false;
      return ohne_frist || Uhr::now() - l.zuletzt >= RUHE;
    };
    const auto schritt = lage_.warten(signal_, dauer, bereit, [&](Lage& l) -> std::optional<Schritt> {
      if (l.ende) return Schritt::Ende;
      const auto seit = Uhr::now() - l.zuletzt;
      const bool ruhig = l.nachlauf && seit >= RUHE;
      if (l.faellig || ruhig) {
        l.faellig = false;
        l.nachlauf = false;
        l.laeuft = true;
        return ruhig ? Schritt::Ruhe : Schritt::Lang;
      }
      ohne_frist = !l.nachlauf;
      dauer = ohne_frist ? std::chrono::hours(1)
                         : std::chrono::duration_cast<std::chrono::milliseconds>(RUHE - seit) +
                               std::chrono::milliseconds(1);
      return std::nullopt;
    });
    if (schritt) return *schritt;
  }
}

// One pass with a connection of its own, opened for the pass only (a descriptor less while
// idle). True when the whole log is in the file now.
bool Rueckschreiber::kopieren() {
  sqlite3* eigen = nullptr;
  int rc = sqlite3_open_v2(pfad_.c_str(), &eigen, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    spdlog::warn("Rückschreiben im Hintergrund nicht möglich: {}", sqlite3_errstr(rc));
    sqlite3_close_v2(eigen);
    return false;
  }
  // A connection that has read nothing yet does not know the file is in WAL mode, and its
  // checkpoint would do nothing: one read opens the log.
  (void)sqlite3_exec(eigen, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
  int log = 0, kopiert = 0;
  rc = sqlite3_wal_checkpoint_v2(eigen, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &kopiert);
  sqlite3_close_v2(eigen);
  return rc == SQLITE_OK && kopiert >= log;
}

void Rueckschreiber::laufen() {
  for (;;) {
    const Schritt schritt = warten();
    if (schritt == Schritt::Ende) break;
    // Without a connection of its own the log grows to NACHHOLEN pages and is copied there.
    const bool ganz = kopieren();
    lage_.gesperrt([&](Lage& l) {
      l.laeuft = false;
      ++l.durchlaeufe;
      // A reader still on an older state kept pages from the file, or the connection could not
      // be opened: try again after the next rest.
      if (!ganz && schritt == Schritt::Ruhe && !l.nachlauf) {
        l.nachlauf = true;
        l.zuletzt = Uhr::now();
      }
    });
  }
}

}  // namespace kh_server::db
