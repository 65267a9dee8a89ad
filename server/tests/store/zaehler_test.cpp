#include "store/zaehler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "eintraege_sql.h"
#include "store/liste.h"
#include "test_hilfe.h"

namespace {

using kh_core::Datum;
using kh_core::faelligkeit::Gruppe;
using kh_core::prioritaet::Prioritaet;
using kh_server::store::Eintrag;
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

// ---- the counters agree with counting over the list ----

// The counters as a plain count over the sorted open list.
Zaehler ueber_die_liste(const std::vector<Eintrag>& liste, int64_t pausiert) {
  Zaehler z;
  z.pausiert = pausiert;
  for (const Eintrag& e : liste) {
    if (!e.gruppe) continue;
    const Gruppe g = *e.gruppe;
    uint64_t* zahl[] = {&z.ueberfaellig, &z.heute, &z.demnaechst, &z.spaeter, &z.ohne_termin,
                        &z.zurueckgestellt};
    ++*zahl[static_cast<int>(g)];
    const bool faellig = g == Gruppe::Ueberfaellig || g == Gruppe::Heute;
    if (e.wirksame_prioritaet == Prioritaet::Hoch && g != Gruppe::Zurueckgestellt) ++z.hoch;
    if (e.wirksame_prioritaet == Prioritaet::Hoch && faellig) ++z.dringend;
    if (!e.kategorie_id || g == Gruppe::Zurueckgestellt) continue;
    auto k = std::find_if(z.kategorien.begin(), z.kategorien.end(),
                          [&](const KategorieZahl& k) { return k.id == *e.kategorie_id; });
    if (k == z.kategorien.end()) k = z.kategorien.insert(k, KategorieZahl{*e.kategorie_id, 0, 0});
    ++k->offen;
    if (faellig) ++k->faellig;
  }
  return z;
}

// A database mixing every case the counters tell apart, filled deterministically from `saat`:
// daily limits reached today (also through done entries), not reached, 0 and taken back;
// escalation; postponements in the past and the future; high priority; undated entries;
// look-alike titles (case, umlauts, prefixes) due on few days, so titles decide many places;
// sub-items up to several levels under open, done and trashed parents; offset sub-items that
// make their parent a reference date; paused and running recurring entries; done and trashed
// entries.
void gemischt_fuellen(kh_server::db::Verbindung& db, unsigned saat, Datum heute) {
  std::mt19937 zufall(saat);
  auto wahl = [&](std::size_t n) { return static_cast<std::size_t>(zufall() % n); };
  auto tag = [&](int64_t tage) { return heute.plus_tage(tage)->text(); };
  const int64_t garten = kh_test::kategorie_sql(db, "Beete", 2);
  const int64_t auto_ = kh_test::kategorie_sql(db, "Wagen", 3, 5);
  const int64_t bad = kh_test::kategorie_sql(db, "Bäder", 1);
  const std::vector<std::optional<int64_t>> kategorien = {
      std::nullopt,
      1,
      garten,
      auto_,
      bad,
      kh_test::kategorie_sql(db, "Steuerakten", std::nullopt, 2),
      kh_test::kategorie_sql(db, "Nulllimit", 0),
      kh_test::kategorie_sql(db, "Ohne Eskalation")};
  const std::vector<std::string> titel = {"apfel", "Apfel",  "APFEL", "Äpfel", "äpfel", "Birne",
                                          "birne", "Öl",     "öl",    "Ölfilter", "Zebra", "ab",
                                          "Ab",    "ärger",  "Ärger", ""};
  std::vector<int64_t> ids;
  for (int i = 0; i < 220; ++i) {
    NeuerEintrag n;
    n.titel = titel[wahl(titel.size())];
    n.kategorie_id = kategorien[wahl(kategorien.size())];
    if (wahl(5) == 0) n.prioritaet = "hoch";
    if (wahl(6) != 0) n.faellig = tag(std::vector<int64_t>{-9, -5, -1, 0, 3, 20}[wahl(6)]);
    if (wahl(8) == 0) n.zurueckgestellt_bis = tag(static_cast<int64_t>(wahl(6)) - 2);
    if (wahl(12) == 0) n.status = "erledigt";
    if (wahl(14) == 0) n.status = "geloescht";
    if (wahl(8) == 0) {
      n.iv_anzahl = 1;
      n.iv_pausiert = wahl(2) == 0;
    }
    if (!ids.empty() && wahl(3) == 0) {
      n.eltern_id = ids[wahl(ids.size())];
      if (wahl(4) == 0) {
        n.abstand_anzahl = static_cast<int64_t>(wahl(5)) - 2;
        n.abstand_einheit = "tage";
      }
    }
    ids.push_back(kh_test::eintrag_sql(db, n));
  }
  // Today: Beete and Bäder reach their limits (one completion on a done entry), Wagen does not
  // (one taken back, one yesterday).
  NeuerEintrag fertig;
  fertig.status = "erledigt";
  fertig.kategorie_id = garten;
  const int64_t fertig_id = kh_test::eintrag_sql(db, fertig);
  kh_test::erledigung_sql(db, fertig_id, tag(0));
  for (int64_t kat : {garten, auto_, bad}) {
    NeuerEintrag n;
    n.kategorie_id = kat;
    n.faellig = tag(30);
    const int64_t id = kh_test::eintrag_sql(db, n);
    kh_test::erledigung_sql(db, id, tag(0));
    if (kat == auto_) {
      kh_test::erledigung_sql(db, id, tag(0), true);
      kh_test::erledigung_sql(db, id, tag(-1));
    }
  }
  // Scattered completions, so other days of "today" reach other limits.
  for (int i = 0; i < 60; ++i)
    kh_test::erledigung_sql(db, ids[wahl(ids.size())], tag(static_cast<int64_t>(wahl(10)) - 3),
                            wahl(5) == 0);
}

TEST(ZaehlerGleichDerListe, GemischteDatenbanken) {
  bool limit = false, stichtag = false, eskaliert = false, unterpunkt = false;
  std::size_t meiste_kategorien = 0;
  for (unsigned saat = 1; saat <= 6; ++saat) {
    kh_test::TempOrdner ordner;
    auto db = kh_test::neue_datenbank(ordner / "gemischt.db");
    gemischt_fuellen(db, saat, kh_test::heute());
    int64_t pausiert = 0;
    {
      auto p = db.anweisung(
          "SELECT count(*) FROM eintraege WHERE status = 'offen' AND iv_anzahl IS NOT NULL AND "
          "iv_pausiert = 1");
      ASSERT_TRUE(p.ok() && p->schritt().ok());
      pausiert = p->spalte<int64_t>(0).wert();
    }
    for (int64_t verschoben : {0, 1, -2, 6}) {
      const Datum heute = *kh_test::heute().plus_tage(verschoben);
      SCOPED_TRACE("Saat " + std::to_string(saat) + ", heute " + heute.text());
      auto l = kh_server::store::liste(db, kh_server::store::Filter{}, heute);
      auto z = kh_server::store::zaehler(db, heute);
      ASSERT_TRUE(l.ok()) << l.fehler().text();
      ASSERT_TRUE(z.ok()) << z.fehler().text();
      EXPECT_EQ(kh_server::store::als_json(z.wert()).dump(),
                kh_server::store::als_json(ueber_die_liste(l.wert(), pausiert)).dump());
      for (const Eintrag& e : l.wert()) {
        limit = limit || e.tageslimit_erreicht;
        stichtag = stichtag || e.stichtag;
        eskaliert = eskaliert || e.wirksame_prioritaet != e.prioritaet;
        unterpunkt = unterpunkt || e.ebene == 2;
      }
      meiste_kategorien = std::max(meiste_kategorien, z->kategorien.size());
    }
  }
  // The data did reach the cases it is meant to cover.
  EXPECT_TRUE(limit);
  EXPECT_TRUE(stichtag);
  EXPECT_TRUE(eskaliert);
  EXPECT_TRUE(unterpunkt);
  EXPECT_GE(meiste_kategorien, 6u);
}

}  // namespace
