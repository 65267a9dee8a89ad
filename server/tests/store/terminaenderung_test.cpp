// Re-dating of offset sub-items when an entry's due date changes, and the recomputed offset of
// an entry that is itself an offset sub-item.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eintraege_sql.h"
#include "store/lesen.h"
#include "test_hilfe.h"
#include "store/terminaenderung.h"

namespace {

using namespace kh_server;
using kh_test::datum;
using kh_test::eintrag_sql;
using kh_test::NeuerEintrag;
using store::Abstand;
using store::AbstandEinheit;

class TerminaenderungTest : public kh_test::DatenbankTest {
 protected:
  // Reads an entry as of the fixture's heute. It throws on failure because it returns a value and
  // so cannot use ASSERT.
  store::Eintrag lies(int64_t id) {
    auto r = store::eintrag(db, id, heute);
    if (!r) throw std::runtime_error(r.fehler().text());
    return std::move(r).wert();
  }
  // Raw-SQL sub-item under eltern, due 2026-05-01 and postponed to 2026-05-20, with the offset
  // count and the unit text exactly as given. The postponement shows whether re-dating clears it.
  // wiederkehrend sets iv_anzahl 1 to make the item recurring.
  int64_t kind(int64_t eltern, std::optional<int64_t> anzahl, std::optional<std::string> einheit,
               std::string status = "offen", bool wiederkehrend = false) {
    NeuerEintrag n;
    n.eltern_id = eltern;
    n.faellig = "2026-05-01";
    n.zurueckgestellt_bis = "2026-05-20";
    n.status = status;
    n.abstand_anzahl = anzahl;
    n.abstand_einheit = einheit;
    if (wiederkehrend) n.iv_anzahl = 1;
    return eintrag_sql(db, n);
  }
  // Reads the stored entry as the state before the change and hands it to nach_terminaenderung
  // along with the new date and the day of change. The entry's own faellig is not written here.
  void verschieben(int64_t id, std::optional<kh_core::Datum> neu, kh_core::Datum tag) {
    store::Eintrag vorher = lies(id);
    auto r = store::nach_terminaenderung(db, vorher, neu, tag);
    ASSERT_TRUE(r.ok()) << r.fehler().text();
  }
};

// The parent moves from 2026-05-10 to 2026-06-10, and each open offset item gets the new date plus
// its offset. -2 weeks gives 2026-05-27, -1 month gives 2026-05-10 and +3 days gives 2026-06-13.
// On 2026-06-01 the two dates before today are raised to 2026-06-01.
TEST_F(TerminaenderungTest, OffeneUnterpunkteZiehenMitNichtVorHeute) {
  struct Fall {
    const char* heute;
    std::vector<std::string> erwartet;  // -2 wochen, -1 monate, 3 tage
  };
  const std::vector<Fall> faelle = {
      {"2026-05-01", {"2026-05-27", "2026-05-10", "2026-06-13"}},
      {"2026-06-01", {"2026-06-01", "2026-06-01", "2026-06-13"}},
  };
  for (const Fall& f : faelle) {
    NeuerEintrag e;
    e.faellig = "2026-05-10";
    int64_t eltern = eintrag_sql(db, e);
    std::vector<int64_t> ids = {kind(eltern, -2, "wochen"), kind(eltern, -1, "monate"),
                                kind(eltern, 3, "tage")};
    verschieben(eltern, datum("2026-06-10"), datum(f.heute));
    for (std::size_t i = 0; i < ids.size(); ++i) {
      store::Eintrag k = lies(ids[i]);
      EXPECT_EQ(k.faellig, datum(f.erwartet[i].c_str())) << f.heute << " " << i;
      EXPECT_FALSE(k.zurueckgestellt_bis.has_value()) << f.heute << " " << i;
      // RFC 3339 with offset, not the store's usual form.
      EXPECT_GT(k.geaendert.size(), 19u) << k.geaendert;
      EXPECT_NE(k.geaendert, "2027-01-01T08:00:00");
    }
  }
}

// Items that stay put: done, deleted, recurring, without an offset, with the unit "Wochen"
// capitalised, and with a count but no unit. The grandchild also stays, so only direct children
// move. mit_kind (-1 day) moves to 2026-06-09 even though it has a child of its own.
TEST_F(TerminaenderungTest, AndereUnterpunkteBleiben) {
  NeuerEintrag e;
  e.faellig = "2026-05-10";
  int64_t eltern = eintrag_sql(db, e);
  std::vector<int64_t> bleiben = {
      kind(eltern, -1, "wochen", "erledigt"), kind(eltern, -1, "wochen", "geloescht"),
      kind(eltern, -1, "wochen", "offen", true), kind(eltern, std::nullopt, std::nullopt),
      kind(eltern, -1, "Wochen"), kind(eltern, -1, std::nullopt)};
  int64_t mit_kind = kind(eltern, -1, "tage");
  int64_t enkel = kind(mit_kind, 1, "tage");
  bleiben.push_back(enkel);
  verschieben(eltern, datum("2026-06-10"), datum("2026-05-01"));
  for (int64_t id : bleiben) {
    EXPECT_EQ(lies(id).faellig, datum("2026-05-01")) << id;
    EXPECT_EQ(lies(id).geaendert, "2027-01-01T08:00:00") << id;
  }
  EXPECT_EQ(lies(mit_kind).faellig, datum("2026-06-09"));
  // Without a new date nothing moves.
  verschieben(eltern, std::nullopt, datum("2026-05-01"));
  EXPECT_EQ(lies(mit_kind).faellig, datum("2026-06-09"));
}

// The moved item is itself an offset item, and its new offset is measured against the parent's
// 2026-05-10. 10 days gives 10 Tage, 14 gives 2 Wochen, -14 gives -2 Wochen, -1 gives -1 Tage and
// 0 gives 0 Tage. With no new date, or a parent without a due date, the offset is cleared.
TEST_F(TerminaenderungTest, EigenerAbstandWirdNeuBerechnet) {
  NeuerEintrag e;
  e.faellig = "2026-05-10";
  int64_t eltern = eintrag_sql(db, e);
  NeuerEintrag ohne_termin;
  int64_t eltern_ohne = eintrag_sql(db, ohne_termin);
  struct Fall {
    int64_t eltern;
    std::optional<const char*> neu;
    std::optional<Abstand> erwartet;
  };
  const std::vector<Fall> faelle = {
      {eltern, "2026-05-20", Abstand{10, AbstandEinheit::Tage}},
      {eltern, "2026-05-24", Abstand{2, AbstandEinheit::Wochen}},
      {eltern, "2026-04-26", Abstand{-2, AbstandEinheit::Wochen}},
      {eltern, "2026-05-09", Abstand{-1, AbstandEinheit::Tage}},
      {eltern, "2026-05-10", Abstand{0, AbstandEinheit::Tage}},
      {eltern, std::nullopt, std::nullopt},
      {eltern_ohne, "2026-05-20", std::nullopt},
  };
  for (const Fall& f : faelle) {
    int64_t id = kind(f.eltern, -1, "monate");
    std::optional<kh_core::Datum> neu;
    if (f.neu) neu = datum(*f.neu);
    verschieben(id, neu, datum("2026-05-01"));
    EXPECT_EQ(lies(id).abstand, f.erwartet) << (f.neu ? *f.neu : "null");
    // The entry's own due date is its caller's business.
    EXPECT_EQ(lies(id).faellig, datum("2026-05-01"));
  }
  // A top-level entry with an offset loses it.
  NeuerEintrag oben;
  oben.abstand_anzahl = 3;
  oben.abstand_einheit = "tage";
  int64_t id = eintrag_sql(db, oben);
  // Even with a new date, the offset is dropped because there is no parent to measure from.
  verschieben(id, datum("2026-05-20"), datum("2026-05-01"));
  EXPECT_FALSE(lies(id).abstand.has_value());
}

// The middle item gets both treatments. Its offset becomes 1 Wochen against the parent's 05-10,
// and its child (+2 Tage) is re-dated from the new 05-17 to 05-19, not from the stored date.
TEST_F(TerminaenderungTest, BeidesFuerEinenUnterpunktMitUnterpunkten) {
  NeuerEintrag e;
  e.faellig = "2026-05-10";
  int64_t eltern = eintrag_sql(db, e);
  int64_t mitte = kind(eltern, -1, "wochen");
  int64_t unten = kind(mitte, 2, "tage");
  verschieben(mitte, datum("2026-05-17"), datum("2026-05-01"));
  EXPECT_EQ(lies(mitte).abstand, (Abstand{1, AbstandEinheit::Wochen}));
  EXPECT_EQ(lies(unten).faellig, datum("2026-05-19"));
}

}  // namespace
