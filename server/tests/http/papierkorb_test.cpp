// The trash: moving there, restoring to the earlier status, deleting for good with cascade and
// tombstones.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "eintraege_sql.h"
#include "schnappschuss.h"
#include "store/lesen.h"
#include "store/papierkorb.h"
#include "http/http.h"
#include "test_hilfe.h"

namespace {

using namespace kh_server::store;
using kh_test::eintrag_sql;
using kh_test::NeuerEintrag;

// Fixture whose wegwerfen throws on a refused move, so a test that relies on it stops there with
// the error text.
class PapierkorbTest : public kh_test::DatenbankTest {
 protected:
  Eintrag wegwerfen(int64_t id) {
    auto r = in_papierkorb(db, id, heute);
    if (!r) throw std::runtime_error(r.fehler().text());
    return std::move(r).wert();
  }
  // Formats an id for splicing into SQL.
  std::string n(int64_t z) { return std::to_string(z); }
};

TEST_F(PapierkorbTest, WegwerfenMerktDenStatusUndLaesstUnterpunkte) {
  // The parent is created before the child so the child can point at it.
  int64_t eltern = eintrag_sql(db, {});
  NeuerEintrag k;
  k.eltern_id = eltern;
  int64_t kind = eintrag_sql(db, k);
  Eintrag e = wegwerfen(eltern);
  EXPECT_EQ(e.status, Status::Geloescht);
  ASSERT_TRUE(e.geloescht_am.has_value());
  EXPECT_EQ(e.geloescht_am, e.geaendert);
  // The status before the move is kept so a later restore can return to it; the child stays open.
  EXPECT_EQ(wert("SELECT status_vorher FROM eintraege WHERE id = " + n(eltern)), "offen");
  EXPECT_EQ(wert("SELECT status FROM eintraege WHERE id = " + n(kind)), "offen");

  // A second move returns the entry unchanged, with its first time stamp.
  sql("UPDATE eintraege SET geloescht_am = '2027-01-01T00:00:00' WHERE id = " + n(eltern));
  std::string vorher = kh_test::schnappschuss(db);
  EXPECT_EQ(wegwerfen(eltern).geloescht_am, "2027-01-01T00:00:00");
  EXPECT_EQ(kh_test::schnappschuss(db), vorher);
}

TEST_F(PapierkorbTest, WiederherstellenGibtDenAltenStatusZurueck) {
  NeuerEintrag erledigt;
  erledigt.status = "erledigt";
  erledigt.erledigt_am = "2027-03-01";
  int64_t eltern = eintrag_sql(db, {});
  erledigt.eltern_id = eltern;
  int64_t kind = eintrag_sql(db, erledigt);
  // The child goes first, so its kept status is "erledigt", not the trash status it would have if
  // trashed after its parent.
  wegwerfen(kind);
  wegwerfen(eltern);

  std::string vorher = kh_test::schnappschuss(db);
  // The child cannot come back while its parent is still in the trash; the refusal leaves the
  // database as it was.
  auto r = wiederherstellen(db, kind, heute);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(kh_server::status_von(r.fehler()), 400u);
  EXPECT_EQ(r.fehler().text(), "Bitte zuerst den Hauptvorgang wiederherstellen.");
  EXPECT_EQ(kh_test::schnappschuss(db), vorher);

  // Under an open parent that is hidden with its own parent in the trash, the entry would come
  // back into no view.
  NeuerEintrag tief;
  tief.eltern_id = kind;
  const int64_t enkel = eintrag_sql(db, tief);
  wegwerfen(enkel);
  // Makes the child open but leaves its own parent in the trash, so the grandchild's parent is
  // open yet hidden.
  sql("UPDATE eintraege SET status = 'offen', status_vorher = NULL WHERE id = " + n(kind));
  vorher = kh_test::schnappschuss(db);
  r = wiederherstellen(db, enkel, heute);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fehler().text(), "Bitte zuerst den Hauptvorgang wiederherstellen.");
  EXPECT_EQ(kh_test::schnappschuss(db), vorher);
  // Puts the child back into the trash with its kept status for the restores that follow.
  sql("UPDATE eintraege SET status = 'geloescht', status_vorher = 'erledigt' WHERE id = " + n(kind));

