/*
 * Tests the import item. `abschliessen` recomputes an `ImportEintrag`'s due date and `vergangen`
 * flag against the fixed today 2024-06-10, and `als_json` and `json::lesen` write it to JSON and
 * read it back. Most tests run a table of cases. Each case gets a fresh item and streams its name
 * or input into any failure message. The last test checks that `Format` values map to and from
 * their texts.
 */
#include <gtest/gtest.h>

#include "gemeinsam/json.h"
#include "import/eintrag.h"
#include "import_hilfe.h"

namespace {

using kh_core::Datum;
using kh_core::import::ImportEintrag;
using kh_core::intervall::Einheit;

using kh_import_test::D;
using kh_import_test::kHeute;

// One case: the inputs `faellig`, `zuletzt`, `anzahl` and `einheit`, then the expected `faellig`
// and `vergangen` after `abschliessen`.
struct AbschlussFall {
  const char* name;
  std::optional<Datum> faellig;
  std::optional<Datum> zuletzt;
  std::optional<uint32_t> anzahl;
  std::optional<Einheit> einheit;
  std::optional<Datum> faellig_danach;
  bool vergangen;
};

TEST(ImportAbschliessen, Faelle) {
  // 2024-01-31 plus one month gives 2024-02-29, the end of the leap-year February. A zero step, a
  // too-large step or a result past 9999 leaves `faellig` at `zuletzt`. A `faellig` already set
  // wins over `zuletzt`. 2024-06-09 counts as past against today 2024-06-10, but today itself does
  // not.
  const AbschlussFall faelle[] = {
      {"jährlich ab zuletzt", std::nullopt, D("2023-04-01"), 1, Einheit::Jahre, D("2024-04-01"),
       false},
      {"Monatsende", std::nullopt, D("2024-01-31"), 1, Einheit::Monate, D("2024-02-29"), false},
      {"Wochen", std::nullopt, D("2024-06-01"), 2, Einheit::Wochen, D("2024-06-15"), false},
      {"Schritt null", std::nullopt, D("2024-01-31"), 0, Einheit::Tage, D("2024-01-31"), false},
      {"Schritt zu groß", std::nullopt, D("2024-01-31"), 400000000, Einheit::Wochen,
       D("2024-01-31"), false},
      {"außerhalb des Kalenders", std::nullopt, D("9999-12-01"), 1, Einheit::Monate,
       D("9999-12-01"), false},
      {"fällig bleibt", D("2020-01-01"), D("2019-01-01"), 1, Einheit::Jahre, D("2020-01-01"),
       false},
      {"einmalig gestern", D("2024-06-09"), std::nullopt, std::nullopt, std::nullopt,
       D("2024-06-09"), true},
      {"einmalig heute", D("2024-06-10"), std::nullopt, std::nullopt, std::nullopt,
       D("2024-06-10"), false},
      {"ohne Datum", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
      {"zuletzt ohne Wiederholung", std::nullopt, D("2024-01-01"), std::nullopt, std::nullopt,
       std::nullopt, false},
  };
  for (const auto& f : faelle) {
    ImportEintrag e;
    e.titel = "x";
    e.faellig = f.faellig;
    e.zuletzt = f.zuletzt;
    e.intervall_anzahl = f.anzahl;
    e.intervall_einheit = f.einheit;
    // Starting from true means the cases that expect false can only pass if `abschliessen` really
    // clears the flag.
    e.vergangen = true;  // must be recomputed
    kh_core::import::abschliessen(e, kHeute);
    EXPECT_EQ(e.faellig, f.faellig_danach) << f.name;
    EXPECT_EQ(e.vergangen, f.vergangen) << f.name;
  }
}

// The expected string fixes the key order and every key. Unset optionals appear as null, an empty
// description as "", unset bools as false, and the unit as lowercase "jahre".
TEST(ImportEintragJson, SchreibtAlleSchluesselInOrdnung) {
  ImportEintrag e;
  e.titel = "Ölwechsel";
  e.faellig = D("2024-07-01");
  e.intervall_anzahl = 1;
  e.intervall_einheit = Einheit::Jahre;
  e.kategorie = "Auto";
  e.hinweise = {"a"};
  e.eltern = 0;
  EXPECT_EQ(kh_core::import::als_json(e).dump(),
            R"({"titel":"Ölwechsel","beschreibung":"","faellig":"2024-07-01",)"
            R"("intervall_anzahl":1,"intervall_einheit":"jahre","kategorie":"Auto","person":null,)"
            R"("hoch":false,"link":null,"zuletzt":null,"vergangen":false,"hinweise":["a"],)"
            R"("eltern":0,"ab_erledigung":false})");
}

// Writing then reading must give an equal item with every field set. A row holding only `titel`
// must equal a default-built item that has the same title.
TEST(ImportEintragJson, RundreiseUndStandardwerte) {
  ImportEintrag e;
  e.titel = "Filter";
  e.beschreibung = "b";
  e.faellig = D("2024-07-01");
  e.intervall_anzahl = 2;
  e.intervall_einheit = Einheit::Wochen;
  e.person = "Ana";
  e.hoch = true;
  e.link = "https://x";
  e.zuletzt = D("2024-06-01");
  e.hinweise = {"h1", "h2"};
  e.eltern = 3;
  e.ab_erledigung = true;
  auto zurueck = kh_core::json::lesen<ImportEintrag>(kh_core::import::als_json(e));
  ASSERT_TRUE(zurueck.ok()) << zurueck.fehler().text();
  EXPECT_EQ(*zurueck, e);

  auto nur_titel = kh_core::json::lesen<ImportEintrag>(kh_core::json::Wert::parse(R"({"titel":"t"})"));
  ASSERT_TRUE(nur_titel.ok());
  ImportEintrag erwartet;
  erwartet.titel = "t";
  EXPECT_EQ(*nur_titel, erwartet);
}

// Each row is valid JSON but is rejected by `lesen`. The rows cover a missing title, a duplicate
// key, null for `hoch` or `hinweise`, an unknown unit, a negative count, a non-ISO date, `eltern`
// as a string, and a numeric title.
TEST(ImportEintragJson, AbgelehnteZeilen) {
  const char* faelle[] = {
      R"({"beschreibung":"ohne Titel"})",
      R"({"titel":"a","titel":"b"})",
      R"({"titel":"a","hoch":null})",
      R"({"titel":"a","hinweise":null})",
      R"({"titel":"a","intervall_einheit":"stunden"})",
      R"({"titel":"a","intervall_anzahl":-1})",
      R"({"titel":"a","faellig":"5.3.2024"})",
      R"({"titel":"a","eltern":"0"})",
      R"({"titel":5})",
  };
  for (const char* f : faelle) {
    auto w = kh_core::json::parsen(f);
    // Asserting the parse first means an expected failure can only come from `lesen`.
    ASSERT_TRUE(w.ok()) << f;
    EXPECT_FALSE(kh_core::json::lesen<ImportEintrag>(*w).ok()) << f;
  }
}

// null is accepted for optional keys and leaves them empty, and the unknown key "doppelt" is
// ignored.
TEST(ImportEintragJson, NullFuerOptionaleUndUnbekannteSchluessel) {
  auto w = kh_core::json::parsen(
      R"({"titel":"a","faellig":null,"kategorie":null,"eltern":null,"doppelt":true})");
  ASSERT_TRUE(w.ok());
  auto e = kh_core::json::lesen<ImportEintrag>(*w);
  ASSERT_TRUE(e.ok()) << e.fehler().text();
  EXPECT_FALSE(e->faellig);
  EXPECT_FALSE(e->eltern);
}

TEST(ImportFormat, TexteUndLesen) {
  using kh_core::import::Format;
  for (auto [f, t] : {std::pair{Format::Csv, "csv"}, {Format::Ics, "ics"},
                      {Format::Todoist, "todoist"}, {Format::Evernote, "evernote"}}) {
    EXPECT_EQ(kh_core::import::text(f), t);
    auto r = kh_core::json::lesen<Format>(kh_core::json::Wert(t));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, f);
  }
  // Matching is case-sensitive, so "CSV" fails, and the error names an unknown variant.
  auto falsch = kh_core::json::lesen<Format>(kh_core::json::Wert("CSV"));
  ASSERT_FALSE(falsch.ok());
  EXPECT_NE(falsch.fehler().text().find("unknown variant"), std::string::npos);
}

}  // namespace
