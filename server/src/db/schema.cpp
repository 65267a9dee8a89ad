#include "db/schema.h"

#include <algorithm>
#include <string>

#include "db/transaktion.h"

namespace kh_server::db {

std::string neuer_schema_text(int64_t gefunden) {
  return "Die Datenbank stammt von einer neueren Version (Schema " + std::to_string(gefunden) +
         ", diese Version kennt " + std::to_string(SCHEMA_VERSION) +
         "). Bitte die App aktualisieren.";
}

DbErgebnis<int64_t> schema_version(Verbindung& verbindung) {
  auto a = verbindung.anweisung("PRAGMA user_version");
  KH_TRY(a);
  auto s = a->schritt();
  KH_TRY(s);
  if (!s.wert())
    return kh_core::fehlschlag(Fehler{Fehler::Art::Sqlite, 0, "user_version gave no row", {}});
  return a->spalte<int64_t>(0);
}

namespace {

// Indexes for the hottest reads, kept out of the migrations: they change no table and nothing a
// stored file or a sync peer relies on, so every open just makes sure they exist.
// er_letzter_wert: the last recorded value that every entry read selects is one index seek
// instead of a sort of the entry's completions; er_tag: the daily-limit count reads today's
// completions only, not all of them for each capped category; e_pausiert: the paused recurring
// entries (counter and view) are found without visiting every open entry.
constexpr std::string_view LESE_INDIZES =
    "CREATE INDEX IF NOT EXISTS er_letzter_wert ON erledigungen(eintrag_id, datum DESC, id DESC) "
    "WHERE rueckgaengig = 0 AND wert IS NOT NULL;\n"
    "CREATE INDEX IF NOT EXISTS er_tag ON erledigungen(datum, eintrag_id) WHERE rueckgaengig = 0;\n"
    "CREATE INDEX IF NOT EXISTS e_pausiert ON eintraege(status) "
    "WHERE iv_anzahl IS NOT NULL AND iv_pausiert = 1;";

// The record of a sync merge taken in parts that has not reached its end yet (sync/unfertig.h):
// the sync's own bookkeeping, never synced and empty between merges, so it stays out of the
// migrations like the indexes above (a file opened by an older release keeps it untouched).
constexpr std::string_view ABGLEICH_TABELLEN =
    "CREATE TABLE IF NOT EXISTS sync_unfertig (geraet TEXT NOT NULL, art TEXT NOT NULL, uid TEXT NOT NULL, "
    "eltern TEXT, papierkorb INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (geraet, art, uid)) WITHOUT ROWID;";

}  // namespace

DbErgebnis<void> vorbereiten(Verbindung& verbindung) {
  // Holds for this connection only, so every connection passes through here.
  auto r = verbindung.ausfuehren("PRAGMA foreign_keys = ON");
  if (!r) return r;
  r = migrieren(verbindung);
  if (!r) return r;
  // A file with a negative version is left as it is, like the migrations leave it.
  auto v = schema_version(verbindung);
  KH_TRY(v);
  if (v.wert() != SCHEMA_VERSION) return kh_core::Ok{};
  KH_TRY(verbindung.ausfuehren(LESE_INDIZES));
  return verbindung.ausfuehren(ABGLEICH_TABELLEN);
}

namespace {

Fehler neuer(int64_t gefunden) { return Fehler{Fehler::Art::Schema, 0, neuer_schema_text(gefunden), {}}; }

// The next missing step below `ziel`, under the file's write lock: the version is read inside
// the transaction, so of two processes opening a file at once (the application started twice,
// or beside its agent bridge) the second waits, then finds the step done and does not run it
// again. True when a step ran; false when none was missing.
DbErgebnis<bool> naechster_schritt(Verbindung& verbindung, int64_t ziel) {
  auto t = Transaktion::sperrend_beginnen(verbindung);
  if (!t) return kh_core::fehlschlag(std::move(t).fehler().mit_kontext("Migration"));
  auto v = schema_version(verbindung);
  KH_TRY(v);
  const int64_t version = v.wert();
  if (version > SCHEMA_VERSION) return kh_core::fehlschlag(neuer(version));
  if (version < 0 || version >= ziel) return false;
  const int64_t nummer = version + 1;
  auto r = verbindung.ausfuehren(MIGRATIONEN[static_cast<std::size_t>(nummer - 1)]);
  // PRAGMA takes no parameters; the number is ours, not outside input.
  if (r) r = verbindung.ausfuehren("PRAGMA user_version = " + std::to_string(nummer));
  if (r) r = t->festschreiben();
  if (!r)
    return kh_core::fehlschlag(std::move(r).fehler().mit_kontext("Migration auf Schema " + std::to_string(nummer)));
  return true;
}

}  // namespace

DbErgebnis<void> migrieren_bis(Verbindung& verbindung, int64_t ziel) {
  ziel = std::min(ziel, SCHEMA_VERSION);
  // A first look without the lock: a file that needs no step is opened without taking it.
  auto v = schema_version(verbindung);
  KH_TRY(v);
  if (v.wert() > SCHEMA_VERSION) return kh_core::fehlschlag(neuer(v.wert()));
  if (v.wert() < 0 || v.wert() >= ziel) return kh_core::Ok{};
  for (;;) {
    auto schritt = naechster_schritt(verbindung, ziel);
    KH_TRY(schritt);
    if (!schritt.wert()) return kh_core::Ok{};
  }
}

DbErgebnis<void> migrieren(Verbindung& verbindung) {
  return migrieren_bis(verbindung, SCHEMA_VERSION);
}

}  // namespace kh_server::db
