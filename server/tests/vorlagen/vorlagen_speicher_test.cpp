// Template records, their JSON forms and readers, and the storage of templates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gemeinsam/json.h"
#include "test_hilfe.h"
#include "vorlagen_mitgeliefert.h"
#include "vorlagen/vorlagen.h"

namespace {

using kh_core::prioritaet::Prioritaet;
using kh_server::store::Fehler;
using kh_server::store::Abstand;
using kh_server::store::AbstandEinheit;
using kh_server::vorlagen::VorlageEingabe;
using kh_server::vorlagen::VorlagePunkt;
namespace vl = kh_server::vorlagen;

// Lists every template through vorlagen and serializes each with als_json into one JSON array, so
// a test can compare the whole list as a single string. On a failed read it returns the error text
// after "Fehler: ", which makes the comparison fail and show the message. With no rows the array
// stays empty and dumps as "[]".
std::string liste_json(kh_server::db::Verbindung& db) {
  auto r = vl::vorlagen(db);
  if (!r) return "Fehler: " + r.fehler().text();
  kh_core::json::Wert feld = kh_core::json::Wert::array();
  for (const auto& t : r.wert()) feld.push_back(vl::als_json(t));
  return feld.dump();
}

// Each test starts from a database that already holds the six shipped templates, as the counts of
// 6 and the full list comparison rely on; db, wert and sql come from DatenbankTest.
class VorlagenSpeicher : public kh_test::DatenbankTest {
 protected:
  // Sets only name and points and leaves description, category and priority at their defaults, so
  // a change built from it shows that omitted fields are reset.
  VorlageEingabe eingabe(std::string name, std::vector<VorlagePunkt> punkte = {}) {
    VorlageEingabe e;
    e.name = std::move(name);
    e.punkte = std::move(punkte);
    return e;
  }
  // Records a failed creation as a non-fatal failure with its error text and returns 0 in that
  // case, so callers can check the id with EXPECT_NE against 0.
  int64_t anlegen(VorlageEingabe e) {
    auto r = vl::vorlage_anlegen(db, e);
    EXPECT_TRUE(r.ok()) << (r ? "" : r.fehler().text());
    return r ? r->id : 0;
  }
  std::string zahl(const std::string& abfrage) { return wert(abfrage); }
};

// The list must match the hand-written JSON byte for byte, and exactly six rows must carry the
// fixed creation value and the shipped flag that the migration writes.
TEST_F(VorlagenSpeicher, MitgelieferteVorlagenGenauWieAusgeliefert) {
  EXPECT_EQ(liste_json(db), kh_test::mitgelieferte_json());
  EXPECT_EQ(wert("SELECT count(*) FROM vorlagen WHERE erstellt = '2026-11-30' AND mitgeliefert = 1"),
            "6");
}

// Removing every template leaves an empty array rather than an error.
TEST_F(VorlagenSpeicher, LeereTabelleGibtLeereListe) {
  sql("DELETE FROM vorlagen");
  EXPECT_EQ(liste_json(db), "[]");
}

// Name, description and point titles are trimmed, tabs included, and a point whose title is blank
// after trimming is dropped. Omitted fields come back as null category, "normal" priority and
// mitgeliefert false; a negative count such as -2 weeks is kept as given.
TEST_F(VorlagenSpeicher, AnlegenSpeichertGetrimmtUndUeberspringtLeereTitel) {
  auto e = eingabe("  Hausputz \t", {{"  Fenster  ", Abstand{-2, AbstandEinheit::Wochen}},
                                     {"   ", Abstand{1, AbstandEinheit::Tage}},
                                     {"Boden", std::nullopt}});
  e.beschreibung = "  Termin = Besuch  ";
  auto r = vl::vorlage_anlegen(db, e);
  ASSERT_TRUE(r.ok()) << r.fehler().text();
  EXPECT_EQ(vl::als_json(*r).dump(),
            "{\"id\":" + std::to_string(r->id) +
                ",\"name\":\"Hausputz\",\"beschreibung\":\"Termin = Besuch\",\"mitgeliefert\":false,"
                "\"kategorie_id\":null,\"prioritaet\":\"normal\",\"punkte\":["
                "{\"titel\":\"Fenster\",\"abstand\":{\"anzahl\":-2,\"einheit\":\"wochen\"}},"
                "{\"titel\":\"Boden\",\"abstand\":null}]}");
  // The blank point used up position 1.
  EXPECT_EQ(wert("SELECT group_concat(pos || ':' || titel, ',') FROM (SELECT pos, titel FROM "
                 "vorlage_punkte WHERE vorlage_id = " + std::to_string(r->id) + " ORDER BY pos)"),
            "0:Fenster,2:Boden");
  // Created now, as RFC 3339 local time with offset; never part of the JSON form.
  const std::string erstellt = wert("SELECT erstellt FROM vorlagen WHERE id = " + std::to_string(r->id));
  // Ten date characters, the 'T', eight time characters and a six-character offset such as
  // "+01:00" add up to 25, so a shorter value cannot hold a time and an offset.
  EXPECT_TRUE(erstellt.size() >= 25 && erstellt[10] == 'T') << erstellt;
  // Here the uid is "vorlage:" followed by the trimmed name in lower case.
  EXPECT_EQ(wert("SELECT uid FROM vorlagen WHERE id = " + std::to_string(r->id)), "vorlage:hausputz");
}

// Category 1 exists in the test database. Afterwards its row is removed behind the store's back to
// show that reading still succeeds and reports the link as absent.
TEST_F(VorlagenSpeicher, AnlegenMitKategorieUndPrioritaet) {
  auto e = eingabe("Dach");
  e.kategorie_id = 1;
  e.prioritaet = Prioritaet::Hoch;
  auto r = vl::vorlage_anlegen(db, e);
  ASSERT_TRUE(r.ok()) << r.fehler().text();
  EXPECT_EQ(r->kategorie_id, std::optional<int64_t>(1));
  EXPECT_EQ(r->prioritaet, Prioritaet::Hoch);
  // Deleting the category leaves the template without one.
  sql("DELETE FROM kategorien WHERE id = 1");
  auto t = vl::vorlage(db, r->id);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->kategorie_id, std::nullopt);
}

