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
  {
    std::lock_guard sperre(m_);
    ende_ = true;
  }
  cv_.notify_one();
  if (faden_.joinable()) faden_.join();
}

uint64_t Rueckschreiber::durchlaeufe() const {
  std::lock_guard sperre(m_);
  return durchlaeufe_;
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
  {
    std::lock_guard sperre(m_);
    // A pass under way or pending takes the new pages too, or the next commit asks again.
    if (ende_ || faellig_ || laeuft_) return;
    faellig_ = true;
    if (!faden_.joinable()) faden_ = std::thread([this] { laufen(); });
  }
  cv_.notify_one();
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
  std::unique_lock sperre(m_);
  for (;;) {
    cv_.wait(sperre, [this] { return faellig_ || ende_; });
    if (ende_) break;
    faellig_ = false;
    laeuft_ = true;
    sperre.unlock();
    // Without a connection of its own the log grows to NACHHOLEN pages and is copied there.
    if (eigen)
      (void)sqlite3_wal_checkpoint_v2(eigen, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    sperre.lock();
    laeuft_ = false;
    ++durchlaeufe_;
  }
  sperre.unlock();
  sqlite3_close_v2(eigen);
}

}  // namespace kh_server::db
