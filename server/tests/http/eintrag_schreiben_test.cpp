// Creating and changing entries: the validation table (refusals change nothing), nesting,
// the three states of the clearable keys, the anchor rule, the priority push-down, order
// tracking and the atomicity of one call.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "eintraege_sql.h"
#include "schnappschuss.h"
#include "store/eingabe.h"
#include "store/eintrag_schreiben.h"
#include "store/lesen.h"
#include "http/http.h"
#include "test_hilfe.h"

namespace {

using namespace kh_server::store;
using kh_core::prioritaet::Prioritaet;
using kh_test::datum;
using kh_test::sql_binden;

// Reads a form as a request body would arrive.
EintragEingabe form(const std::string& json) {
  // Parses the JSON with the same reader a request body goes through, and throws with the reader's
  // error text, so a fixture that does not parse stops the test instead of reaching the store.
  auto r = kh_core::json::koerper_lesen<EintragEingabe>(json);
  if (!r) throw std::runtime_error("form " + json + ": " + r.fehler().text);
  return std::move(r).wert();
}
// Turns ids into text so they can be spliced into the JSON fixtures, as in "eltern_id": 5.
std::string n(int64_t zahl) { return std::to_string(zahl); }

// Fixture built on kh_test::DatenbankTest, whose db and heute every call here passes on; the
// helpers throw on any refusal so that setup steps never fail silently.
class SchreibenTest : public kh_test::DatenbankTest {
 protected:
  // Creates through eintrag_anlegen and keeps only the new id; the tests read the stored row back
  // with lies when they need its fields.
  int64_t anlegen(const std::string& json) {
    auto r = eintrag_anlegen(db, form(json), heute);
    if (!r) throw std::runtime_error(json + ": " + r.fehler().text());
    return r->id;
  }
  // Returns the entry eintrag_aendern hands back, so a test can check the result of a change
  // without a second read.
  Eintrag aendern(int64_t id, const std::string& json) {
    auto r = eintrag_aendern(db, id, form(json), heute);
    if (!r) throw std::runtime_error(json + ": " + r.fehler().text());
    return std::move(r).wert();
  }
  // Reads with the fixture's heute, the same date the writes were given.
  Eintrag lies(int64_t id) {
    auto r = eintrag(db, id, heute);
    if (!r) throw std::runtime_error(r.fehler().text());
    return std::move(r).wert();
  }
};

TEST_F(SchreibenTest, AnlegenMitVorgaben) {
  // Title and link are trimmed and quelle too; a link of only spaces stores no link, and a blank
  // quelle falls back to "manuell".
  auto r = eintrag_anlegen(db, form(R"({"titel": "  Ölwechsel  ", "link": "   ", "quelle": " "})"),
                           heute);
  ASSERT_TRUE(r.ok()) << r.fehler().text();
  EXPECT_EQ(r->titel, "Ölwechsel");
  EXPECT_EQ(r->beschreibung, "");
  EXPECT_EQ(r->quelle, "manuell");
  EXPECT_FALSE(r->link.has_value());
  EXPECT_EQ(r->prioritaet, Prioritaet::Normal);
  EXPECT_FALSE(r->faellig.has_value());
  EXPECT_FALSE(r->intervall.has_value());
  EXPECT_EQ(r->status, Status::Offen);
  // On creation both stamps come from one moment; the length check only pins the stored stamp to a
  // fixed 19 characters.
  EXPECT_EQ(r->erstellt, r->geaendert);
  EXPECT_EQ(r->erstellt.size(), 19u);

  // Fully filled form: beschreibung is the one text kept exactly as sent, spaces included, while
  // link, quelle and both measurement parts are trimmed.
  Eintrag voll = lies(anlegen(
      R"({"titel": "x", "beschreibung": "  roh  ", "link": " https://a.b ", "quelle": " csv ",
          "prioritaet": "hoch", "faellig": "2027-04-01", "messwert": {"name": " Gewicht ", "einheit": " kg "}})"));
  EXPECT_EQ(voll.beschreibung, "  roh  ");
  EXPECT_EQ(voll.link, "https://a.b");
  EXPECT_EQ(voll.quelle, "csv");
  EXPECT_EQ(voll.prioritaet, Prioritaet::Hoch);
  EXPECT_EQ(voll.faellig, datum("2027-04-01"));
  EXPECT_EQ(voll.messwert, (Messwert{"Gewicht", "kg"}));
}

// Two entries must get different uids, each in the 8-4-4-4-12 lowercase hex layout.
TEST_F(SchreibenTest, UidIstZufaelligeUuidVersion4) {
  std::string a = lies(anlegen(R"({"titel": "a"})")).uid;
  std::string b = lies(anlegen(R"({"titel": "b"})")).uid;
  EXPECT_NE(a, b);
  for (const std::string& uid : {a, b}) {
    ASSERT_EQ(uid.size(), 36u) << uid;
    for (std::size_t i = 0; i < uid.size(); ++i) {
      if (i == 8 || i == 13 || i == 18 || i == 23)
        EXPECT_EQ(uid[i], '-') << uid;
      else
        EXPECT_NE(std::string("0123456789abcdef").find(uid[i]), std::string::npos) << uid;
    }
    // Position 14 holds the version digit and position 19 the variant digit, which for a random
    // version-4 uuid is one of 8, 9, a or b.
    EXPECT_EQ(uid[14], '4') << uid;
    EXPECT_NE(std::string("89ab").find(uid[19]), std::string::npos) << uid;
  }
}

// An interval sent without a due date on creation gets heute both as due date and as anchor.
TEST_F(SchreibenTest, IntervallOhneTerminBekommtHeute) {
  Eintrag e = lies(anlegen(
      R"({"titel": "Filter", "intervall": {"anzahl": 3, "einheit": "monate", "berechnung": "fix_ab_faelligkeit"}})"));
  EXPECT_EQ(e.faellig, heute);
  ASSERT_TRUE(e.intervall.has_value());
  EXPECT_EQ(e.intervall->anker, heute);

  // A given anchor is stored as sent, even one that is a leap day and far from the due date; the
  // season pause from November to February, wrapping over the year's end, is accepted.
  Eintrag mit_anker = lies(anlegen(
      R"({"titel": "F", "faellig": "2027-05-01", "intervall": {"anzahl": 1, "einheit": "jahre",
          "berechnung": "ab_erledigung", "anker": "2020-02-29", "saisonpause": {"von_monat": 11, "bis_monat": 2}}})"));
  EXPECT_EQ(mit_anker.intervall->anker, datum("2020-02-29"));
  ASSERT_TRUE(mit_anker.intervall->saisonpause.has_value());
  EXPECT_EQ(mit_anker.intervall->saisonpause->von_monat, 11u);
}