// Each refused creation must leave the count at 6, store no point titled "Punkt" and leave no
// transaction open, so a refusal writes nothing. Trimming also removes the no-break space U+00A0,
// and the duplicate check compares trimmed names with ASCII case ignored while the message quotes
// the trimmed input. An unknown category is reported by the database as a Datenbank error.
TEST_F(VorlagenSpeicher, AnlegenAbweisungenSchreibenNichts) {
  struct Fall {
    const char* name;
    std::string eingabe_name;
    std::optional<int64_t> kategorie;
    Fehler::Art art;
    std::string text;
  };
  const std::vector<Fall> faelle = {
      {"leer", "", std::nullopt, Fehler::Art::Ungueltig, "Bitte einen Namen für die Vorlage eingeben."},
      {"nur Leerraum", " \t\u00a0", std::nullopt, Fehler::Art::Ungueltig,
       "Bitte einen Namen für die Vorlage eingeben."},
      {"gleicher Name", "Umzug", std::nullopt, Fehler::Art::Ungueltig, "Eine Vorlage „Umzug“ gibt es schon."},
      {"anderer ASCII-Fall, getrimmt", "  uMZUG ", std::nullopt, Fehler::Art::Ungueltig,
       "Eine Vorlage „uMZUG“ gibt es schon."},
      {"unbekannte Kategorie", "Neu", 99, Fehler::Art::Datenbank, ""},
  };
  for (const Fall& f : faelle) {
    auto e = eingabe(f.eingabe_name, {{"Punkt", std::nullopt}});
    e.kategorie_id = f.kategorie;
    auto r = vl::vorlage_anlegen(db, e);
    ASSERT_FALSE(r.ok()) << f.name;
    EXPECT_EQ(r.fehler().art(), f.art) << f.name;
    // An empty expected text means the message comes from the database and is not compared.
    if (!f.text.empty()) {
      EXPECT_EQ(r.fehler().text(), f.text) << f.name;
    }
    EXPECT_EQ(wert("SELECT count(*) FROM vorlagen"), "6") << f.name;
    EXPECT_EQ(wert("SELECT count(*) FROM vorlage_punkte WHERE titel = 'Punkt'"), "0") << f.name;
  }
  EXPECT_FALSE(db.in_transaktion());
}

