// Transaction guard: "BEGIN DEFERRED" on start ("BEGIN IMMEDIATE" by sperrend_beginnen), "COMMIT"
// by festschreiben(), and "ROLLBACK" when the guard is left without a commit (early return or
// exception), so the shared connection is never left inside an open transaction. Not nestable;
// one guard per connection at a time.
#pragma once

#include "db/verbindung.h"

namespace kh_server::db {

class Transaktion {
 public:
  static DbErgebnis<Transaktion> beginnen(Verbindung& verbindung);
  // Takes the file's write lock at once (waiting as long as the busy timeout allows), so that
  // what is read inside cannot be changed by another connection before the commit.
  static DbErgebnis<Transaktion> sperrend_beginnen(Verbindung& verbindung);

  Transaktion(Transaktion&& andere) noexcept;
  Transaktion& operator=(Transaktion&&) = delete;
  Transaktion(const Transaktion&) = delete;
  Transaktion& operator=(const Transaktion&) = delete;
  ~Transaktion();

  // COMMIT. On failure the transaction is rolled back and the error returned.
  DbErgebnis<void> festschreiben();
  // ROLLBACK now (also what the destructor does when nothing was committed).
  void zuruecknehmen();

 private:
  explicit Transaktion(Verbindung& v) : verbindung_(&v) {}
  Verbindung* verbindung_ = nullptr;  // null once committed, rolled back or moved from
};

}  // namespace kh_server::db