// Every refusal: its status, its exact text, and not a single row changed.
TEST_F(SchreibenTest, AbweisungenAendernNichts) {
  // Builds a full chain oben > mitte > unten, so unten sits on level 2, the deepest allowed; frei
  // has one child, so its subtree is two levels high.
  int64_t oben = anlegen(R"({"titel": "Oben"})");
  int64_t mitte = anlegen(R"({"titel": "Mitte", "eltern_id": )" + n(oben) + "}");
  int64_t unten = anlegen(R"({"titel": "Unten", "eltern_id": )" + n(mitte) + "}");
  int64_t frei = anlegen(R"({"titel": "Frei"})");
  anlegen(R"({"titel": "FreiKind", "eltern_id": )" + n(frei) + "}");
  int64_t einzeln = anlegen(R"({"titel": "Einzeln"})");
  // Only weg is put into the trash directly; its child and grandchild stay open, so the refusals
  // below show that a trashed entry anywhere above counts.
  int64_t weg = anlegen(R"({"titel": "Weg"})");
  int64_t weg_kind = anlegen(R"({"titel": "WegKind", "eltern_id": )" + n(weg) + "}");
  int64_t weg_enkel = anlegen(R"({"titel": "WegEnkel", "eltern_id": )" + n(weg_kind) + "}");
  sql_binden(db, "UPDATE eintraege SET status = 'geloescht' WHERE id = ?1", weg);
  int64_t wiederkehrend = anlegen(
      R"({"titel": "W", "faellig": "2027-04-01", "intervall": {"anzahl": 1, "einheit": "wochen", "berechnung": "ab_erledigung"}})");
  // Common tail for the interval objects, so each case only states anzahl and the season pause.
  const std::string iv = R"("einheit": "tage", "berechnung": "ab_erledigung")";

  struct Fall {
    std::optional<int64_t> id;  // none: create
    std::string json;
    // The HTTP status that kh_server::status_von maps the error to.
    unsigned status;
    std::string text;
  };
  // The order of some cases shows which check wins: a missing title beats an unknown category, and
  // an unknown category or person beats an unknown parent. A title of spaces and a no-break space
  // counts as blank, and titel null on creation counts as no title. From 3 to 2 wraps over every
  // month, and 1 to 12 spans them all, so both pauses are refused; month 13 in von_monat is
  // reported before the 0 in bis_monat. Moving frei under mitte would put frei's child on level 3.
  // On a change, an interval without a due date gets no default to heute, unlike on creation.
  const std::vector<Fall> faelle = {
      {std::nullopt, R"({})", 400, "Bitte einen Titel eingeben."},
      {std::nullopt, R"({"titel": " \u00a0 "})", 400, "Bitte einen Titel eingeben."},
      {std::nullopt, R"({"titel": null, "kategorie_id": 999})", 400, "Bitte einen Titel eingeben."},
      {std::nullopt, R"({"titel": "x", "kategorie_id": 999, "eltern_id": 999})", 404,
       "Kategorie nicht gefunden."},
      {std::nullopt, R"({"titel": "x", "person_id": 999, "eltern_id": 999})", 404,
       "Person nicht gefunden."},
      {std::nullopt, R"({"titel": "x", "eltern_id": 999})", 404, "Hauptvorgang nicht gefunden."},
      {std::nullopt, R"({"titel": "x", "eltern_id": )" + n(weg) + "}", 400,
       "Der Hauptvorgang liegt im Papierkorb."},
      // An open sub-item of an entry in the trash is hidden with it, and so would be the new one.
      {std::nullopt, R"({"titel": "x", "eltern_id": )" + n(weg_kind) + "}", 400,
       "Der Hauptvorgang liegt im Papierkorb."},
      {std::nullopt, R"({"titel": "x", "eltern_id": )" + n(unten) + "}", 400,
       "Unterpunkte gehen höchstens drei Ebenen tief."},
      {std::nullopt, R"({"titel": "x", "intervall": {"anzahl": 0, )" + iv + "}}", 400,
       "Das Intervall muss mindestens 1 sein."},
      {std::nullopt,
       R"({"titel": "x", "intervall": {"anzahl": 1, "saisonpause": {"von_monat": 13, "bis_monat": 0}, )" + iv + "}}",
       400, "Monat 13 gibt es nicht."},
      {std::nullopt,
       R"({"titel": "x", "intervall": {"anzahl": 1, "saisonpause": {"von_monat": 3, "bis_monat": 0}, )" + iv + "}}",
       400, "Monat 0 gibt es nicht."},
      {std::nullopt,
       R"({"titel": "x", "intervall": {"anzahl": 1, "saisonpause": {"von_monat": 3, "bis_monat": 2}, )" + iv + "}}",
       400, "Die Saisonpause darf nicht das ganze Jahr umfassen."},
      {std::nullopt,
       R"({"titel": "x", "intervall": {"anzahl": 1, "saisonpause": {"von_monat": 1, "bis_monat": 12}, )" + iv + "}}",
       400, "Die Saisonpause darf nicht das ganze Jahr umfassen."},
      {999, R"({"titel": "x"})", 404, "Eintrag nicht gefunden."},
      {weg, R"({"titel": "x"})", 400,
       "Der Eintrag liegt im Papierkorb. Bitte zuerst wiederherstellen."},
      {einzeln, R"({"titel": "   "})", 400, "Bitte einen Titel eingeben."},
      {einzeln, R"({"eltern_id": )" + n(einzeln) + "}", 400,
       "Ein Eintrag kann nicht sein eigener Unterpunkt sein."},
      {oben, R"({"eltern_id": )" + n(unten) + "}", 400,
       "Ein Eintrag kann nicht unter seinem eigenen Unterpunkt stehen."},
      {frei, R"({"eltern_id": )" + n(mitte) + "}", 400,
       "Das geht nicht: Mit seinen eigenen Unterpunkten wären es mehr als drei Ebenen."},
      {einzeln, R"({"eltern_id": )" + n(unten) + "}", 400,
       "Unterpunkte gehen höchstens drei Ebenen tief."},
      {einzeln, R"({"eltern_id": 999})", 404, "Hauptvorgang nicht gefunden."},
      {weg_kind, R"({"titel": "neu"})", 400, "Der Hauptvorgang liegt im Papierkorb."},
      {weg_enkel, R"({"titel": "neu"})", 400, "Der Hauptvorgang liegt im Papierkorb."},
      {einzeln, R"({"eltern_id": )" + n(weg_kind) + "}", 400, "Der Hauptvorgang liegt im Papierkorb."},
      {wiederkehrend, R"({"faellig": null})", 400,
       "Ein Intervall braucht einen Fälligkeitstermin, ab dem es zählt."},
      {einzeln, R"({"kategorie_id": 999})", 404, "Kategorie nicht gefunden."},
      {einzeln, R"({"person_id": 999})", 404, "Person nicht gefunden."},
      {einzeln, R"({"intervall": {"anzahl": 1, )" + iv + "}}", 400,
       "Ein Intervall braucht einen Fälligkeitstermin, ab dem es zählt."},
  };
  // Before each call a snapshot of the whole database is taken, so any row written by a refused
  // call shows up as a difference.
  for (const Fall& f : faelle) {
    std::string vorher = kh_test::schnappschuss(db);
    // A case with an id changes that entry; one without creates a new entry.
    auto r = f.id ? eintrag_aendern(db, *f.id, form(f.json), heute)
                  : eintrag_anlegen(db, form(f.json), heute);
    ASSERT_FALSE(r.ok()) << f.json;
    EXPECT_EQ(kh_server::status_von(r.fehler()), f.status) << f.json;
    EXPECT_EQ(r.fehler().text(), f.text) << f.json;
    EXPECT_EQ(kh_test::schnappschuss(db), vorher) << f.json;
    // The call must also have ended any transaction it opened, or the next case would run inside
    // it.
    EXPECT_FALSE(db.in_transaktion()) << f.json;
  }
}

