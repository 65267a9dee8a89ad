// The readers of tool arguments: their results and their exact English messages.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "agent/argumente.h"
#include "store/kategorien.h"
#include "store/personen.h"
#include "test_hilfe.h"

namespace {

using json = nlohmann::json;
namespace agent = kh_server::agent;
using kh_test::datum;

// Fixture whose helpers create categories and people through the store, so the name readers are
// tested against real rows; `db`, `sql` and `wert` come from the database base class.
class AgentArgumente : public kh_test::DatenbankTest {
 protected:
  // Creates a category with only a name set and returns its new id, which the tests compare with
  // the id a reader resolves.
  int64_t kategorie(const std::string& name) {
    kh_server::store::KategorieEingabe e;
    e.name = name;
    return kh_server::store::kategorie_anlegen(db, e)->id;
  }
  // Archiving is a second change that sets only the archived flag on the new person;
  // ArchivedPeopleAreNotFound relies on this to hide Bert from lookups and from the list of names.
  int64_t person(const std::string& name, bool archiviert = false) {
    kh_server::store::PersonEingabe e;
    e.name = name;
    int64_t id = kh_server::store::person_anlegen(db, e)->id;
    if (archiviert) {
      kh_server::store::PersonEingabe a;
      a.archiviert = true;
      EXPECT_TRUE(kh_server::store::person_aendern(db, id, a).ok());
    }
    return id;
  }
  // The value read, or "! message".
  std::string eingabe_fehler(const char* argumente) {
    // The form has no single text to show, so a successful read yields "ok"; only failures carry
    // their message into the comparison.
    auto r = agent::eingabe(db, json::parse(argumente));
    return r ? "ok" : "! " + r.fehler();
  }
};

// Only JSON integers that fit in int64 are accepted: 9223372036854775807 is the int64 maximum, one
// more is rejected, and 5.0, "5", null, a missing key and a non-object argument all give the same
// message.
TEST(AgentArgument, Id) {
  struct Fall {
    const char* argumente;
    std::string erwartet;
  } faelle[] = {
      {R"({"id": 5})", "5"},
      {R"({"id": -1})", "-1"},
      {R"({"id": 9223372036854775807})", "9223372036854775807"},
      {R"({"id": 9223372036854775808})", "! id (integer) is required"},
      {R"({"id": 5.0})", "! id (integer) is required"},
      {R"({"id": "5"})", "! id (integer) is required"},
      {R"({"id": null})", "! id (integer) is required"},
      {R"({})", "! id (integer) is required"},
      {R"([5])", "! id (integer) is required"},
  };
  for (const auto& f : faelle) {
    // Turning the value into text and prefixing errors with "! " lets successes and failures share
    // one expected column.
    auto r = agent::id(json::parse(f.argumente));
    EXPECT_EQ(r ? std::to_string(r.wert()) : "! " + r.fehler(), f.erwartet) << f.argumente;
  }
}

// The reader has three outcomes besides an error: absent (key missing or argument not an object),
// null (inner optional empty) and a date. Surrounding whitespace is trimmed before parsing, but
// the message quotes the raw string, as with ' 2027-02-30'. Years from 1900 to 2200 inclusive
// pass; other types are echoed as compact JSON.
TEST(AgentArgument, Datum) {
  struct Fall {
    const char* argumente;
    std::string erwartet;  // "absent", "null", the date or "! message"
  } faelle[] = {
      {R"({"due": "2027-03-20"})", "2027-03-20"},
      {R"({"due": " 2027-03-20\t"})", "2027-03-20"},
      {R"({"due": null})", "null"},
      {R"({})", "absent"},
      {R"("2027-03-20")", "absent"},
      {R"({"due": "20.03.2027"})", "! due: date must be YYYY-MM-DD, got '20.03.2027'"},
      {R"({"due": " 2027-02-30"})", "! due: date must be YYYY-MM-DD, got ' 2027-02-30'"},
      {R"({"due": "2027-03-20x"})", "! due: date must be YYYY-MM-DD, got '2027-03-20x'"},
      {R"({"due": "1900-01-01"})", "1900-01-01"},
      {R"({"due": "2200-12-31"})", "2200-12-31"},
      {R"({"due": "0027-10-03"})", "! due: the year must lie within 1900 and 2200, got '0027-10-03'"},
      {R"({"due": "1899-12-31"})", "! due: the year must lie within 1900 and 2200, got '1899-12-31'"},
      {R"({"due": "2201-01-01"})", "! due: the year must lie within 1900 and 2200, got '2201-01-01'"},
      {R"({"due": 20270320})", "! due: expected a date string, got 20270320"},
      {R"({"due": true})", "! due: expected a date string, got true"},
      {R"({"due": {"a": 1}})", "! due: expected a date string, got {\"a\":1}"},
  };
  for (const auto& f : faelle) {
    auto r = agent::datum(json::parse(f.argumente), "due");
    std::string ist;
    // The outer result is the error, the first optional is whether the key was given, and the
    // inner one is whether it held a date or null.
    if (!r)
      ist = "! " + r.fehler();
    else if (!r.wert())
      ist = "absent";
    else
      ist = *r.wert() ? (*r.wert())->text() : "null";
    EXPECT_EQ(ist, f.erwartet) << f.argumente;
  }
}

// Only string values are read: null, a number and a missing key all give nullopt, and "x" comes
// back unchanged.
TEST(AgentArgument, TextOnlyFromStrings) {
  const json a = json::parse(R"({"note": "x", "n": null, "z": 3})");
  EXPECT_EQ(agent::text(a, "note"), "x");
  EXPECT_EQ(agent::text(a, "n"), std::nullopt);
  EXPECT_EQ(agent::text(a, "z"), std::nullopt);
  EXPECT_EQ(agent::text(a, "fehlt"), std::nullopt);
}

// Lookup trims spaces and folds case only for ASCII letters, so "  haus " finds "Haus" and "küche"
// finds "Küche", but "KÜCHE" fails because Ü and ü differ beyond ASCII. The message lists every
// category in stored order: the seven defaults, then the new one.
TEST_F(AgentArgumente, CategoryNamesFoldOnlyAsciiLetters) {
  const int64_t kueche = kategorie("Küche");
  auto haus = agent::kategorie_id(db, "  haus ");
  ASSERT_TRUE(haus) << haus.fehler();
  // The resolved id is checked against the stored name to show that "  haus " matched the default
  // category "Haus".
  EXPECT_EQ(wert("SELECT name FROM kategorien WHERE id = " + std::to_string(haus.wert())), "Haus");
  EXPECT_EQ(agent::kategorie_id(db, "küche").wert(), kueche);
  auto gross = agent::kategorie_id(db, "KÜCHE");
  ASSERT_FALSE(gross);
  EXPECT_EQ(gross.fehler(),
            "Unknown category 'KÜCHE'. Available: Haus, Garten, Technik, Fahrzeuge, Finanzen, "
            "Gesundheit, Sonstiges, Küche");
}

// With no categories left, the message still ends in "Available: " with an empty list.
TEST_F(AgentArgumente, WithoutCategoriesTheListIsEmpty) {
  sql("DELETE FROM kategorien");
  auto r = agent::kategorie_id(db, "Haus");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.fehler(), "Unknown category 'Haus'. Available: ");
}