TEST_F(VorlagenSpeicher, NichtAsciiGrossKleinZaehltAlsAndererName) {
  // SQLite's NOCASE folds ASCII letters only.
  EXPECT_NE(anlegen(eingabe("Ölwechsel")), 0);
  // Both creations must succeed, because Ö and ö differ for the name check.
  EXPECT_NE(anlegen(eingabe("ölwechsel")), 0);
}

// A change replaces the template as a whole: every field not given falls back to its default and
// all stored points are removed.
TEST_F(VorlagenSpeicher, AendernErsetztDieGanzeVorlage) {
  auto e = eingabe("Dach", {{"Ziegel", Abstand{1, AbstandEinheit::Monate}}});
  e.beschreibung = "alt";
  e.kategorie_id = 1;
  e.prioritaet = Prioritaet::Hoch;
  const int64_t id = anlegen(e);

  // Same name in other case; no description, category, priority or points given.
  auto r = vl::vorlage_aendern(db, id, eingabe(" dACH "));
  // Renaming to its own name in other case and with padding is allowed, because the duplicate
  // check does not count the template being changed.
  ASSERT_TRUE(r.ok()) << r.fehler().text();
  EXPECT_EQ(r->name, "dACH");
  EXPECT_EQ(r->beschreibung, "");
  EXPECT_EQ(r->kategorie_id, std::nullopt);
  EXPECT_EQ(r->prioritaet, Prioritaet::Normal);
  EXPECT_TRUE(r->punkte.empty());
  EXPECT_EQ(wert("SELECT count(*) FROM vorlage_punkte WHERE vorlage_id = " + std::to_string(id)), "0");
}

// Template 2 is the shipped "Umzug". A change keeps its shipped flag and creation value while
// replacing name and points.
TEST_F(VorlagenSpeicher, AendernBehaeltMitgeliefertUndErstellt) {
  auto r = vl::vorlage_aendern(db, 2, eingabe("Umzug", {{"Nur noch das", std::nullopt}}));
  ASSERT_TRUE(r.ok()) << r.fehler().text();
  EXPECT_TRUE(r->mitgeliefert);
  EXPECT_EQ(wert("SELECT erstellt FROM vorlagen WHERE id = 2"), "2026-11-30");
  EXPECT_EQ(r->punkte, (std::vector<VorlagePunkt>{{"Nur noch das", std::nullopt}}));
}