// ebene counts from 0 at the top: C under B under A is on level 2, and eltern_titel carries the
// direct parent's title.
TEST_F(SchreibenTest, EbenenUndUmhaengen) {
  int64_t a = anlegen(R"({"titel": "A"})");
  int64_t b = anlegen(R"({"titel": "B", "eltern_id": )" + n(a) + "}");
  Eintrag c = lies(anlegen(R"({"titel": "C", "eltern_id": )" + n(b) + "}"));
  EXPECT_EQ(c.ebene, 2);
  EXPECT_EQ(c.eltern_titel, "B");
  // A done parent is accepted.
  sql_binden(db, "UPDATE eintraege SET status = 'erledigt' WHERE id = ?1", a);
  // A done parent still counts as a parent, so D lands on level 1.
  EXPECT_EQ(lies(anlegen(R"({"titel": "D", "eltern_id": )" + n(a) + "}")).ebene, 1);
  // B with its sub-item moves to the top and then under another top-level entry.
  EXPECT_EQ(aendern(b, R"({"eltern_id": null})").ebene, 0);
  int64_t x = anlegen(R"({"titel": "X"})");
  EXPECT_EQ(aendern(b, R"({"eltern_id": )" + n(x) + "}").eltern_titel, "X");
  // After B moves under the top-level X, B is on level 1 again, so C, read anew, is back on level
  // 2.
  EXPECT_EQ(lies(c.id).ebene, 2);
}

