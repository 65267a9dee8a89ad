/*
 * Guards one transaction on a Verbindung: the factories issue BEGIN, festschreiben commits, and
 * zuruecknehmen rolls back, which the destructor also calls. A null verbindung_ after a commit,
 * rollback or move makes every later call do nothing, the destructor's included.
 */
#include "db/transaktion.h"

namespace kh_server::db {

DbErgebnis<Transaktion> Transaktion::beginnen(Verbindung& verbindung) {
  auto r = verbindung.ausfuehren("BEGIN DEFERRED");
  KH_TRY(r);
  return Transaktion(verbindung);
}

DbErgebnis<Transaktion> Transaktion::sperrend_beginnen(Verbindung& verbindung) {
  auto r = verbindung.ausfuehren("BEGIN IMMEDIATE");
  KH_TRY(r);
  return Transaktion(verbindung);
}

Transaktion::Transaktion(Transaktion&& andere) noexcept : verbindung_(andere.verbindung_) {
  andere.verbindung_ = nullptr;
}

Transaktion::~Transaktion() { zuruecknehmen(); }

DbErgebnis<void> Transaktion::festschreiben() {
  if (!verbindung_) return kh_core::Ok{};
  auto r = verbindung_->ausfuehren("COMMIT");
  if (!r) {
    // A failed COMMIT may leave the transaction open, and rolling it back here keeps the
    // connection from staying inside it.
    zuruecknehmen();
    return r;
  }
  verbindung_ = nullptr;
  return kh_core::Ok{};
}

void Transaktion::zuruecknehmen() {
  if (!verbindung_) return;
  // A failed statement may already have ended the transaction; ROLLBACK would then fail.
  if (verbindung_->in_transaktion()) (void)verbindung_->ausfuehren("ROLLBACK");
  verbindung_ = nullptr;
}

}  // namespace kh_server::db
