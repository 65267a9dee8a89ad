// Entry reads: the column list, the row reader's derived fields, one entry, the detail with its
// sub-items and history.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "eintraege_sql.h"
#include "store/lesen.h"
#include "http/http.h"
#include "test_hilfe.h"

namespace {

using namespace kh_server::store;
using kh_core::faelligkeit::Gruppe;
using kh_core::prioritaet::Prioritaet;
using kh_test::datum;
using kh_test::eintrag_sql;
using kh_test::NeuerEintrag;
using kh_test::sql_binden;

class LesenTest : public kh_test::DatenbankTest {
 protected:
  // Throws on error, so tests get an Eintrag directly and a failed read ends the test.
  Eintrag lies(int64_t id) {
    auto e = eintrag(db, id, heute);
    if (!e) throw std::runtime_error(e.fehler().text());
    return std::move(e).wert();
  }
};

TEST(EintragSpalten, HatDieFesteFormUndLaenge) {
  // These numbers pin the shared column text; any edit to it fails here until they are updated.
  EXPECT_EQ(EINTRAG_SPALTEN.size(), 1171u);
  EXPECT_EQ(std::count(EINTRAG_SPALTEN.begin(), EINTRAG_SPALTEN.end(), '\n'), 13);
  EXPECT_NE(EINTRAG_SPALTEN.back(), '\n');
}

// The row reader reads by position: a statement whose columns are not the entry columns by name
// (two swapped, one renamed, one in front, too few) is refused in every build, before any value
// is read.
TEST_F(LesenTest, ZeilenleserVerweigertFremdeSpaltenfolge) {
  // One entry exists, so each SELECT below returns a row to check.
  eintrag_sql(db, NeuerEintrag{});
  const std::string spalten(EINTRAG_SPALTEN);
  // Replaces the first occurrence only. If the pattern is missing, EXPECT_NE records it and the
  // list is returned unchanged.
  const auto ersetzt = [&](std::string_view alt, std::string_view neu) {
    std::string s = spalten;
    const auto stelle = s.find(alt);
    EXPECT_NE(stelle, std::string::npos) << alt;
    return stelle == std::string::npos ? s : s.replace(stelle, alt.size(), neu);
  };
  struct Fall {
    std::string spalten;
    std::string fehler;  // empty: the row is read
  };
  // Column positions count from 0, and a full entry row has 37 columns.
  const std::vector<Fall> faelle = {
      {spalten, ""},
      {ersetzt("e.titel, e.beschreibung", "e.beschreibung, e.titel"),
       "column 4 is `beschreibung`, the reader expects `titel`"},
      {ersetzt(", e.link, ", ", e.link AS verweis, "),
       "column 13 is `verweis`, the reader expects `link`"},
      {"1 AS vorne, " + spalten, "column 0 is `vorne`, the reader expects `id`"},
      {"e.id, e.uid FROM eintraege e", "the statement has 2 columns, the reader expects 37"},
  };
  for (const Fall& f : faelle) {
    auto a = db.anweisung("SELECT " + f.spalten);
    ASSERT_TRUE(a.ok()) << a.fehler().kette();
    // Stepping must yield a row, so any error comes from zeile's column check and not from an
    // empty result.
    ASSERT_TRUE(a->schritt().wert()) << f.fehler;
    auto e = zeile(a.wert(), heute);
    // An accepted row maps to "", so one comparison covers both outcomes.
    EXPECT_EQ(e ? std::string() : e.fehler().text, f.fehler);
  }
}

// Due 2027-03-01 lies well before the current date, and the category escalates after 1 day.
// Because the interval is paused, there is still no group, no overdue days and no raised priority.
// The unit and calculation, not set on n, read as weeks and from-completion.
TEST_F(LesenTest, PausiertesIntervallIstNichtAktiv) {
  NeuerEintrag n;
  n.prioritaet = "normal";
  n.faellig = "2027-03-01";
  n.iv_anzahl = 2;
  n.iv_pausiert = true;
  n.kategorie_id = kh_test::kategorie_sql(db, "Schnell", std::nullopt, 1);
  Eintrag e = lies(eintrag_sql(db, n));
  EXPECT_FALSE(e.gruppe.has_value());
  EXPECT_EQ(e.wirksame_prioritaet, Prioritaet::Normal);
  EXPECT_EQ(e.tage_ueberfaellig, 0u);
  ASSERT_TRUE(e.intervall.has_value());
  EXPECT_TRUE(e.intervall->pausiert);
  EXPECT_EQ(e.intervall->anzahl, 2u);
  EXPECT_EQ(e.intervall->einheit, kh_core::intervall::Einheit::Wochen);
  EXPECT_EQ(e.intervall->berechnung, kh_core::intervall::Berechnung::AbErledigung);
}

TEST_F(LesenTest, EskalationUndStichtag) {
  NeuerEintrag n;
  n.faellig = "2027-03-10";  // 5 days before today
  // The category escalates after 3 days; 5 days overdue therefore raises the effective priority to
  // Hoch while the stored one stays Normal.
  n.kategorie_id = kh_test::kategorie_sql(db, "Drei", std::nullopt, 3);
  int64_t id = eintrag_sql(db, n);
  Eintrag e = lies(id);
  EXPECT_EQ(e.gruppe, Gruppe::Ueberfaellig);
  EXPECT_EQ(e.tage_ueberfaellig, 5u);
  EXPECT_EQ(e.wirksame_prioritaet, Prioritaet::Hoch);
  EXPECT_EQ(e.prioritaet, Prioritaet::Normal);
  EXPECT_FALSE(e.stichtag);

  NeuerEintrag kind;
  kind.eltern_id = id;
  kind.status = "erledigt";
  // An offset of −1 week ties the sub-item to the parent's date.
  kind.abstand_anzahl = -1;
  kind.abstand_einheit = "wochen";
  int64_t kind_id = eintrag_sql(db, kind);
  e = lies(id);
  // A done offset sub-item keeps the reference-date role.
  EXPECT_TRUE(e.stichtag);
  EXPECT_EQ(e.gruppe, Gruppe::OhneTermin);
  EXPECT_EQ(e.tage_ueberfaellig, 0u);
  EXPECT_EQ(e.wirksame_prioritaet, Prioritaet::Normal);

  // Once the sub-item is in the trash, the parent loses the reference-date role and is overdue
  // again.
  sql_binden(db, "UPDATE eintraege SET status = 'geloescht' WHERE id = ?1", kind_id);
  e = lies(id);
  EXPECT_FALSE(e.stichtag);
  EXPECT_EQ(e.gruppe, Gruppe::Ueberfaellig);
}

TEST_F(LesenTest, SpaltenMitAusweichwerten) {
  struct Fall {
    const char* name;
    const char* sql;  // applied to the fresh entry ?1
    bool saisonpause;
    std::optional<Messwert> messwert;
    bool bestellung;
  };
  // A season pause needs both months. A missing or non-text unit reads as "". bestellung counts
  // only as a JSON object with status; surrounding blanks are allowed, trailing text is not.
  const std::vector<Fall> faelle = {
      {"nur pause_von", "UPDATE eintraege SET iv_anzahl=1, iv_einheit='tage', "
                        "iv_berechnung='ab_erledigung', iv_pause_von=3 WHERE id=?1",
       false, std::nullopt, false},
      {"beide Pausenmonate", "UPDATE eintraege SET iv_anzahl=1, iv_einheit='tage', "
                             "iv_berechnung='ab_erledigung', iv_pause_von=3, iv_pause_bis=4 "
                             "WHERE id=?1",
       true, std::nullopt, false},
      {"Einheit NULL", "UPDATE eintraege SET mess_name='Gewicht' WHERE id=?1", false,
       Messwert{"Gewicht", ""}, false},
      {"Einheit kein Text", "UPDATE eintraege SET mess_name='Gewicht', mess_einheit=X'6B67' WHERE id=?1",
       false, Messwert{"Gewicht", ""}, false},
      {"Einheit gesetzt", "UPDATE eintraege SET mess_name='Gewicht', mess_einheit='kg' WHERE id=?1",
       false, Messwert{"Gewicht", "kg"}, false},
      {"Bestellung kein JSON", "UPDATE eintraege SET bestellung='bestellt' WHERE id=?1", false,
       std::nullopt, false},
      {"Bestellung ohne status", "UPDATE eintraege SET bestellung='{\"haendler\":\"x\"}' WHERE id=?1",
       false, std::nullopt, false},
      {"Bestellung mit Rest",
       "UPDATE eintraege SET bestellung='{\"status\":\"bestellt\"} x' WHERE id=?1", false,
       std::nullopt, false},
      {"Bestellung lesbar",
       "UPDATE eintraege SET bestellung=' {\"status\":\"bestellt\"} ' WHERE id=?1", false,
       std::nullopt, true},
  };
  for (const Fall& f : faelle) {
    int64_t id = eintrag_sql(db, NeuerEintrag{});
    sql_binden(db, f.sql, id);
    auto e = eintrag(db, id, heute);
    ASSERT_TRUE(e.ok()) << f.name << ": " << e.fehler().text();
    EXPECT_EQ(e->intervall && e->intervall->saisonpause, f.saisonpause) << f.name;
    EXPECT_EQ(e->messwert, f.messwert) << f.name;
    EXPECT_EQ(e->bestellung.has_value(), f.bestellung) << f.name;
  }
}

// A stored value the strict read refuses must not make the entry unreadable (it could then be
// neither listed nor changed nor deleted): the value is read as absent.
TEST_F(LesenTest, UnlesbarerWertWirdAlsLeerGelesen) {
  struct Fall {
    const char* sql;
    std::function<bool(const Eintrag&)> pruefen;
  };
  // For these cases it is enough that the entry reads at all.
  const auto immer = [](const Eintrag&) { return true; };
  // Values outside the stored type's range, impossible or differently formatted dates, blobs where
  // text is expected, and an integer date each read as absent. The entry itself still reads.
  const std::vector<Fall> faelle = {
      {"UPDATE eintraege SET iv_anzahl=2, iv_einheit=NULL, iv_berechnung='ab_erledigung' WHERE id=?1", immer},
      {"UPDATE eintraege SET iv_anzahl=-1, iv_einheit='tage', iv_berechnung='ab_erledigung' WHERE id=?1",
       [](const Eintrag& e) { return !e.intervall; }},
      {"UPDATE eintraege SET iv_anzahl='abc', iv_einheit='tage', iv_berechnung='ab_erledigung' WHERE id=?1",
       [](const Eintrag& e) { return !e.intervall; }},
      {"UPDATE eintraege SET bestellung=X'7B7D' WHERE id=?1", [](const Eintrag& e) { return !e.bestellung; }},
      {"UPDATE eintraege SET faellig='2027-02-30' WHERE id=?1", [](const Eintrag& e) { return !e.faellig; }},
      {"UPDATE eintraege SET faellig='17.12.2026' WHERE id=?1", [](const Eintrag& e) { return !e.faellig; }},
      {"UPDATE eintraege SET titel=X'41' WHERE id=?1", [](const Eintrag& e) { return e.titel.empty(); }},
      {"UPDATE eintraege SET geloescht_am=X'00' WHERE id=?1", immer},
      {"UPDATE eintraege SET iv_anzahl=1, iv_einheit='tage', iv_berechnung='ab_erledigung', "
       "iv_pause_von=4294967296 WHERE id=?1",
       [](const Eintrag& e) { return e.intervall && !e.intervall->saisonpause; }},
      {"UPDATE eintraege SET iv_anzahl=1, iv_einheit='tage', iv_berechnung='ab_erledigung', "
       "iv_anker='bald' WHERE id=?1",
       [](const Eintrag& e) { return e.intervall && !e.intervall->anker; }},
      {"UPDATE eintraege SET abstand_anzahl=2147483648, abstand_einheit='tage' WHERE id=?1", immer},
      {"UPDATE eintraege SET abstand_anzahl=1, abstand_einheit=X'74616765' WHERE id=?1", immer},
      {"UPDATE eintraege SET erledigt_am=20270301 WHERE id=?1", [](const Eintrag& e) { return !e.erledigt_am; }},
  };
  for (const auto& f : faelle) {
    int64_t id = eintrag_sql(db, NeuerEintrag{});
    sql_binden(db, f.sql, id);
    auto e = eintrag(db, id, heute);
    ASSERT_TRUE(e.ok()) << f.sql << ": " << e.fehler().inhalt();
    EXPECT_EQ(e->id, id) << f.sql;
    EXPECT_TRUE(f.pruefen(e.wert())) << f.sql;
  }
}

// In the history, an unreadable value reads as absent; a completion without a readable date is
// left out.
TEST_F(LesenTest, UnlesbareErledigungFaelltAusDerHistorie) {
  int64_t id = eintrag_sql(db, NeuerEintrag{});
  // This completion's wert is text, so it is kept with no value. The next one's dotted date cannot
  // be read, so that completion is left out.
  sql_binden(db, "INSERT INTO erledigungen(eintrag_id, datum, wert, erstellt) VALUES(?1, '2027-03-01', 'viel', 'x')",
             id);
  sql_binden(db, "INSERT INTO erledigungen(eintrag_id, datum, erstellt) VALUES(?1, '01.03.2027', 'x')", id);
  auto d = eintrag_detail(db, id, heute);
  ASSERT_TRUE(d.ok()) << d.fehler().inhalt();
  ASSERT_EQ(d->historie.size(), 1u);
  EXPECT_EQ(d->historie[0].datum, datum("2027-03-01"));
  EXPECT_FALSE(d->historie[0].wert);
}

TEST_F(LesenTest, UnbekannteTexteFallenZurueck) {
  int64_t id = eintrag_sql(db, NeuerEintrag{});
  // The CHECK constraints keep such texts out of writes; a schema without them (an old copy, a
  // foreign tool) must still read.
  sql("PRAGMA ignore_check_constraints = ON");
  sql_binden(db, "UPDATE eintraege SET status='Offen', prioritaet='HOCH', iv_anzahl=1, "
                 "iv_einheit='jahr', iv_berechnung='x' WHERE id=?1", id);
  sql("PRAGMA ignore_check_constraints = OFF");
  Eintrag e = lies(id);
  // Texts that do not match exactly fall back: 'HOCH' gives Normal, 'jahr' gives Monate and 'x'
  // gives FixAbFaelligkeit.
  EXPECT_EQ(e.status, Status::Offen);
  EXPECT_EQ(e.prioritaet, Prioritaet::Normal);
  EXPECT_EQ(e.intervall->einheit, kh_core::intervall::Einheit::Monate);
  EXPECT_EQ(e.intervall->berechnung, kh_core::intervall::Berechnung::FixAbFaelligkeit);
}

TEST_F(LesenTest, EbenenUndElternTitel) {
  NeuerEintrag a;
  a.titel = "Haus";
  int64_t oben = eintrag_sql(db, a);
  NeuerEintrag b;
  b.titel = "Dach";
  b.eltern_id = oben;
  int64_t mitte = eintrag_sql(db, b);
  NeuerEintrag c;
  c.titel = "Rinne";
  c.eltern_id = mitte;
  int64_t unten = eintrag_sql(db, c);

  Eintrag e0 = lies(oben), e1 = lies(mitte), e2 = lies(unten);
  EXPECT_EQ(e0.ebene, 0);
  EXPECT_FALSE(e0.eltern_titel.has_value());
  // Only direct sub-items are counted: Haus has one, although Rinne sits below Dach.
  EXPECT_EQ(e0.unterpunkte_offen, 1);
  EXPECT_EQ(e1.ebene, 1);
  EXPECT_EQ(e1.eltern_titel, "Haus");
  EXPECT_EQ(e2.ebene, 2);
  EXPECT_EQ(e2.eltern_titel, "Dach");
}

// An entry in the trash is still found by id, but it has no group.
TEST_F(LesenTest, EintragFindetPapierkorbUndMeldetFehlendes) {
  NeuerEintrag n;
  n.status = "geloescht";
  n.geloescht_am = "2027-03-01T10:00:00";
  Eintrag e = lies(eintrag_sql(db, n));
  EXPECT_EQ(e.status, Status::Geloescht);
  EXPECT_FALSE(e.gruppe.has_value());
  EXPECT_EQ(e.geloescht_am, "2027-03-01T10:00:00");

  auto fehlt = eintrag(db, 9999, heute);
  ASSERT_FALSE(fehlt.ok());
  EXPECT_EQ(kh_server::status_von(fehlt.fehler()), 404u);
  EXPECT_EQ(fehlt.fehler().text(), "Eintrag nicht gefunden.");
}

TEST_F(LesenTest, LetzterWertUndHistorie) {
  int64_t id = eintrag_sql(db, NeuerEintrag{});
  auto erledigung = [&](const char* datum, std::optional<double> wert, bool zurueck) {
    sql_binden(db,
               "INSERT INTO erledigungen(eintrag_id, datum, wert, rueckgaengig, erstellt) "
               "VALUES(?1, ?2, ?3, ?4, 'x')",
               id, datum, wert, zurueck);
    return db.letzte_id();
  };
  // The value-bearing completions that are not taken back are 70.5 on 03-01 and 71.0 and 72.0 on
  // 03-02. 72.0 wins: it is on the latest date and is the later of that day's two.
  erledigung("2027-03-01", 70.5, false);
  erledigung("2027-03-02", 71.0, false);
  int64_t gleicher_tag = erledigung("2027-03-02", 72.0, false);
  erledigung("2027-03-01", std::nullopt, false);
  int64_t neueste = erledigung("2027-03-10", 99.0, true);  // taken back: no value
  EXPECT_EQ(lies(id).letzter_wert, 72.0);

  auto h = historie(db, id);
  ASSERT_TRUE(h.ok());
  // The history keeps all five, the taken-back one included, and its value stays on record.
  ASSERT_EQ(h->size(), 5u);
  EXPECT_EQ(h->front().id, neueste);
  EXPECT_TRUE(h->front().rueckgaengig);
  EXPECT_EQ(h->front().wert, 99.0);
  // Newest id first: neueste, the null one, then gleicher_tag at index 2.
  EXPECT_EQ((*h)[2].id, gleicher_tag);
  EXPECT_TRUE(std::is_sorted(h->begin(), h->end(),
                             [](const Erledigung& a, const Erledigung& b) { return a.id > b.id; }));
}

TEST_F(LesenTest, DetailOrdnetUnterpunkteUndLaesstPapierkorbWeg) {
  int64_t eltern = eintrag_sql(db, NeuerEintrag{});
  auto kind = [&](const char* titel, const char* status, std::optional<std::string> faellig) {
    NeuerEintrag n;
    n.titel = titel;
    n.eltern_id = eltern;
    n.status = status;
    n.faellig = faellig;
    return eintrag_sql(db, n);
  };
  kind("ohne Termin", "offen", std::nullopt);
  kind("morgen", "offen", "2027-03-16");
  kind("im Papierkorb", "geloescht", "2027-03-01");
  kind("erledigt", "erledigt", "2027-04-01");
  kh_test::erledigung_sql(db, eltern, "2027-03-01");
  kh_test::erledigung_sql(db, eltern, "2027-03-02", true);

  auto d = eintrag_detail(db, eltern, heute);
  ASSERT_TRUE(d.ok()) << d.fehler().text();
  std::vector<std::string> titel;
  for (const Eintrag& u : d->unterpunkte) titel.push_back(u.titel);
  // The trashed sub-item is left out. The order checked puts the done one first and the undated
  // one last.
  EXPECT_EQ(titel, (std::vector<std::string>{"erledigt", "morgen", "ohne Termin"}));
  ASSERT_EQ(d->historie.size(), 2u);
  // The taken-back completion is newer, so it comes first.
  EXPECT_TRUE(d->historie[0].rueckgaengig);
  EXPECT_EQ(d->eintrag.id, eltern);

  auto fehlt = eintrag_detail(db, 4242, heute);
  ASSERT_FALSE(fehlt.ok());
  EXPECT_EQ(fehlt.fehler().text(), "Eintrag nicht gefunden.");
}

}  // namespace