// Each case must fail with its exact kind and message and leave the whole list unchanged. With id
// 999 and an empty name the result is still NichtGefunden, which shows the id is looked up first.
// " umzug " is trimmed and then matches the shipped "Umzug" with ASCII case ignored.
TEST_F(VorlagenSpeicher, AendernAbweisungen) {
  struct Fall {
    const char* name;
    int64_t id;
    std::string neuer_name;
    Fehler::Art art;
    std::string text;
  };
  const std::vector<Fall> faelle = {
      // The unknown id is reported before the body is looked at.
      {"unbekannte id", 999, "", Fehler::Art::NichtGefunden, "Vorlage nicht gefunden."},
      {"leerer Name", 1, "  ", Fehler::Art::Ungueltig, "Bitte einen Namen für die Vorlage eingeben."},
      {"Name einer anderen", 1, " umzug ", Fehler::Art::Ungueltig, "Eine Vorlage „umzug“ gibt es schon."},
  };
  const std::string vorher = liste_json(db);
  for (const Fall& f : faelle) {
    auto r = vl::vorlage_aendern(db, f.id, eingabe(f.neuer_name, {{"Neu", std::nullopt}}));
    ASSERT_FALSE(r.ok()) << f.name;
    EXPECT_EQ(r.fehler().art(), f.art) << f.name;
    EXPECT_EQ(r.fehler().text(), f.text) << f.name;
  }
  // The refused changes left every template and its points as they were.
  EXPECT_EQ(liste_json(db), vorher);
  EXPECT_FALSE(db.in_transaktion());
}

// The missing category 42 is refused by the database only after the change has started writing;
// the unchanged list shows that none of that partial write remains.
TEST_F(VorlagenSpeicher, AendernMitUnbekannterKategorieIstDatenbankfehlerOhneFolgen) {
  auto e = eingabe("Urlaubsreise", {{"Neu", std::nullopt}});
  e.kategorie_id = 42;
  const std::string vorher = liste_json(db);
  auto r = vl::vorlage_aendern(db, 1, e);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fehler().art(), Fehler::Art::Datenbank);
  EXPECT_EQ(liste_json(db), vorher);
}

// Deleting template 1 removes its points and records its uid in sync_geloescht. A second delete
// and a later read both report "not found", and the count drops from 6 to 5.
TEST_F(VorlagenSpeicher, LoeschenNimmtPunkteMitUndBleibtWeg) {
  ASSERT_TRUE(vl::vorlage_loeschen(db, 1).ok());
  EXPECT_EQ(wert("SELECT count(*) FROM vorlage_punkte WHERE vorlage_id = 1"), "0");
  EXPECT_EQ(wert("SELECT count(*) FROM sync_geloescht WHERE uid = 'vorlage:urlaubsreise'"), "1");
  auto zweites = vl::vorlage_loeschen(db, 1);
  ASSERT_FALSE(zweites.ok());
  EXPECT_EQ(zweites.fehler().text(), "Vorlage nicht gefunden.");
  auto t = vl::vorlage(db, 1);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.fehler().art(), Fehler::Art::NichtGefunden);
  EXPECT_EQ(wert("SELECT count(*) FROM vorlagen"), "5");
}

// Rows are written directly to test how the reader handles stored values. A unit must match a
// known lower-case name exactly, so "Tage" and "tage " give no distance, and so does a NULL count
// or unit. Two points sharing position 4 are both returned.
TEST_F(VorlagenSpeicher, GespeicherteAbstaendeLesen) {
  sql("DELETE FROM vorlagen");
  sql("INSERT INTO vorlagen(id, name, erstellt, prioritaet) VALUES(10, 'X', 'x', 'HOCH')");
  sql("INSERT INTO vorlage_punkte(vorlage_id, pos, titel, abstand_anzahl, abstand_einheit) VALUES"
      "(10, 0, 'gross', 5, 'Tage'), (10, 1, 'ohne Zahl', NULL, 'tage'), (10, 2, 'ohne Einheit', 3, NULL),"
      "(10, 3, 'Leerzeichen', 3, 'tage '), (10, 4, 'gut', -4, 'monate'), (10, 4, 'gleiche pos', 0, 'tage')");
  auto t = vl::vorlage(db, 10);
  ASSERT_TRUE(t.ok()) << t.fehler().text();
  EXPECT_EQ(t->prioritaet, Prioritaet::Normal);  // only exactly "hoch" is high
  // The creation value 'x' does not stop the read, and the reader does not correct any unit text.
  const std::vector<VorlagePunkt> erwartet = {
      {"gross", std::nullopt},
      {"ohne Zahl", std::nullopt},
      {"ohne Einheit", std::nullopt},
      {"Leerzeichen", std::nullopt},
      {"gut", Abstand{-4, AbstandEinheit::Monate}},
      {"gleiche pos", Abstand{0, AbstandEinheit::Tage}},
  };
  EXPECT_EQ(t->punkte, erwartet);
}