TEST_F(SchreibenTest, VorfahrenUndHoeheHaltenBeiKreisenAn) {
  // kh_test::eintrag_sql writes rows directly, bypassing the checks, so the cycle a > b > a below
  // can exist at all.
  int64_t a = kh_test::eintrag_sql(db, {});
  int64_t b = kh_test::eintrag_sql(db, {});
  kh_test::NeuerEintrag nc;
  nc.eltern_id = b;
  nc.status = "geloescht";
  int64_t c = kh_test::eintrag_sql(db, nc);
  sql_binden(db, "UPDATE eintraege SET eltern_id = ?1 WHERE id = ?2", b, a);
  sql_binden(db, "UPDATE eintraege SET eltern_id = ?1 WHERE id = ?2", a, b);
  // The ancestor chain of a starts with a itself and ends when b's parent leads back to a, giving
  // exactly {a, b}.
  auto kette = vorfahren(db, a);
  ASSERT_TRUE(kette.ok());
  EXPECT_EQ(kette.wert(), (std::vector<int64_t>{a, b}));
  // c has no sub-items, so its height is 0.
  auto h = hoehe(db, c);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h.wert(), 0);
  h = hoehe(db, a);  // the cycle stops at 10 levels
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h.wert(), 10);
}

// absent keeps, null clears, a value sets: for each of the eight three-way keys.
TEST_F(SchreibenTest, DreiZustaendeDerLoeschbarenSchluessel) {
  // Two of each referenced row, so setting a key can switch to a value different from the base
  // one.
  int64_t kat = kh_test::kategorie_sql(db, "K1");
  int64_t kat2 = kh_test::kategorie_sql(db, "K2");
  int64_t per = kh_test::person_sql(db, "P1");
  int64_t per2 = kh_test::person_sql(db, "P2");
  int64_t eltern = anlegen(R"({"titel": "E1"})");
  int64_t eltern2 = anlegen(R"({"titel": "E2"})");
  // Base entry with every clearable key set, except the interval, which needs its own base in
  // mit_iv.
  const std::string basis =
      R"({"titel": "Basis", "eltern_id": )" + n(eltern) + R"(, "kategorie_id": )" + n(kat) +
      R"(, "person_id": )" + n(per) +
      R"(, "faellig": "2027-04-01", "link": "l1", "messwert": {"name": "m1"},
         "bestellung": {"status": "bestellt", "haendler": "h1"}})";
  const std::string mit_iv =
      R"({"titel": "Basis", "faellig": "2027-04-01", "intervall": {"anzahl": 2, "einheit": "tage", "berechnung": "ab_erledigung"}})";

  // lesen renders the key's stored value as text, with "null" for none; gespeichert is the value
  // after an unrelated change, geloescht after sending null, gesetzt after sending the new value.
  struct Fall {
    std::string schluessel;
    std::string wert;
    std::function<std::string(const Eintrag&)> lesen;
    std::string gespeichert, geloescht, gesetzt;
    bool intervall_basis = false;
  };
  // Renders an optional id as its number or as "null".
  auto opt_id = [](const std::optional<int64_t>& v) { return v ? n(*v) : "null"; };
  const std::vector<Fall> faelle = {
      {"eltern_id", n(eltern2), [&](const Eintrag& e) { return opt_id(e.eltern_id); }, n(eltern),
       "null", n(eltern2)},
      {"kategorie_id", n(kat2), [&](const Eintrag& e) { return opt_id(e.kategorie_id); }, n(kat),
       "null", n(kat2)},
      {"person_id", n(per2), [&](const Eintrag& e) { return opt_id(e.person_id); }, n(per), "null",
       n(per2)},
      {"faellig", R"("2027-05-02")",
       [](const Eintrag& e) { return e.faellig ? e.faellig->text() : "null"; }, "2027-04-01",
       "null", "2027-05-02"},
      {"link", R"(" l2 ")", [](const Eintrag& e) { return e.link.value_or("null"); }, "l1", "null",
       "l2"},
      {"messwert", R"({"name": "m2", "einheit": "kg"})",
       [](const Eintrag& e) { return e.messwert ? e.messwert->name + e.messwert->einheit : "null"; },
       "m1", "null", "m2kg"},
      {"bestellung", R"({"status": "versandt", "haendler": "h2"})",
       [](const Eintrag& e) { return e.bestellung ? e.bestellung->haendler : "null"; }, "h1",
       "null", "h2"},
      {"intervall", R"({"anzahl": 5, "einheit": "wochen", "berechnung": "ab_erledigung"})",
       [](const Eintrag& e) { return e.intervall ? n(e.intervall->anzahl) : "null"; }, "2", "null",
       "5", true},
  };
  // Each case uses two fresh entries: the first shows keeping, then clearing; the second is set
  // from the base value, not from a value already cleared.
  for (const Fall& f : faelle) {
    const std::string& b = f.intervall_basis ? mit_iv : basis;
    int64_t id = anlegen(b);
    EXPECT_EQ(f.lesen(aendern(id, R"({"titel": "anders"})")), f.gespeichert) << f.schluessel;
    EXPECT_EQ(f.lesen(aendern(id, "{\"" + f.schluessel + "\": null}")), f.geloescht)
        << f.schluessel;
    id = anlegen(b);
    // For link, " l2 " is stored trimmed as "l2"; for messwert, lesen joins name and unit, so "m1"
    // without a unit reads as "m1" and the new one as "m2kg".
    EXPECT_EQ(f.lesen(aendern(id, "{\"" + f.schluessel + "\": " + f.wert + "}")), f.gesetzt)
        << f.schluessel;
  }
  // Null on creation means none, like an absent key.
  Eintrag leer = lies(anlegen(
      R"({"titel": "x", "eltern_id": null, "kategorie_id": null, "person_id": null, "faellig": null,
          "link": null, "intervall": null, "messwert": null, "bestellung": null})"));
  // Any key left set would make the whole or-chain true.
  EXPECT_FALSE(leer.eltern_id || leer.kategorie_id || leer.person_id || leer.faellig ||
               leer.link || leer.intervall || leer.messwert || leer.bestellung);
}