  auto e = wiederherstellen(db, eltern, heute);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->status, Status::Offen);
  EXPECT_FALSE(e->geloescht_am.has_value());
  auto k = wiederherstellen(db, kind, heute);
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(k->status, Status::Erledigt);
  // A restore clears the kept status.
  EXPECT_EQ(wert("SELECT coalesce(status_vorher, 'NULL') FROM eintraege WHERE id = " + n(kind)),
            "NULL");

  // Without a kept status the entry comes back open.
  NeuerEintrag ohne;
  // A row inserted straight into the trash has no kept status.
  ohne.status = "geloescht";
  auto o = wiederherstellen(db, eintrag_sql(db, ohne), heute);
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->status, Status::Offen);
}

TEST_F(PapierkorbTest, AbweisungenAendernNichts) {
  int64_t offen = eintrag_sql(db, {});
  struct Fall {
    const char* name;
    std::function<Ergebnis<void>()> aufruf;
    unsigned status;
    std::string text;
  };
  // Drops the returned entry so calls with different result types fit one Ergebnis<void> table.
  auto ohne_wert = [](auto r) -> Ergebnis<void> {
    if (!r) return kh_core::fehlschlag(std::move(r).fehler());
    return kh_core::Ok{};
  };
  const std::vector<Fall> faelle = {
      {"wegwerfen unbekannt", [&] { return ohne_wert(in_papierkorb(db, 999, heute)); }, 404,
       "Eintrag nicht gefunden."},
      {"wiederherstellen unbekannt", [&] { return ohne_wert(wiederherstellen(db, 999, heute)); },
       404, "Eintrag nicht gefunden."},
      {"wiederherstellen offen", [&] { return ohne_wert(wiederherstellen(db, offen, heute)); }, 400,
       "Der Eintrag liegt nicht im Papierkorb."},
      {"loeschen unbekannt", [&] { return endgueltig_loeschen(db, 999, heute); }, 404,
       "Eintrag nicht gefunden."},
      {"loeschen offen", [&] { return endgueltig_loeschen(db, offen, heute); }, 400,
       "Endgültig löschen geht nur aus dem Papierkorb."},
  };
  for (const Fall& f : faelle) {
    std::string vorher = kh_test::schnappschuss(db);
    auto r = f.aufruf();
    ASSERT_FALSE(r.ok()) << f.name;
    EXPECT_EQ(kh_server::status_von(r.fehler()), f.status) << f.name;
    EXPECT_EQ(r.fehler().text(), f.text) << f.name;
    // Every refusal must leave the database exactly as it was.
    EXPECT_EQ(kh_test::schnappschuss(db), vorher) << f.name;
  }
}

// Deleting the trashed parent for good also removes both children and all their completions,
// whatever the children's status; an unrelated entry and its completion stay.
TEST_F(PapierkorbTest, EndgueltigLoeschenNimmtUnterpunkteUndErledigungenMit) {
  int64_t eltern = eintrag_sql(db, {});
  NeuerEintrag k;
  k.eltern_id = eltern;
  int64_t kind1 = eintrag_sql(db, k);
  k.status = "erledigt";
  int64_t kind2 = eintrag_sql(db, k);
  kh_test::erledigung_sql(db, eltern, "2027-03-01");
  kh_test::erledigung_sql(db, kind1, "2027-03-02");
  kh_test::erledigung_sql(db, kind2, "2027-03-03");
  int64_t bleibt = eintrag_sql(db, {});
  kh_test::erledigung_sql(db, bleibt, "2027-03-04");
  wegwerfen(eltern);

  auto r = endgueltig_loeschen(db, eltern, heute);
  ASSERT_TRUE(r.ok()) << r.fehler().text();
  EXPECT_EQ(wert("SELECT count(*) FROM eintraege"), "1");
  EXPECT_EQ(wert("SELECT count(*) FROM erledigungen"), "1");
  // Tombstones: the entry, both sub-items and the three completions.
  EXPECT_EQ(wert("SELECT count(*) FROM sync_geloescht WHERE tabelle = 'eintraege'"), "3");
  EXPECT_EQ(wert("SELECT count(*) FROM sync_geloescht WHERE tabelle = 'erledigungen'"), "3");
  // Three of the six tombstones have uids starting with "test-".
  EXPECT_EQ(wert("SELECT count(*) FROM sync_geloescht WHERE uid LIKE 'test-%'"),
            "3");
  // The entry can no longer be read and is reported as not found.
  auto weg = eintrag(db, eltern, heute);
  ASSERT_FALSE(weg.ok());
  EXPECT_EQ(kh_server::status_von(weg.fehler()), 404u);
}

}  // namespace
