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
  } else if (seiten >= SCHWELLE) {
    static_cast<Rueckschreiber*>(selbst)->anstossen();
  }
  return SQLITE_OK;
}

void Rueckschreiber::anstossen() {
  const bool angestossen = lage_.gesperrt([this](Lage& l) {
    // A pass under way or pending takes the new pages too, or the next commit asks again.
    if (l.ende || l.faellig || l.laeuft) return false;
    l.faellig = true;
    if (!l.faden.joinable()) l.faden = std::thread([this] { laufen(); });
    return true;
  });
  if (angestossen) signal_.notify_one();
}

void Rueckschreiber::laufen() {
  sqlite3* eigen = nullptr;
  int rc = sqlite3_open_v2(pfad_.c_str(), &eigen, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    spdlog::warn("Rückschreiben im Hintergrund nicht möglich: {}", sqlite3_errstr(rc));
    sqlite3_close_v2(eigen);
    eigen = nullptr;
  }
  const auto bereit = [](const Lage& l) { return l.faellig || l.ende; };
  for (;;) {
    const bool ende = lage_.warten(signal_, bereit, [](Lage& l) {
      if (l.ende) return true;
      l.faellig = false;
      l.laeuft = true;
      return false;
    });
    if (ende) break;
    // Without a connection of its own the log grows to NACHHOLEN pages and is copied there.
    if (eigen)
      (void)sqlite3_wal_checkpoint_v2(eigen, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    lage_.gesperrt([](Lage& l) {
      l.laeuft = false;
      ++l.durchlaeufe;
    });
  }
  sqlite3_close_v2(eigen);
}

}  // namespace kh_server::db