TEST_F(SchreibenTest, EinfacheSchluesselBehaltenBeiNull) {
  int64_t id = anlegen(
      R"({"titel": "T", "beschreibung": "b", "stand": "s", "naechster_schritt": "n", "quelle": "q", "prioritaet": "hoch"})");
  // For these keys null is treated like an absent key, so every value stays.
  Eintrag e = aendern(id, R"({"titel": null, "beschreibung": null, "stand": null,
      "naechster_schritt": null, "quelle": null, "prioritaet": null})");
  EXPECT_EQ(e.titel, "T");
  EXPECT_EQ(e.beschreibung, "b");
  EXPECT_EQ(e.stand, "s");
  EXPECT_EQ(e.naechster_schritt, "n");
  EXPECT_EQ(e.quelle, "q");
  EXPECT_EQ(e.prioritaet, Prioritaet::Hoch);
  // On a change, a blank quelle keeps the old "q" instead of falling back to "manuell"; a blank
  // link clears the link; beschreibung is stored untrimmed.
  e = aendern(id, R"({"quelle": "  ", "link": "  ", "beschreibung": " x "})");
  EXPECT_EQ(e.quelle, "q");
  EXPECT_FALSE(e.link.has_value());
  EXPECT_EQ(e.beschreibung, " x ");
  // A blank measurement name stores no measurement.
  EXPECT_FALSE(aendern(id, R"({"messwert": {"name": "  "}})").messwert.has_value());
}

