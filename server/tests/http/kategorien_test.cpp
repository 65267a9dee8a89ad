// Categories and people: creating, changing, ordering, the name rules and the JSON forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schnappschuss.h"
#include "store/kategorien.h"
#include "store/personen.h"
#include "http/http.h"
#include "test_hilfe.h"

namespace {

using namespace kh_server::store;

// Reads the body with the strict JSON reader and throws with the input and the message attached,
// so a wrong fixture string fails the test visibly.
template <class T>
T lesen(const std::string& json) {
  auto r = kh_core::json::koerper_lesen<T>(json);
  if (!r) throw std::runtime_error(json + ": " + r.fehler().text);
  return std::move(r).wert();
}

class KategorienTest : public kh_test::DatenbankTest {
 protected:
  // Throws rather than returning an error, so a test can use the created category directly.
  Kategorie anlegen(const std::string& json) {
    auto r = kategorie_anlegen(db, lesen<KategorieEingabe>(json));
    if (!r) throw std::runtime_error(json + ": " + r.fehler().text());
    return std::move(r).wert();
  }
  // Names in the order kategorien returns them; the ordering tests depend on that order.
  std::vector<std::string> namen() {
    auto l = kategorien(db);
    if (!l) throw std::runtime_error(l.fehler().text());
    std::vector<std::string> aus;
    for (const Kategorie& k : l.wert()) aus.push_back(k.name);
    return aus;
  }
};

// Surrounding blanks are trimmed. With no sortierung the category goes to 8, and tageslimit 0 is
// stored as absent. The uid is "kat:" plus the lowercased name, and JSON output lists every field,
// with null for absent ones.
TEST_F(KategorienTest, AnlegenGehtAnsEndeMitGetrimmtemNamen) {
  Kategorie k = anlegen(R"({"name": "  Keller  ", "farbe": "#ff0000", "tageslimit": 0})");
  EXPECT_EQ(k.name, "Keller");
  EXPECT_EQ(k.sortierung, 8);  // after the seven seeded ones
  EXPECT_EQ(k.farbe, "#ff0000");
  EXPECT_FALSE(k.tageslimit.has_value());
  EXPECT_EQ(wert("SELECT uid FROM kategorien WHERE id = " + std::to_string(k.id)), "kat:keller");
  // An explicit sortierung, even a negative one, is kept, so "Vorn" sorts first.
  EXPECT_EQ(anlegen(R"({"name": "Vorn", "sortierung": -3})").sortierung, -3);
  EXPECT_EQ(namen().front(), "Vorn");
  EXPECT_EQ(kh_core::json::Wert(als_json(k)).dump(),
            R"({"id":)" + std::to_string(k.id) +
                R"(,"name":"Keller","farbe":"#ff0000","eskalation_tage":null,"sortierung":8,"tageslimit":null})");
}

// Each refusal must leave the database snapshot unchanged. Blank names, including one made only of
// U+3000, count as empty. Duplicates are found after trimming. An unknown id gives 404 before the
// blank name is checked.
TEST_F(KategorienTest, AbweisungenAendernNichts) {
  int64_t haus = 1;
  struct Fall {
    std::optional<int64_t> id;
    std::string json;
    unsigned status;
    std::string text;
  };
  const std::vector<Fall> faelle = {
      {std::nullopt, R"({})", 400, "Bitte einen Namen eingeben."},
      {std::nullopt, R"({"name": null})", 400, "Bitte einen Namen eingeben."},
      {std::nullopt, R"({"name": " \u3000 "})", 400, "Bitte einen Namen eingeben."},
      {std::nullopt, R"({"name": " Haus "})", 400, "Die Kategorie „Haus“ gibt es schon."},
      {haus, R"({"name": "  "})", 400, "Bitte einen Namen eingeben."},
      {haus, R"({"name": "Garten "})", 400, "Die Kategorie „Garten“ gibt es schon."},
      {999, R"({"name": "  "})", 404, "Kategorie nicht gefunden."},
  };
  for (const Fall& f : faelle) {
    std::string vorher = kh_test::schnappschuss(db);
    auto e = lesen<KategorieEingabe>(f.json);
    auto r = f.id ? kategorie_aendern(db, *f.id, e) : kategorie_anlegen(db, e);
    ASSERT_FALSE(r.ok()) << f.json;
    EXPECT_EQ(kh_server::status_von(r.fehler()), f.status) << f.json;
    EXPECT_EQ(r.fehler().text(), f.text) << f.json;
    EXPECT_EQ(kh_test::schnappschuss(db), vorher) << f.json;
  }
}

// A name differing only in case is accepted. Its uid is 32 lowercase hex characters, not the kat:
// form seen above.
TEST_F(KategorienTest, AndereSchreibweiseIstEigeneKategorie) {
  Kategorie k = anlegen(R"({"name": "haus"})");
  std::string uid = wert("SELECT uid FROM kategorien WHERE id = " + std::to_string(k.id));
  EXPECT_EQ(uid.size(), 32u);
  EXPECT_EQ(uid.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// Absent members keep their value, null clears it, and a value sets it. tageslimit 0 clears the
// limit, but eskalation_tage 0 is stored as 0. The cases run in order on the same category, so
// each starts from the previous result.
TEST_F(KategorienTest, AendernMitDreiZustaenden) {
  Kategorie k = anlegen(R"({"name": "K", "farbe": "blau", "eskalation_tage": 4, "tageslimit": 3})");
  struct Fall {
    std::string json;
    std::optional<std::string> farbe;
    std::optional<uint32_t> eskalation;
    std::optional<uint32_t> limit;
  };
  const std::vector<Fall> faelle = {
      {R"({})", "blau", 4, 3},
      {R"({"tageslimit": 2})", "blau", 4, 2},
      {R"({"tageslimit": 0})", "blau", 4, std::nullopt},
      {R"({"tageslimit": 5, "farbe": null})", std::nullopt, 4, 5},
      {R"({"tageslimit": null, "eskalation_tage": null, "farbe": "rot"})", "rot", std::nullopt,
       std::nullopt},
      {R"({"eskalation_tage": 0})", "rot", 0, std::nullopt},
  };
  for (const Fall& f : faelle) {
    auto r = kategorie_aendern(db, k.id, lesen<KategorieEingabe>(f.json));
    ASSERT_TRUE(r.ok()) << f.json << r.fehler().text();
    EXPECT_EQ(r->farbe, f.farbe) << f.json;
    EXPECT_EQ(r->eskalation_tage, f.eskalation) << f.json;
    EXPECT_EQ(r->tageslimit, f.limit) << f.json;
    // What is read back from the store must equal what the change returned.
    auto gespeichert = kategorie(db, k.id);
    ASSERT_TRUE(gespeichert.ok());
    EXPECT_EQ(gespeichert.wert(), r.wert()) << f.json;
  }
  auto r = kategorie_aendern(db, k.id, lesen<KategorieEingabe>(R"({"name": " Neu ", "sortierung": 0})"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->name, "Neu");
  EXPECT_EQ(r->sortierung, 0);
  // The uid stays when the name changes.
  EXPECT_EQ(wert("SELECT uid FROM kategorien WHERE id = " + std::to_string(k.id)), "kat:k");
}

// Id 999 is skipped, and the second 5 wins over the first.
TEST_F(KategorienTest, Ordnen) {
  auto l = kategorien_ordnen(db, {5, 3, 999, 5});
  ASSERT_TRUE(l.ok());
  // Categories not in the list keep their positions (1, 2, 4, 6, 7); 5 ends at its last one.
  EXPECT_EQ(namen(), (std::vector<std::string>{"Haus", "Garten", "Technik", "Fahrzeuge",
                                               "Finanzen", "Gesundheit", "Sonstiges"}));
  EXPECT_EQ(wert("SELECT sortierung FROM kategorien WHERE id = 5"), "4");
  EXPECT_EQ(wert("SELECT sortierung FROM kategorien WHERE id = 3"), "2");

  l = kategorien_ordnen(db, {7, 6, 5, 4, 3, 2, 1});
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->front().name, "Sonstiges");
  EXPECT_EQ(namen().back(), "Haus");
  // A successful ordering leaves no transaction open.
  EXPECT_FALSE(db.in_transaktion());

  std::string vorher = kh_test::schnappschuss(db);
  // An empty list changes nothing and still returns all seven categories.
  l = kategorien_ordnen(db, {});
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->size(), 7u);
  EXPECT_EQ(kh_test::schnappschuss(db), vorher);
}

TEST_F(KategorienTest, OrdnenScheitertGanzOderGarNicht) {
  // This temporary trigger aborts any sortierung update of id 2, so the second step of the
  // ordering fails after 7 was already moved.
  sql("CREATE TEMP TRIGGER sperre BEFORE UPDATE OF sortierung ON kategorien WHEN NEW.id = 2 "
      "BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
  std::string vorher = kh_test::schnappschuss(db);
  // The failure is a 500, and the snapshot shows that the move of 7 was undone as well.
  auto l = kategorien_ordnen(db, {7, 2});
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(kh_server::status_von(l.fehler()), 500u);
  EXPECT_EQ(kh_test::schnappschuss(db), vorher);
  EXPECT_FALSE(db.in_transaktion());
}

TEST_F(KategorienTest, Personen) {
  // archiviert is ignored on creation and the name is trimmed; the uid is "person:" plus the
  // lowercased name.
  auto anna = person_anlegen(db, lesen<PersonEingabe>(R"({"name": " Anna ", "archiviert": true})"));
  ASSERT_TRUE(anna.ok());
  EXPECT_EQ(anna->name, "Anna");
  EXPECT_FALSE(anna->archiviert);
  EXPECT_EQ(wert("SELECT uid FROM personen WHERE id = " + std::to_string(anna->id)), "person:anna");
  // Unlike categories, a second person with the same name is accepted.
  auto zweite = person_anlegen(db, lesen<PersonEingabe>(R"({"name": "Anna", "farbe": "grün"})"));
  ASSERT_TRUE(zweite.ok());
  EXPECT_EQ(zweite->farbe, "grün");
  // A change without "farbe" keeps the colour.
  auto umbenannt = person_aendern(db, zweite->id, lesen<PersonEingabe>(R"({"name": "Anna B"})"));
  ASSERT_TRUE(umbenannt.ok());
  EXPECT_EQ(umbenannt.wert(), (Person{zweite->id, "Anna B", "grün", false}));
  auto bert = person_anlegen(db, lesen<PersonEingabe>(R"({"name": "bert"})"));
  ASSERT_TRUE(bert.ok());

  auto r = person_aendern(db, anna->id, lesen<PersonEingabe>(R"({"archiviert": true, "farbe": "rot"})"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.wert(), (Person{anna->id, "Anna", "rot", true}));
  // null clears farbe, while null for archiviert leaves the person archived.
  r = person_aendern(db, anna->id, lesen<PersonEingabe>(R"({"farbe": null, "archiviert": null})"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.wert(), (Person{anna->id, "Anna", std::nullopt, true}));

  auto liste = personen(db);
  ASSERT_TRUE(liste.ok());
  std::vector<int64_t> ids;
  for (const Person& p : liste.wert()) ids.push_back(p.id);
  // The archived Anna is listed after both active people.
  EXPECT_EQ(ids, (std::vector<int64_t>{zweite->id, bert->id, anna->id}));
  EXPECT_EQ(als_json(r.wert()).dump(),
            R"({"id":)" + std::to_string(anna->id) + R"(,"name":"Anna","farbe":null,"archiviert":true})");

  std::string vorher = kh_test::schnappschuss(db);
  auto leer = person_anlegen(db, lesen<PersonEingabe>(R"({"farbe": "x"})"));
  ASSERT_FALSE(leer.ok());
  EXPECT_EQ(leer.fehler().text(), "Bitte einen Namen eingeben.");
  auto blank = person_aendern(db, bert->id, lesen<PersonEingabe>(R"({"name": " "})"));
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.fehler().text(), "Bitte einen Namen eingeben.");
  // An unknown id gives 404 even with a blank name.
  auto fehlt = person_aendern(db, 999, lesen<PersonEingabe>(R"({"name": " "})"));
  ASSERT_FALSE(fehlt.ok());
  EXPECT_EQ(kh_server::status_von(fehlt.fehler()), 404u);
  EXPECT_EQ(fehlt.fehler().text(), "Person nicht gefunden.");
  EXPECT_EQ(kh_test::schnappschuss(db), vorher);
}

TEST(KategorieEingabe, LeserIstStreng) {
  // Each of these is refused: a negative limit, one past the 32-bit range, a duplicated key, a
  // number for farbe and a fraction for sortierung.
  for (const char* falsch : {R"({"tageslimit": -1})", R"({"tageslimit": 4294967296})",
                             R"({"name": "a", "name": "b"})", R"({"farbe": 3})",
                             R"({"sortierung": 1.5})"}) {
    EXPECT_FALSE(kh_core::json::koerper_lesen<KategorieEingabe>(falsch).ok()) << falsch;
  }
  // Unknown members are ignored. An explicit null gives a set outer optional holding an empty one;
  // an absent member leaves the outer optional empty.
  auto e = lesen<KategorieEingabe>(R"({"unbekannt": 1, "farbe": null})");
  EXPECT_TRUE(e.farbe.has_value() && !e.farbe->has_value());
  EXPECT_FALSE(e.eskalation_tage.has_value());
  // archiviert must be a JSON boolean; 1 is refused.
  EXPECT_FALSE(kh_core::json::koerper_lesen<PersonEingabe>(R"({"archiviert": 1})").ok());
}

}  // namespace
