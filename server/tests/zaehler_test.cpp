#include "store/zaehler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eintraege_sql.h"
#include "test_hilfe.h"

namespace {

using kh_server::store::KategorieZahl;
using kh_server::store::Zaehler;
using kh_test::NeuerEintrag;

class ZaehlerTest : public kh_test::DatenbankTest {
 protected:
  int64_t neu(NeuerEintrag n) { return kh_test::eintrag_sql(db, n); }
  Zaehler zaehlen() {
    auto z = kh_server::store::zaehler(db, heute);
    EXPECT_TRUE(z.ok()) << z.fehler().text();
    return z.ok() ? std::move(z).wert() : Zaehler{};
  }
};

TEST_F(ZaehlerTest, LeereDatenbank) {
  EXPECT_EQ(kh_server::store::als_json(zaehlen()).dump(),
            R"({"ueberfaellig":0,"heute":0,"demnaechst":0,"spaeter":0,"ohne_termin":0,)"
            R"("zurueckgestellt":0,"pausiert":0,"hoch":0,"dringend":0,"kategorien":[]})");
}

TEST_F(ZaehlerTest, GruppenPrioritaetUndKategorien) {
  const int64_t a = kh_test::kategorie_sql(db, "A", 1, 3);  // limit 1, escalates after 3 days
  const int64_t b = kh_test::kategorie_sql(db, "B");
  const int64_t c = kh_test::kategorie_sql(db, "C");
  auto eintrag = [&](std::optional<int64_t> kat, std::optional<std::string> faellig,
                     const char* prio = "normal") {
    NeuerEintrag n;
    n.kategorie_id = kat;
    n.faellig = std::move(faellig);
    n.prioritaet = prio;
    return neu(n);
  };
  eintrag(b, "2027-03-10", "hoch");  // ueberfaellig, dringend
  eintrag(b, "2027-03-15");          // heute
  eintrag(std::nullopt, "2027-03-15", "hoch");  // heute, dringend, no category
  eintrag(c, "2027-03-20");          // demnaechst
  eintrag(c, "2027-05-01", "hoch");  // spaeter, hoch but not urgent
  eintrag(std::nullopt, std::nullopt);  // ohne_termin
  NeuerEintrag zurueck;
  zurueck.kategorie_id = c;
  zurueck.prioritaet = "hoch";
  zurueck.zurueckgestellt_bis = "2027-03-20";
  neu(zurueck);  // zurueckgestellt: neither hoch nor counted for its category
  // Category A reached its limit of 1 today: its overdue entry (escalated to "hoch") rests.
  const int64_t a1 = eintrag(a, "2027-03-01");
  eintrag(a, "2027-04-30");  // spaeter, still counted for A
  kh_test::erledigung_sql(db, a1, "2027-03-15");
  // Paused recurring entries: counted whatever their parents, never in the groups.
  NeuerEintrag papierkorb;
  papierkorb.status = "geloescht";
  const int64_t weg = neu(papierkorb);
  for (std::optional<int64_t> eltern : {std::optional<int64_t>{}, std::optional<int64_t>{weg}}) {
    NeuerEintrag p;
    p.eltern_id = eltern;
    p.iv_anzahl = 1;
    p.iv_pausiert = true;
    p.faellig = "2027-03-01";
    p.kategorie_id = b;
    neu(p);
  }
  NeuerEintrag fertig;
  fertig.status = "erledigt";
  fertig.kategorie_id = b;
  neu(fertig);

  const Zaehler z = zaehlen();
  EXPECT_EQ(z.ueberfaellig, 1u);
  EXPECT_EQ(z.heute, 2u);
  EXPECT_EQ(z.demnaechst, 1u);
  EXPECT_EQ(z.spaeter, 2u);
  EXPECT_EQ(z.ohne_termin, 1u);
  EXPECT_EQ(z.zurueckgestellt, 2u);
  EXPECT_EQ(z.pausiert, 2);
  EXPECT_EQ(z.hoch, 3u);
  EXPECT_EQ(z.dringend, 2u);
  // In the order of each category's first entry in the sorted list: B (overdue), C (soon),
  // A (later).
  EXPECT_EQ(z.kategorien, (std::vector<KategorieZahl>{{b, 2, 2}, {c, 2, 0}, {a, 1, 0}}));
  EXPECT_EQ(kh_server::store::als_json(z.kategorien[0]).dump(),
            "{\"id\":" + std::to_string(b) + ",\"offen\":2,\"faellig\":2}");
}

}  // namespace