TEST_F(SchreibenTest, Ankerregel) {
  const std::string iv2 = R"("anzahl": 2, "einheit": "wochen", "berechnung": "fix_ab_faelligkeit")";
  // Every case gets a fresh entry due 2027-03-20 with a two-week fixed interval, anchor
  // 2027-01-01, paused, and a June to July season pause.
  auto neu = [&] {
    return anlegen(R"({"titel": "A", "faellig": "2027-03-20", "intervall": {)" + iv2 +
                   R"(, "anker": "2027-01-01", "pausiert": true, "saisonpause": {"von_monat": 6, "bis_monat": 7}}})");
  };
  struct Fall {
    const char* name;
    std::string json;
    std::string anker;
    bool pausiert;
  };
  // The anchor follows the due date whenever that date changes (2027-03-20 to 2027-03-27) and is
  // reset to the current due date when anzahl, einheit or berechnung change. It is kept only when
  // the date and all three stay the same, and an anchor that is sent wins. pausiert stays when no
  // interval object is sent; a sent object without pausiert turns it off.
  const std::vector<Fall> faelle = {
      {"ohne intervall, gleicher Termin", R"({"faellig": "2027-03-20"})", "2027-01-01", true},
      {"ohne intervall, neuer Termin", R"({"faellig": "2027-03-27"})", "2027-03-27", true},
      {"gleiches intervall ohne anker", R"({"intervall": {)" + iv2 + "}}", "2027-01-01", false},
      {"gleiches intervall, neuer Termin",
       R"({"faellig": "2027-03-27", "intervall": {)" + iv2 + "}}", "2027-03-27", false},
      {"anderes intervall",
       R"({"intervall": {"anzahl": 3, "einheit": "wochen", "berechnung": "fix_ab_faelligkeit"}})",
       "2027-03-20", false},
      {"anderer Modus",
       R"({"intervall": {"anzahl": 2, "einheit": "wochen", "berechnung": "ab_erledigung"}})",
       "2027-03-20", false},
      {"eigener anker",
       R"({"faellig": "2027-03-27", "intervall": {)" + iv2 + R"(, "anker": "2026-12-24", "pausiert": true}})",
       "2026-12-24", true},
  };
  for (const Fall& f : faelle) {
    Eintrag e = aendern(neu(), f.json);
    ASSERT_TRUE(e.intervall.has_value()) << f.name;
    EXPECT_EQ(e.intervall->anker ? e.intervall->anker->text() : "null", f.anker) << f.name;
    EXPECT_EQ(e.intervall->pausiert, f.pausiert) << f.name;
  }
  // Without "intervall" the season pause stays; an object without it drops it.
  Eintrag e = aendern(neu(), R"({"titel": "B"})");
  EXPECT_TRUE(e.intervall->saisonpause.has_value());
  // A sent interval object replaces the stored one whole, so leaving out the season pause removes
  // it.
  e = aendern(neu(), R"({"intervall": {)" + iv2 + "}}");
  EXPECT_FALSE(e.intervall->saisonpause.has_value());

  int64_t id = neu();
  e = aendern(id, R"({"intervall": null})");
  EXPECT_FALSE(e.intervall.has_value());
  // coalesce turns each NULL into 'N', so the expected "NNNNNN0" shows that clearing the interval
  // empties all six interval columns and sets iv_pausiert to 0.
  EXPECT_EQ(wert("SELECT coalesce(iv_anzahl, 'N') || coalesce(iv_einheit, 'N') || "
                 "coalesce(iv_berechnung, 'N') || coalesce(iv_anker, 'N') || "
                 "coalesce(iv_pause_von, 'N') || coalesce(iv_pause_bis, 'N') || iv_pausiert "
                 "FROM eintraege WHERE id = " + n(id)),
            "NNNNNN0");
}

TEST_F(SchreibenTest, PrioritaetWirdNachUntenWeitergegeben) {
  int64_t a = anlegen(R"({"titel": "A"})");
  int64_t kind = anlegen(R"({"titel": "K", "eltern_id": )" + n(a) + "}");
  int64_t enkel = anlegen(R"({"titel": "E", "eltern_id": )" + n(kind) + "}");
  int64_t fertig = anlegen(R"({"titel": "F", "eltern_id": )" + n(a) + "}");
  int64_t weg = anlegen(R"({"titel": "W", "eltern_id": )" + n(a) + "}");
  sql_binden(db, "UPDATE eintraege SET status = 'erledigt' WHERE id = ?1", fertig);
  sql_binden(db, "UPDATE eintraege SET status = 'geloescht' WHERE id = ?1", weg);
  // Marks every row as unchanged, so the checks below can tell which rows a change rewrote.
  sql("UPDATE eintraege SET geaendert = 'alt'");

  // Raising the parent's priority also rewrites its open sub-items at every depth, kind and enkel,
  // and updates their change stamps; the done and trashed ones keep normal.
  aendern(a, R"({"prioritaet": "hoch"})");
  EXPECT_EQ(lies(kind).prioritaet, Prioritaet::Hoch);
  EXPECT_EQ(lies(enkel).prioritaet, Prioritaet::Hoch);
  EXPECT_NE(lies(enkel).geaendert, "alt");
  EXPECT_EQ(lies(fertig).prioritaet, Prioritaet::Normal);
  EXPECT_EQ(lies(weg).prioritaet, Prioritaet::Normal);

  // Sending the priority the entry already has changes nothing below it.
  sql_binden(db, "UPDATE eintraege SET prioritaet = 'normal', geaendert = 'alt' WHERE id = ?1",
             kind);
  // a is already hoch, so nothing is pushed down even though the title changes, and kind keeps
  // both normal and its marker.
  aendern(a, R"({"prioritaet": "hoch", "titel": "A2"})");
  EXPECT_EQ(lies(kind).prioritaet, Prioritaet::Normal);
  EXPECT_EQ(lies(kind).geaendert, "alt");
}