// Person names fold case too ("CARLA" finds Carla), and archived people are left out both as
// matches and from the Available list.
TEST_F(AgentArgumente, ArchivedPeopleAreNotFound) {
  person("Anna");
  person("Bert", true);
  const int64_t carla = person("Carla");
  EXPECT_EQ(agent::person_id(db, "CARLA").wert(), carla);
  auto r = agent::person_id(db, "Bert");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.fehler(), "Unknown person 'Bert'. Available: Anna, Carla");
}

TEST_F(AgentArgumente, EntryFormFromTaskProperties) {
  // Index 1 of the default list is Garten, the same order the error messages show; the argument
  // "garten" must resolve to its id.
  const int64_t garten = kh_server::store::kategorien(db)->at(1).id;
  const int64_t anna = person("Anna");
  // The title stays untrimmed at this stage, and priority accepts "hoch" as well, although the
  // error text names only normal and high.
  auto r = agent::eingabe(db, json::parse(R"({
      "title": " Hecke ", "description": "d", "status_note": "s", "next_step": "n",
      "due": "2027-04-01", "category": "garten", "person": "anna", "priority": "hoch",
      "link": "https://x", "repeat": {"every": 2, "unit": "week"}})"));
  ASSERT_TRUE(r) << r.fehler();
  const auto& f = r.wert();
  EXPECT_EQ(f.titel, " Hecke ");
  EXPECT_EQ(f.beschreibung, "d");
  EXPECT_EQ(f.stand, "s");
  EXPECT_EQ(f.naechster_schritt, "n");
  // The outer optional marks a field as given and the inner one holds its value; an inner empty
  // value would mean clearing it.
  EXPECT_EQ(f.faellig, std::optional<std::optional<kh_core::Datum>>(datum("2027-04-01")));
  EXPECT_EQ(f.kategorie_id, std::optional<std::optional<int64_t>>(garten));
  EXPECT_EQ(f.person_id, std::optional<std::optional<int64_t>>(anna));
  EXPECT_EQ(f.prioritaet, kh_core::prioritaet::Prioritaet::Hoch);
  EXPECT_EQ(f.link, std::optional<std::optional<std::string>>("https://x"));
  kh_server::store::IntervallDaten alle_zwei_wochen;
  alle_zwei_wochen.anzahl = 2;
  alle_zwei_wochen.einheit = kh_core::intervall::Einheit::Wochen;
  EXPECT_EQ(f.intervall, std::optional<std::optional<kh_server::store::IntervallDaten>>(alle_zwei_wochen));
  // No tool key here fills the source or the parent, so both stay unset.
  EXPECT_FALSE(f.quelle);
  EXPECT_FALSE(f.eltern_id);
}

