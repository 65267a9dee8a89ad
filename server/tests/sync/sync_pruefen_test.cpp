// The merge's check of a foreign row against what the store itself writes: every row the store's
// writers leave behind, taken through this device's own snapshot, passes the rules; so a rule
// across columns never refuses a row of a sound peer.
#include <gtest/gtest.h>

#include <string>

#include "store/eintrag_schreiben.h"
#include "store/erledigen.h"
#include "store/papierkorb.h"
#include "store/personen.h"
#include "sync/fremdstand.h"
#include "sync/pruefen.h"
#include "sync/stand.h"
#include "test_hilfe.h"
#include "vorlagen/anwenden.h"
#include "vorlagen/vorlagen.h"

namespace {

namespace st = kh_server::store;
namespace iv = kh_core::intervall;
using kh_test::datum;

class Pruefen : public kh_test::DatenbankTest {
 protected:
  int64_t anlegen(const std::string& titel, std::optional<st::IntervallDaten> intervall = std::nullopt) {
    st::EintragEingabe e;
    e.titel = titel;
    e.faellig = std::optional<st::Datum>(datum("2027-03-01"));
    if (intervall) e.intervall = std::optional<st::IntervallDaten>(*intervall);
    auto r = st::eintrag_anlegen(db, e, heute);
    EXPECT_TRUE(r) << titel << ": " << r.fehler().text();
    return r ? r->id : 0;
  }
  template <class E>
  void ok(const E& r, const char* was) {
    EXPECT_TRUE(r) << was << ": " << r.fehler().text();
  }
};

TEST_F(Pruefen, RowsTheStoreWritesPassTheRules) {
  st::PersonEingabe anna;
  anna.name = "Anna";
  auto person = st::person_anlegen(db, anna);
  ASSERT_TRUE(person);

  // One-time with an order, a value, a person and a category: done, then into the trash.
  st::EintragEingabe e;
  e.titel = "Paket";
  e.faellig = std::optional<st::Datum>(datum("2027-03-01"));
  e.kategorie_id = std::optional<int64_t>(1);
  e.person_id = std::optional<int64_t>(person->id);
  e.messwert = std::optional<st::Messwert>(st::Messwert{"Zähler", "kWh"});
  st::Bestellung b;
  b.haendler = "Laden";
  b.preis = 9.99;
  b.garantie_bis = datum("2029-03-01");
  e.bestellung = std::optional<st::Bestellung>(b);
  auto paket = st::eintrag_anlegen(db, e, heute);
  ASSERT_TRUE(paket) << paket.fehler().text();
  st::EintragEingabe versandt;
  b.status = st::BestellStatus::Versandt;
  b.sendung = "123";
  versandt.bestellung = std::optional<st::Bestellung>(b);
  ok(st::eintrag_aendern(db, paket->id, versandt, heute), "order sent");
  st::ErledigenEingabe mit_wert;
  mit_wert.wert = 4.5;
  mit_wert.person_id = person->id;
  mit_wert.notiz = " gut ";
  ok(st::erledigen(db, paket->id, mit_wert, heute), "done");
  ok(st::in_papierkorb(db, paket->id, heute), "trashed");

  // Recurring with a season pause: done twice, one taken back, paused.
  st::IntervallDaten monatlich;
  monatlich.einheit = iv::Einheit::Monate;
  monatlich.saisonpause = iv::Saisonpause{11, 2};
  const int64_t rhythmus = anlegen("Rhythmus", monatlich);
  ok(st::erledigen(db, rhythmus, {}, heute), "recurring done");
  ok(st::erledigen(db, rhythmus, {}, heute), "recurring done again");
  ok(st::erledigung_zuruecknehmen(db, rhythmus, heute), "recurring taken back");
  ok(st::pausieren(db, rhythmus, heute), "paused");

  // Done and taken back, then postponed; trashed while open and restored; done, trashed, restored.
  const int64_t zurueck = anlegen("Zurück");
  ok(st::erledigen(db, zurueck, {}, heute), "done");
  ok(st::erledigung_zuruecknehmen(db, zurueck, heute), "taken back");
  ok(st::zurueckstellen(db, zurueck, datum("2027-04-01"), heute), "postponed");
  const int64_t wieder = anlegen("Wieder");
  ok(st::in_papierkorb(db, wieder, heute), "trashed");
  ok(st::wiederherstellen(db, wieder, heute), "restored");
  const int64_t fertig = anlegen("Fertig");
  ok(st::erledigen(db, fertig, {}, heute), "done");
  ok(st::in_papierkorb(db, fertig, heute), "trashed");
  ok(st::wiederherstellen(db, fertig, heute), "restored");

  // Sub-items with offsets from a shipped template, and a template made of them.
  const std::string umzug = wert("SELECT id FROM vorlagen WHERE name = 'Umzug'");
  auto neu = kh_server::vorlagen::neu_aus_vorlage(db, std::stoll(umzug), std::nullopt, datum("2027-06-01"), heute);
  ASSERT_TRUE(neu) << neu.fehler().text();
  ok(kh_server::vorlagen::aus_eintrag(db, neu->id, heute), "template from entry");

  auto text = kh_server::sync::stand_bytes(db);
  ASSERT_TRUE(text) << text.fehler().kette();
  auto fremd = kh_server::sync::fremdstand_aus_text(text.wert());
  ASSERT_TRUE(fremd);
  EXPECT_EQ(fremd->abgelehnt, 0u);
  for (const auto& t : kh_server::sync::SYNC_TABELLEN()) {
    const kh_server::sync::FremdeZeilen* zeilen = fremd->tabelle(t.name);
    ASSERT_TRUE(zeilen) << t.name;
    EXPECT_GT(zeilen->zahl(), 0u) << t.name;
    for (std::size_t i = 0; i < zeilen->zahl(); ++i) {
      const auto verstoss = kh_server::sync::zeile_pruefen(t.name, *zeilen, i);
      EXPECT_FALSE(verstoss) << t.name << " row " << i << ": " << *verstoss;
    }
  }
  // The states the rules across columns speak of are all there.
  EXPECT_EQ(wert("SELECT group_concat(status || '/' || ifnull(status_vorher, '-'), ' ') FROM "
                 "(SELECT DISTINCT status, status_vorher FROM eintraege ORDER BY 1, 2)"),
            "erledigt/- geloescht/erledigt offen/-");
  EXPECT_EQ(wert("SELECT count(DISTINCT rueckgaengig) FROM erledigungen"), "2");
}

}  // namespace