TEST_F(SchreibenTest, BestellungFortschreiben) {
  // The verlauf sent by the client is not stored: the history starts with one step, the sent
  // status with heute as its date, and haendler is trimmed.
  int64_t id = anlegen(
      R"({"titel": "Bohrer", "bestellung": {"status": "bestellt", "haendler": "  Baumarkt ",
          "verlauf": [{"status": "retour", "datum": "2020-01-01"}]}})");
  Eintrag e = lies(id);
  ASSERT_TRUE(e.bestellung.has_value());
  EXPECT_EQ(e.bestellung->haendler, "Baumarkt");
  EXPECT_EQ(e.bestellung->verlauf, (std::vector<BestellSchritt>{{BestellStatus::Bestellt, heute}}));

  // The change is made with a later date as its today, which becomes the date of the new step.
  kh_core::Datum spaeter = datum("2027-03-31");
  auto r = eintrag_aendern(db, id, form(R"({"bestellung": {"status": "zugestellt", "haendler": "Baumarkt"}})"),
                           spaeter);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->bestellung->verlauf.size(), 2u);
  EXPECT_EQ(r->bestellung->verlauf.back(), (BestellSchritt{BestellStatus::Zugestellt, spaeter}));
  // The move to zugestellt on 2027-03-31 fills in the return deadline 14 days later (2027-04-14)
  // and the warranty end two years later (2029-03-31).
  EXPECT_EQ(r->bestellung->rueckgabe_bis, datum("2027-04-14"));
  EXPECT_EQ(r->bestellung->garantie_bis, datum("2029-03-31"));

  // "zugestellt" again: no second step, no dates filled in.
  e = aendern(id, R"({"bestellung": {"status": "zugestellt"}})");
  // The status did not change, so no step is added; the two dates are empty because the sent
  // object has none and nothing fills them in without a change of status.
  EXPECT_EQ(e.bestellung->verlauf.size(), 2u);
  EXPECT_FALSE(e.bestellung->rueckgabe_bis.has_value());
  EXPECT_FALSE(e.bestellung->garantie_bis.has_value());
  // Absent leaves the column alone; null clears it.
  EXPECT_TRUE(aendern(id, R"({"titel": "Bohrer 2"})").bestellung.has_value());
  EXPECT_FALSE(aendern(id, R"({"bestellung": null})").bestellung.has_value());
  // Clearing leaves SQL NULL in the column, not an empty value.
  EXPECT_EQ(wert("SELECT coalesce(bestellung, 'NULL') FROM eintraege WHERE id = " + n(id)), "NULL");
}

// Calls the merge directly: previous order, the sent order and the day of the change.
TEST(BestellungFortschreiben, MonatsendeUndVorhandeneDaten) {
  Bestellung neu;
  neu.status = BestellStatus::Zugestellt;
  neu.sendung = " 123 ";
  // Two years after 2028-02-29 has no 29th of February, so the warranty ends on the last day of
  // that month, 2030-02-28; 14 days after the same day gives 2028-03-14; the tracking number is
  // trimmed.
  auto b = bestellung_fortschreiben(std::nullopt, neu, datum("2028-02-29"));
  EXPECT_EQ(b.garantie_bis, datum("2030-02-28"));
  EXPECT_EQ(b.rueckgabe_bis, datum("2028-03-14"));
  EXPECT_EQ(b.sendung, "123");

  Bestellung alt;
  alt.status = BestellStatus::Versandt;
  alt.verlauf = {{BestellStatus::Bestellt, datum("2028-01-01")},
                 {BestellStatus::Versandt, datum("2028-01-05")}};
  neu.garantie_bis = datum("2031-01-01");
  // From versandt to zugestellt the history gains a third step; a warranty end sent with the order
  // is kept, while the return deadline is computed, 2028-01-31 plus 14 days giving 2028-02-14.
  b = bestellung_fortschreiben(alt, neu, datum("2028-01-31"));
  EXPECT_EQ(b.verlauf.size(), 3u);
  EXPECT_EQ(b.garantie_bis, datum("2031-01-01"));
  EXPECT_EQ(b.rueckgabe_bis, datum("2028-02-14"));
}

TEST(EintragEingabeLeser, DreiZustaendeUndStrenge) {
  // Clearable keys are optional-of-optional: null gives an outer value holding none, a value gives
  // both, an absent key gives no outer value. titel is plain, so null reads as absent, and the
  // unknown key "fremd" is skipped without error.
  EintragEingabe e = form(R"({"faellig": null, "link": "x", "titel": null, "fremd": [1, 2]})");
  EXPECT_TRUE(e.faellig.has_value() && !e.faellig->has_value());
  EXPECT_EQ(e.link, std::optional<std::optional<std::string>>("x"));
  EXPECT_FALSE(e.titel.has_value());
  EXPECT_FALSE(e.eltern_id.has_value());
  // The array form maps values by position: index 0 is titel, index 4 eltern_id and index 7
  // prioritaet.
  EintragEingabe feld = form(
      R"(["T", null, null, null, 5, null, null, "hoch", "2027-01-02", null, null, null, null, null])");
  EXPECT_EQ(feld.titel, "T");
  EXPECT_EQ(feld.eltern_id, std::optional<std::optional<int64_t>>(5));
  EXPECT_EQ(feld.prioritaet, Prioritaet::Hoch);
  // Each of these must be refused: a repeated key, an upper-case enum, a date without zero
  // padding, an id sent as text, a negative anzahl, an order without a status, and an array with
  // too few values.
  for (const char* falsch :
       {R"({"titel": "a", "titel": "b"})", R"({"prioritaet": "HOCH"})", R"({"faellig": "2027-2-1"})",
        R"({"eltern_id": "5"})", R"({"intervall": {"anzahl": -1, "einheit": "tage", "berechnung": "ab_erledigung"}})",
        R"({"bestellung": {"haendler": "x"}})", R"(["T"])"}) {
    EXPECT_FALSE(kh_core::json::koerper_lesen<EintragEingabe>(falsch).ok()) << falsch;
  }
}

