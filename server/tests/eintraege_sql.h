// Test data written with plain SQL, so the tests of reads and state changes can set up any row
// (also states the writers would never produce) without going through the entry writers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "db/verbindung.h"

namespace kh_test {

// One row of `eintraege`; fields left alone take the defaults of a plain open entry.
struct NeuerEintrag {
  std::string titel = "Eintrag";
  std::optional<int64_t> eltern_id;
  std::optional<int64_t> kategorie_id;
  std::optional<int64_t> person_id;
  std::string prioritaet = "normal";
  std::optional<std::string> faellig;
  std::optional<std::string> zurueckgestellt_bis;
  std::string status = "offen";
  std::optional<std::string> erledigt_am;
  std::optional<std::string> geloescht_am;
  // Recurrence: set iv_anzahl to make the entry recurring.
  std::optional<int64_t> iv_anzahl;
  // iv_einheit and iv_berechnung only reach the row when iv_anzahl is set; otherwise eintrag_sql
  // binds NULL for both, whatever they hold.
  std::string iv_einheit = "wochen";
  std::string iv_berechnung = "ab_erledigung";
  std::optional<std::string> iv_anker;
  std::optional<int64_t> iv_pause_von;
  std::optional<int64_t> iv_pause_bis;
  bool iv_pausiert = false;
  std::optional<std::string> mess_name;
  std::string beschreibung;
  std::string stand;
  std::string naechster_schritt;
  std::optional<std::string> bestellung;
  std::optional<int64_t> abstand_anzahl;
  std::optional<std::string> abstand_einheit;
};

// Prepares text, binds the values in order to ?1, ?2 and so on through binden_alle, and runs it; a
// failure is thrown as std::runtime_error, an execution failure also carrying the SQL text, so a
// broken setup stops the test with a readable message.
template <class... T>
inline void sql_binden(kh_server::db::Verbindung& db, const std::string& text, const T&... werte) {
  auto a = db.anweisung(text);
  if (!a) throw std::runtime_error(a.fehler().kette());
  a->binden_alle(werte...);
  auto r = a->ausfuehren();
  if (!r) throw std::runtime_error(r.fehler().kette() + "\n" + text);
}

// Every row gets a uid test-1, test-2 and so on from one counter shared by all calls in the
// program, so uids do not repeat within a run; erstellt and geaendert are fixed literals, and the
// id returned is that of this insert.
inline int64_t eintrag_sql(kh_server::db::Verbindung& db, const NeuerEintrag& n) {
  static int zaehler = 0;
  const std::string uid = "test-" + std::to_string(++zaehler);
  const bool recurring = n.iv_anzahl.has_value();
  // For a one-off entry both recurrence text fields go in as NULL, e.g. iv_anzahl unset gives NULL
  // for iv_einheit and iv_berechnung even though the struct defaults are wochen and ab_erledigung.
  auto wenn = [&](const std::string& t) { return recurring ? std::optional<std::string>{t} : std::nullopt; };
  sql_binden(db,
             "INSERT INTO eintraege(uid, eltern_id, titel, kategorie_id, person_id, prioritaet, "
             "faellig, zurueckgestellt_bis, status, erledigt_am, geloescht_am, iv_anzahl, "
             "iv_einheit, iv_berechnung, iv_anker, iv_pause_von, iv_pause_bis, iv_pausiert, "
             "mess_name, beschreibung, stand, naechster_schritt, bestellung, abstand_anzahl, "
             "abstand_einheit, erstellt, geaendert) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
             "?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, "
             "'2027-01-01T08:00:00', '2027-01-01T08:00:00')",
             uid, n.eltern_id, n.titel, n.kategorie_id, n.person_id, n.prioritaet, n.faellig,
             n.zurueckgestellt_bis, n.status, n.erledigt_am, n.geloescht_am, n.iv_anzahl,
             wenn(n.iv_einheit), wenn(n.iv_berechnung), n.iv_anker, n.iv_pause_von,
             n.iv_pause_bis, n.iv_pausiert, n.mess_name, n.beschreibung, n.stand,
             n.naechster_schritt, n.bestellung, n.abstand_anzahl, n.abstand_einheit);
  // Read right after the insert, with no other statement in between on this connection.
  return db.letzte_id();
}

// sortierung is always 50; tageslimit and eskalation_tage stay NULL unless given. The binding
// order is name, eskalation_tage, tageslimit for ?1 to ?3, the reverse of the parameter order for
// the two limits.
inline int64_t kategorie_sql(kh_server::db::Verbindung& db, const std::string& name,
                             std::optional<int64_t> tageslimit = std::nullopt,
                             std::optional<int64_t> eskalation_tage = std::nullopt) {
  sql_binden(db,
             "INSERT INTO kategorien(name, eskalation_tage, sortierung, tageslimit) "
             "VALUES(?1, ?2, 50, ?3)",
             name, eskalation_tage, tageslimit);
  return db.letzte_id();
}

inline int64_t person_sql(kh_server::db::Verbindung& db, const std::string& name) {
  sql_binden(db, "INSERT INTO personen(name, erstellt) VALUES(?1, '2027-01-01T08:00:00')", name);
  return db.letzte_id();
}

// Records one completion for eintrag_id on datum; rueckgaengig marks it undone, and faellig_war
// stays NULL unless given.
inline void erledigung_sql(kh_server::db::Verbindung& db, int64_t eintrag_id,
                           const std::string& datum, bool rueckgaengig = false,
                           std::optional<std::string> faellig_war = std::nullopt) {
  sql_binden(db,
             "INSERT INTO erledigungen(eintrag_id, datum, faellig_war, rueckgaengig, erstellt) "
             "VALUES(?1, ?2, ?3, ?4, '2027-01-01T08:00:00')",
             eintrag_id, datum, faellig_war, rueckgaengig);
}

}  // namespace kh_test