// A nullable field (category, link, repeat, due) given null is cleared: outer set, inner empty. A
// wrong type (title 5, person 7, priority 1) is treated as not given. Description null also counts
// as not given rather than cleared.
TEST_F(AgentArgumente, NullClearsAndWrongTypesAreIgnored) {
  auto r = agent::eingabe(db, json::parse(R"({"title": 5, "description": null, "category": null,
      "person": 7, "priority": 1, "link": null, "repeat": null, "due": null})"));
  ASSERT_TRUE(r) << r.fehler();
  const auto& f = r.wert();
  EXPECT_FALSE(f.titel);
  EXPECT_FALSE(f.beschreibung);
  EXPECT_TRUE(f.kategorie_id && !*f.kategorie_id);
  EXPECT_FALSE(f.person_id);
  EXPECT_FALSE(f.prioritaet);
  EXPECT_TRUE(f.link && !*f.link);
  EXPECT_TRUE(f.intervall && !*f.intervall);
  EXPECT_TRUE(f.faellig && !*f.faellig);
}

TEST_F(AgentArgumente, EntryFormMessages) {
  struct Fall {
    const char* argumente;
    std::string erwartet;
  } faelle[] = {
      {R"({"priority": "normal"})", "ok"},
      {R"({"priority": "High"})", "! priority must be normal or high, got 'High'"},
      {R"({"repeat": {"every": 1, "unit": "days", "from": "completion"}})", "ok"},
      {R"({"repeat": {"every": 2, "unit": "quarter"}})",
       "! repeat.unit must be days, weeks, months or years, got Some(\"quarter\")"},
      {R"({"repeat": {"every": 2, "unit": "a\"b"}})",
       "! repeat.unit must be days, weeks, months or years, got Some(\"a\\\"b\")"},
      {R"({"repeat": {"every": 2, "unit": "a\nb\u0001"}})",
       "! repeat.unit must be days, weeks, months or years, got Some(\"a\\nb\\u{1}\")"},
      {R"({"repeat": {"every": 2}})", "! repeat.unit must be days, weeks, months or years, got None"},
      {R"({"repeat": {"every": 2, "unit": 3}})",
       "! repeat.unit must be days, weeks, months or years, got None"},
      {R"({"repeat": {"every": 1000, "unit": "days"}})", "! repeat.every must be 1\u2013999"},
      {R"({"repeat": {"every": 0, "unit": "days"}})", "! repeat.every must be 1\u2013999"},
      {R"({"repeat": {"every": 1.5, "unit": "days"}})", "! repeat.every must be 1\u2013999"},
      {R"({"repeat": {"every": -1, "unit": "days"}})", "! repeat.every must be 1\u2013999"},
      {R"({"repeat": {}})", "! repeat.every must be 1\u2013999"},
      {R"({"repeat": "monthly"})", "! repeat.every must be 1\u2013999"},
      {R"({"due": "morgen", "category": "Nirgends"})",
       "! due: date must be YYYY-MM-DD, got 'morgen'"},
      {R"({"category": "Nirgends"})",
       "! Unknown category 'Nirgends'. Available: Haus, Garten, Technik, Fahrzeuge, Finanzen, "
       "Gesundheit, Sonstiges"},
      {R"({"person": "Niemand"})", "! Unknown person 'Niemand'. Available: "},
  };
  for (const auto& f : faelle) EXPECT_EQ(eingabe_fehler(f.argumente), f.erwartet) << f.argumente;
}

// Unit words accept singular and plural. Only the exact word "completion" in `from` counts from
// completion, so "Completion" keeps the fixed schedule from the due date. The anchor and both
// pause flags stay off.
TEST_F(AgentArgumente, RepeatFromCompletionAndUnitWords) {
  using kh_core::intervall::Berechnung;
  using kh_core::intervall::Einheit;
  struct Fall {
    const char* repeat;
    Einheit einheit;
    Berechnung berechnung;
  } faelle[] = {
      {R"({"every": 3, "unit": "day"})", Einheit::Tage, Berechnung::FixAbFaelligkeit},
      {R"({"every": 3, "unit": "months", "from": "completion"})", Einheit::Monate, Berechnung::AbErledigung},
      {R"({"every": 3, "unit": "year", "from": "Completion"})", Einheit::Jahre, Berechnung::FixAbFaelligkeit},
  };
  for (const auto& f : faelle) {
    auto r = agent::eingabe(db, json{{"repeat", json::parse(f.repeat)}});
    ASSERT_TRUE(r) << f.repeat;
    // Both optionals are set because a repeat object was given and it was valid.
    const auto& i = **r->intervall;
    EXPECT_EQ(i.anzahl, 3u);
    EXPECT_EQ(i.einheit, f.einheit) << f.repeat;
    EXPECT_EQ(i.berechnung, f.berechnung) << f.repeat;
    EXPECT_FALSE(i.anker);
    EXPECT_FALSE(i.saisonpause);
    EXPECT_FALSE(i.pausiert);
  }
}

}  // namespace