// mess_sql gives the two column values for a measurement.
TEST(MessSql, NameUndEinheit) {
  using P = std::pair<std::optional<std::string>, std::optional<std::string>>;
  EXPECT_EQ(mess_sql(std::nullopt), P{});
  // A blank name stores nothing, not even a unit that was given.
  EXPECT_EQ(mess_sql(Messwert{" \t", "kg"}), P{});
  // The name is trimmed; an empty unit stays an empty string, not NULL, while a unit that is sent
  // is trimmed.
  EXPECT_EQ(mess_sql(Messwert{" Gewicht ", ""}), (P{"Gewicht", ""}));
  EXPECT_EQ(mess_sql(Messwert{"Puls", " /min "}), (P{"Puls", "/min"}));
}

TEST_F(SchreibenTest, TerminaenderungLoestNeudatierungAus) {
  // The sub-item is set directly to one week before the parent's date, with its offset of -1
  // weeks.
  int64_t eltern = anlegen(R"({"titel": "Reise", "faellig": "2027-05-10"})");
  int64_t kind = anlegen(R"({"titel": "Pass", "eltern_id": )" + n(eltern) + "}");
  sql_binden(db, "UPDATE eintraege SET faellig = '2027-05-03', abstand_anzahl = -1, "
                 "abstand_einheit = 'wochen', geaendert = 'alt' WHERE id = ?1", kind);
  // The same due date sent again does not count as a change, so the sub-item keeps its marker.
  aendern(eltern, R"({"faellig": "2027-05-10", "titel": "Reise!"})");
  EXPECT_EQ(lies(kind).geaendert, "alt");
  aendern(eltern, R"({"faellig": "2027-06-10"})");
  // Moving the parent to 2027-06-10 moves the sub-item by its offset, to one week earlier.
  EXPECT_EQ(lies(kind).faellig, datum("2027-06-03"));
  aendern(eltern, R"({"faellig": null})");
  // Clearing the parent's date leaves the sub-item's date as it was.
  EXPECT_EQ(lies(kind).faellig, datum("2027-06-03"));
  // Changing the sub-item's own date recomputes its offset.
  aendern(eltern, R"({"faellig": "2027-06-10"})");
  Eintrag k = aendern(kind, R"({"faellig": "2027-06-24"})");
  // 2027-06-24 is two weeks after the parent's 2027-06-10, so the stored offset becomes +2 weeks.
  EXPECT_EQ(k.abstand, (kh_server::store::Abstand{2, kh_server::store::AbstandEinheit::Wochen}));
}

// A failure after the first write undoes the call's writes, also inside a caller's transaction.
TEST_F(SchreibenTest, SpaeterFehlerNimmtAlleSchreibvorgaengeZurueck) {
  int64_t id = anlegen(R"({"titel": "Vorher"})");
  // The temporary trigger aborts any UPDATE of the bestellung column; the title is written before
  // that column, so the abort comes after a first write.
  sql("CREATE TEMP TRIGGER sperre BEFORE UPDATE OF bestellung ON eintraege "
      "BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
  std::string vorher = kh_test::schnappschuss(db);
  auto r = eintrag_aendern(db, id, form(R"({"titel": "Nachher", "bestellung": {"status": "bestellt"}})"),
                           heute);
  ASSERT_FALSE(r.ok());
  // The trigger's abort comes back as a 500, and the snapshot shows the new title was taken back
  // too.
  EXPECT_EQ(kh_server::status_von(r.fehler()), 500u);
  EXPECT_EQ(kh_test::schnappschuss(db), vorher);
  EXPECT_FALSE(db.in_transaktion());

  // The caller's own transaction stays open after the failed call, and the entry created in it
  // before survives the COMMIT.
  sql("BEGIN");
  int64_t drin = anlegen(R"({"titel": "im Auftrag"})");
  auto r2 = eintrag_anlegen(db, form(R"({"titel": "x", "bestellung": {"status": "bestellt"}})"), heute);
  ASSERT_FALSE(r2.ok());
  EXPECT_TRUE(db.in_transaktion());
  sql("COMMIT");
  EXPECT_EQ(lies(drin).titel, "im Auftrag");
  // The failed creation has not left its row behind inside the caller's transaction.
  EXPECT_EQ(wert("SELECT count(*) FROM eintraege WHERE titel = 'x'"), "0");
}

}  // namespace