// A stored value the reader refuses (from an older version, or edited by hand) never takes down
// the list: that value reads as absent and every template is still served.
TEST_F(VorlagenSpeicher, UnlesbareGespeicherteWerteWerdenAlsLeerGelesen) {
  // sql is run on a fresh database with the shipped templates, and erwartet must appear somewhere
  // in the resulting list.
  struct Fall {
    const char* name;
    const char* sql;
    const char* erwartet;  // part of the template's JSON form
  };
  // Point 0 of template 3, "Neues Auto", read without its distance.
  const char* ohne_abstand = R"({"titel":"Versicherung abschließen","abstand":null})";
  // A count that is not a whole number or lies outside 32 bits gives a null distance. A blob title
  // or description reads as an empty string, and a text value for the shipped flag reads as false.
  const std::vector<Fall> faelle = {
      {"Abstand kein Zahl", "UPDATE vorlage_punkte SET abstand_anzahl = 'x' WHERE vorlage_id = 3 AND pos = 0",
       ohne_abstand},
      {"Abstand über 32 Bit", "UPDATE vorlage_punkte SET abstand_anzahl = 3000000000 WHERE vorlage_id = 3 AND pos = 0",
       ohne_abstand},
      {"Abstand unter 32 Bit", "UPDATE vorlage_punkte SET abstand_anzahl = -3000000000 WHERE vorlage_id = 3 AND pos = 0",
       ohne_abstand},
      {"Abstand als Kommazahl", "UPDATE vorlage_punkte SET abstand_anzahl = 1.5 WHERE vorlage_id = 3 AND pos = 0",
       ohne_abstand},
      {"Titel als Blob", "UPDATE vorlage_punkte SET titel = x'41' WHERE vorlage_id = 3 AND pos = 0",
       R"({"titel":"","abstand":{"anzahl":-2,"einheit":"wochen"}})"},
      {"mitgeliefert als Text", "UPDATE vorlagen SET mitgeliefert = 'x' WHERE id = 3",
       R"("name":"Neues Auto","beschreibung":"Termin = Übergabe","mitgeliefert":false)"},
      {"Beschreibung als Blob", "UPDATE vorlagen SET beschreibung = x'41' WHERE id = 3",
       R"("name":"Neues Auto","beschreibung":"","mitgeliefert":true)"},
  };
  // Each case gets its own temporary database, so one change never carries into the next. The list
  // must still contain the untouched "Urlaubsreise", and template 3 must still be readable alone.
  for (const auto& f : faelle) {
    kh_test::TempOrdner o;
    auto v = kh_test::neue_datenbank(o / "f.db");
    ASSERT_TRUE(v.ausfuehren(f.sql)) << f.name;
    const std::string liste = liste_json(v);
    EXPECT_NE(liste.find(f.erwartet), std::string::npos) << f.name << ": " << liste;
    EXPECT_NE(liste.find("\"name\":\"Urlaubsreise\""), std::string::npos) << f.name;
    auto eine = vl::vorlage(v, 3);
    EXPECT_TRUE(eine) << f.name << ": " << (eine ? "" : eine.fehler().text());
  }
}

// ---- readers ----

struct LeseFall {
  // Test name, request body, and the text expected in the error message, which for nested fields
  // is a path such as punkte[0].abstand.einheit.
  const char* name;
  const char* json;
  const char* fehler;  // nullptr: accepted
};

class VorlageEingabeLesen : public ::testing::TestWithParam<LeseFall> {};

// Accepted bodies must parse; refused ones must fail with kind Form and a message containing the
// expected text.
TEST_P(VorlageEingabeLesen, Fall) {
  const LeseFall& f = GetParam();
  auto r = kh_core::json::koerper_lesen<VorlageEingabe>(f.json);
  if (!f.fehler) {
    EXPECT_TRUE(r.ok()) << r.fehler().text;
  } else {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fehler().art, kh_core::json::KoerperFehler::Art::Form);
    EXPECT_NE(r.fehler().text.find(f.fehler), std::string::npos) << r.fehler().text;
  }
}

// Only name is required and unknown fields are ignored. Null is accepted for kategorie_id and
// prioritaet but not for punkte. The array form takes the fields by position, with a point written
// as [titel,[anzahl,einheit]]. Priority names are case-sensitive, and "jahre" is not a unit.
// 2147483648 is one more than the largest 32-bit signed value, so the count is refused. The lambda
// turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Faelle, VorlageEingabeLesen,
    ::testing::Values(
        LeseFall{"nur_name", R"({"name":"A"})", nullptr},
        LeseFall{"alles", R"({"name":"A","beschreibung":"b","kategorie_id":3,"prioritaet":"hoch",
                 "punkte":[{"titel":"x","abstand":{"anzahl":-2,"einheit":"wochen"}},{"titel":"y"},
                 {"titel":"z","abstand":null}],"unbekannt":[1,2]})",
                 nullptr},
        LeseFall{"nullwerte", R"({"name":"A","kategorie_id":null,"prioritaet":null})", nullptr},
        LeseFall{"als_feld", R"(["A","b",null,"normal",[["x",[1,"tage"]]]])", nullptr},
        LeseFall{"name_fehlt", R"({"beschreibung":"b"})", "missing field `name`"},
        LeseFall{"name_doppelt", R"({"name":"A","name":"B"})", "duplicate field `name`"},
        LeseFall{"prioritaet_gross", R"({"name":"A","prioritaet":"Hoch"})", "prioritaet"},
        LeseFall{"titel_fehlt", R"({"name":"A","punkte":[{"abstand":null}]})",
                 "missing field `titel`"},
        LeseFall{"einheit_fehlt", R"({"name":"A","punkte":[{"titel":"x","abstand":{"anzahl":1}}]})",
                 "missing field `einheit`"},
        LeseFall{"einheit_jahre",
                 R"({"name":"A","punkte":[{"titel":"x","abstand":{"anzahl":1,"einheit":"jahre"}}]})",
                 "punkte[0].abstand.einheit"},
        LeseFall{"anzahl_zu_gross",
                 R"({"name":"A","punkte":[{"titel":"x","abstand":{"anzahl":2147483648,"einheit":"tage"}}]})",
                 "punkte[0].abstand.anzahl"},
        LeseFall{"punkte_null", R"({"name":"A","punkte":null})", "punkte"},
        LeseFall{"kategorie_text", R"({"name":"A","kategorie_id":"3"})", "kategorie_id"}),
    [](const auto& info) { return std::string(info.param.name); });

// The reader keeps the padding in " A ", and a missing priority stays nullopt rather than
// "normal"; trimming and the default are applied only on storing, as the creation tests show.
TEST(VorlageEingabeLesenWerte, FelderKommenAn) {
  auto r = kh_core::json::koerper_lesen<VorlageEingabe>(
      R"({"name":" A ","punkte":[{"titel":"x","abstand":{"anzahl":-2,"einheit":"wochen"}},{"titel":"y"}]})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->name, " A ");
  EXPECT_EQ(r->beschreibung, "");
  EXPECT_EQ(r->kategorie_id, std::nullopt);
  EXPECT_EQ(r->prioritaet, std::nullopt);
  EXPECT_EQ(r->punkte, (std::vector<VorlagePunkt>{{"x", Abstand{-2, AbstandEinheit::Wochen}},
                                                  {"y", std::nullopt}}));
}

}  // namespace
