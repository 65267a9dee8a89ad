// Applying a template to an entry, a new entry from a template, and a template from an entry's
// sub-items; today is fixed at Monday 2027-03-15.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "eintraege_sql.h"
#include "store/lesen.h"
#include "test_hilfe.h"
#include "vorlagen/anwenden.h"
#include "vorlagen/vorlagen.h"

namespace {

using kh_core::prioritaet::Prioritaet;
using kh_server::store::Fehler;
using kh_server::store::Abstand;
using kh_server::store::AbstandEinheit;
using kh_server::vorlagen::VorlageEingabe;
using kh_server::vorlagen::VorlagePunkt;
using kh_test::datum;
using kh_test::eintrag_sql;
using kh_test::NeuerEintrag;
namespace vl = kh_server::vorlagen;

constexpr int64_t URLAUBSREISE = 1;  // shipped template, first inserted

// Offsets for template points: a negative count falls before the reference date, a positive one
// after it.
Abstand tage(int n) { return {n, AbstandEinheit::Tage}; }
Abstand wochen(int n) { return {n, AbstandEinheit::Wochen}; }
Abstand monate(int n) { return {n, AbstandEinheit::Monate}; }

class VorlageAnwenden : public kh_test::DatenbankTest {
 protected:
  // Creates a template through the store. On failure it reports the error and returns id 0.
  int64_t vorlage(std::string name, std::vector<VorlagePunkt> punkte,
                  std::optional<int64_t> kategorie = std::nullopt,
                  Prioritaet prioritaet = Prioritaet::Normal) {
    VorlageEingabe e;
    e.name = std::move(name);
    e.punkte = std::move(punkte);
    e.kategorie_id = kategorie;
    e.prioritaet = prioritaet;
    auto r = vl::vorlage_anlegen(db, e);
    EXPECT_TRUE(r.ok()) << (r ? "" : r.fehler().text());
    return r ? r->id : 0;
  }
  int64_t eintrag(const char* titel, std::optional<std::string> faellig = std::nullopt) {
    NeuerEintrag n;
    n.titel = titel;
    n.faellig = std::move(faellig);
    return eintrag_sql(db, n);
  }
  // "titel|faellig|anzahl einheit|quelle" per direct sub-item, in id order.
  std::vector<std::string> unterpunkte(int64_t eltern) {
    std::vector<std::string> aus;
    // If either abstand_anzahl or abstand_einheit is NULL the concatenation is NULL, which
    // coalesce shows as '-'. For example, -6 and 'monate' give "-6 monate".
    auto a = db.anweisung(
        "SELECT titel || '|' || coalesce(faellig, '-') || '|' || coalesce(abstand_anzahl || ' ' "
        "|| abstand_einheit, '-') || '|' || quelle FROM eintraege WHERE eltern_id = ?1 ORDER BY id");
    a->binden(1, eltern);
    while (a->schritt().wert()) aus.push_back(a->spalte<std::string>(0).wert());
    return aus;
  }
  // name goes into the SQL unquoted, so it must be a column of eintraege.
  std::string spalte(int64_t id, const std::string& name) {
    return wert("SELECT " + name + " FROM eintraege WHERE id = " + std::to_string(id));
  }
  std::string anzahl_eintraege() { return wert("SELECT count(*) FROM eintraege"); }
};

// Reference date 2027-05-15, today 2027-03-15. Offsets of -6 to -2 months land on or before today
// and become 2027-03-15. The rest: -1 month gives 04-15, -3 weeks gives 05-15 minus 21 days =
// 04-24, -1 day gives 05-14, +1 week gives 05-22.
TEST_F(VorlageAnwenden, UrlaubsreiseZweiMonateVoraus) {
  const int64_t id = eintrag("Sizilien", "2027-05-15");
  auto r = vl::anwenden(db, id, URLAUBSREISE, std::nullopt, heute);
  ASSERT_TRUE(r.ok()) << r.fehler().text();
  // True here, and false in the test whose entry has no due date and whose template has no
  // offsets.
  EXPECT_TRUE(r->stichtag);
  // All 13 points of the template are created open.
  EXPECT_EQ(r->unterpunkte_offen, 13);
  const std::string q = "|Vorlage Urlaubsreise";
  EXPECT_EQ(unterpunkte(id), (std::vector<std::string>{
                                 "Flug buchen|2027-03-15|-6 monate" + q,
                                 "Unterkunft buchen|2027-03-15|-5 monate" + q,
                                 "Reisepass und Visum prüfen|2027-03-15|-4 monate" + q,
                                 "Mietauto buchen|2027-03-15|-3 monate" + q,
                                 "Reiseversicherung prüfen|2027-03-15|-2 monate" + q,
                                 "Flughafenparkplatz buchen|2027-04-15|-1 monate" + q,
                                 "Betreuung für Haustiere und Pflanzen organisieren|2027-04-24|-3 wochen" + q,
                                 "Aktivitäten raussuchen|2027-05-01|-2 wochen" + q,
                                 "Smart Home auf Abwesenheit stellen|2027-05-14|-1 tage" + q,
                                 "Online einchecken|2027-05-14|-1 tage" + q,
                                 "Koffer packen|2027-05-14|-1 tage" + q,
                                 "Fotos sichern und sortieren|2027-05-22|1 wochen" + q,
                                 "Fotobuch bestellen|2027-05-29|2 wochen" + q,
                             }));
  // The entry itself is unchanged.
  EXPECT_EQ(spalte(id, "geaendert"), "2027-01-01T08:00:00");
}

TEST_F(VorlageAnwenden, FaelligkeitenAusAbstaenden) {
  const int64_t t = vorlage("Probe", {{"A", monate(-1)},
                                      {"B", monate(1)},
                                      {"C", tage(0)},
                                      {"D", tage(-3)},
                                      {"E", wochen(2)},
                                      {"F", std::nullopt}});
  struct Fall {
    const char* stichtag;
    std::vector<std::string> erwartet;  // due dates of A to F
  };
  // Months keep the day but are cut to the month's end: 05-31 + 1 month = 06-30, and 2028-01-31 +
  // 1 month = 2028-02-29 in a leap year. A week is 7 days: 05-31 + 14 = 06-14. Any date before
  // today 2027-03-15 becomes today: 03-31 - 1 month = 02-28, and 03-16 - 3 days = 03-13.
  const std::vector<Fall> faelle = {
      {"2027-05-31", {"2027-04-30", "2027-06-30", "2027-05-31", "2027-05-28", "2027-06-14", "-"}},
      {"2028-01-31", {"2027-12-31", "2028-02-29", "2028-01-31", "2028-01-28", "2028-02-14", "-"}},
      // 28 February has passed: today instead.
      {"2027-03-31", {"2027-03-15", "2027-04-30", "2027-03-31", "2027-03-28", "2027-04-14", "-"}},
      {"2027-03-16", {"2027-03-15", "2027-04-16", "2027-03-16", "2027-03-15", "2027-03-30", "-"}},
      // A reference date in the past dates every offset point today.
      {"2027-01-10", {"2027-03-15", "2027-03-15", "2027-03-15", "2027-03-15", "2027-03-15", "-"}},
  };
  for (const Fall& f : faelle) {
    // Each case gets its own entry, and the template stays the same.
    const int64_t id = eintrag("Probe", f.stichtag);
    auto r = vl::anwenden(db, id, t, std::nullopt, heute);
    ASSERT_TRUE(r.ok()) << f.stichtag << ": " << r.fehler().text();
    std::vector<std::string> daten;
    // Each row starts with a one-letter title and '|', so the text from index 2 up to the next '|'
    // is the due date. For example, "A|2027-04-30|-1 monate|…" gives "2027-04-30".
    for (const std::string& z : unterpunkte(id)) daten.push_back(z.substr(2, z.find('|', 2) - 2));
    EXPECT_EQ(daten, f.erwartet) << f.stichtag;
    // The template's offset is stored, also where the date was moved up to today; none for F.
    EXPECT_EQ(unterpunkte(id)[0], "A|" + f.erwartet[0] + "|-1 monate|Vorlage Probe") << f.stichtag;
    EXPECT_EQ(unterpunkte(id)[5], "F|-|-|Vorlage Probe") << f.stichtag;
  }
}

// Without offsets, an entry without a due date is accepted. Compare the "ohne Termin" rejection,
// whose template has an offset.
TEST_F(VorlageAnwenden, OhneTerminUndOhneAbstaende) {
  const int64_t t = vorlage("Liste", {{"Eins", std::nullopt}, {"Zwei", std::nullopt}});
  const int64_t id = eintrag("Aufräumen");
  auto r = vl::anwenden(db, id, t, std::nullopt, heute);
  ASSERT_TRUE(r.ok()) << r.fehler().text();
  EXPECT_FALSE(r->stichtag);
  EXPECT_EQ(r->faellig, std::nullopt);
  EXPECT_EQ(unterpunkte(id), (std::vector<std::string>{"Eins|-|-|Vorlage Liste", "Zwei|-|-|Vorlage Liste"}));
}

TEST_F(VorlageAnwenden, TerminWirdZuerstGesetzt) {
  const int64_t t = vorlage("Kurz", {{"Vorher", tage(-2)}});
  const int64_t id = eintrag("Feier");
  // The given date is set on the entry first, and offsets count from it: 2027-04-10 - 2 days =
  // 2027-04-08.
  auto r = vl::anwenden(db, id, t, datum("2027-04-10"), heute);
  ASSERT_TRUE(r.ok()) << r.fehler().text();
  EXPECT_EQ(r->faellig, datum("2027-04-10"));
  EXPECT_EQ(unterpunkte(id), (std::vector<std::string>{"Vorher|2027-04-08|-2 tage|Vorlage Kurz"}));
}

// Passing the entry's current date again leaves geaendert as it was, so the entry itself is not
// written.
TEST_F(VorlageAnwenden, GleicherTerminAendertNichts) {
  const int64_t t = vorlage("Kurz", {{"Vorher", tage(-2)}});
  const int64_t id = eintrag("Feier", "2027-04-10");
  ASSERT_TRUE(vl::anwenden(db, id, t, datum("2027-04-10"), heute).ok());
  EXPECT_EQ(spalte(id, "geaendert"), "2027-01-01T08:00:00");
}

// The existing sub-item keeps its stored offset of -1 week and is re-dated from the new date:
// 2027-05-10 - 7 days = 2027-05-03. The new point comes after it in id order.
TEST_F(VorlageAnwenden, NeuerTerminVerschiebtVorhandeneUnterpunkte) {
  const int64_t t = vorlage("Kurz", {{"Neu", tage(-1)}});
  const int64_t id = eintrag("Feier", "2027-04-10");
  NeuerEintrag alt;
  alt.titel = "Alt";
  alt.eltern_id = id;
  alt.faellig = "2027-04-03";
  alt.abstand_anzahl = -1;
  alt.abstand_einheit = "wochen";
  const int64_t alt_id = eintrag_sql(db, alt);
  ASSERT_TRUE(vl::anwenden(db, id, t, datum("2027-05-10"), heute).ok());
  EXPECT_EQ(spalte(alt_id, "faellig"), "2027-05-03");
  EXPECT_EQ(unterpunkte(id)[1], "Neu|2027-05-09|-1 tage|Vorlage Kurz");
}

TEST_F(VorlageAnwenden, UebergabeVonKategorieUndPrioritaet) {
  const int64_t haus = 1, garten = 2;  // categories every database receives
  struct Fall {
    const char* name;
    std::optional<int64_t> eintrag_kat;
    const char* eintrag_prio;
    std::optional<int64_t> vorlage_kat;
    Prioritaet vorlage_prio;
    std::optional<int64_t> kat;  // the entry's and its sub-items' after applying
    Prioritaet prio;
  };
  // Read across the table: a template's category only fills a missing one, and a template's "hoch"
  // raises "normal" but "normal" never lowers "hoch".
  const std::vector<Fall> faelle = {
      {"Kategorie kommt dazu", std::nullopt, "normal", haus, Prioritaet::Normal, haus, Prioritaet::Normal},
      {"Kategorie bleibt", garten, "normal", haus, Prioritaet::Normal, garten, Prioritaet::Normal},
      {"hoch hebt an", std::nullopt, "normal", std::nullopt, Prioritaet::Hoch, std::nullopt, Prioritaet::Hoch},
      {"normal senkt nicht", std::nullopt, "hoch", std::nullopt, Prioritaet::Normal, std::nullopt, Prioritaet::Hoch},
      {"Kategorie bleibt, hoch hebt an", garten, "normal", haus, Prioritaet::Hoch, garten, Prioritaet::Hoch},
      {"beides kommt", std::nullopt, "normal", haus, Prioritaet::Hoch, haus, Prioritaet::Hoch},
      {"hoch bleibt hoch", garten, "hoch", haus, Prioritaet::Hoch, garten, Prioritaet::Hoch},
  };
  // Every entry gets the same person; the query below checks that the new sub-items take it over.
  const int64_t person = kh_test::person_sql(db, "Anna");
  int nr = 0;
  for (const Fall& f : faelle) {
    const int64_t t = vorlage("V" + std::to_string(++nr), {{"Punkt", std::nullopt}}, f.vorlage_kat,
                              f.vorlage_prio);
    NeuerEintrag n;
    n.titel = f.name;
    n.kategorie_id = f.eintrag_kat;
    n.prioritaet = f.eintrag_prio;
    n.person_id = person;
    const int64_t id = eintrag_sql(db, n);
    // An open sub-item that exists before applying, with the entry's priority, to see whether a
    // raise reaches it.
    NeuerEintrag kind;
    kind.titel = "vorhanden";
    kind.eltern_id = id;
    kind.prioritaet = f.eintrag_prio;
    const int64_t kind_id = eintrag_sql(db, kind);

    auto r = vl::anwenden(db, id, t, std::nullopt, heute);
    ASSERT_TRUE(r.ok()) << f.name << ": " << r.fehler().text();
    EXPECT_EQ(r->kategorie_id, f.kat) << f.name;
    EXPECT_EQ(r->prioritaet, f.prio) << f.name;
    const std::string prio(kh_core::prioritaet::text(f.prio));
    const std::string kat = f.kat ? std::to_string(*f.kat) : "NULL";
    // A missing category shows as the text 'NULL'. A row reads like "1 hoch <person id>".
    EXPECT_EQ(wert("SELECT coalesce(kategorie_id, 'NULL') || ' ' || prioritaet || ' ' || person_id "
                   "FROM eintraege WHERE eltern_id = " + std::to_string(id) + " AND titel = 'Punkt'"),
              kat + " " + prio + " " + std::to_string(person))
        << f.name;
    // A raised priority reaches the open sub-items that were there before.
    EXPECT_EQ(spalte(kind_id, "prioritaet"), prio) << f.name;
  }
}

// An entry without person and category passes NULL to its sub-items for both.
TEST_F(VorlageAnwenden, UnterpunkteOhnePersonUndKategorie) {
  const int64_t t = vorlage("Leer", {{"Punkt", std::nullopt}});
  const int64_t id = eintrag("Ohne alles");
  ASSERT_TRUE(vl::anwenden(db, id, t, std::nullopt, heute).ok());
  EXPECT_EQ(wert("SELECT coalesce(kategorie_id, 'NULL') || coalesce(person_id, 'NULL') FROM eintraege "
                 "WHERE eltern_id = " + std::to_string(id)),
            "NULLNULL");
}

TEST_F(VorlageAnwenden, Abweisungen) {
  const int64_t mit_abstand = vorlage("Mit", {{"P", tage(-1)}});
  const int64_t ohne_abstand = vorlage("Ohne", {{"P", std::nullopt}});

  NeuerEintrag erledigt;
  erledigt.titel = "Fertig";
  erledigt.status = "erledigt";
  erledigt.erledigt_am = "2027-03-01";
  const int64_t erledigt_id = eintrag_sql(db, erledigt);
  NeuerEintrag papierkorb;
  papierkorb.titel = "Weg";
  papierkorb.status = "geloescht";
  papierkorb.geloescht_am = "2027-03-01T10:00:00";
  const int64_t papierkorb_id = eintrag_sql(db, papierkorb);
  // Oben → Mitte → Unten: Unten is on the third level, so sub-items below it would make a fourth.
  const int64_t oben = eintrag("Oben", "2027-06-01");
  NeuerEintrag mitte_n;
  mitte_n.titel = "Mitte";
  mitte_n.eltern_id = oben;
  const int64_t mitte = eintrag_sql(db, mitte_n);
  NeuerEintrag unten_n;
  unten_n.titel = "Unten";
  unten_n.eltern_id = mitte;
  unten_n.faellig = "2027-06-01";
  const int64_t unten = eintrag_sql(db, unten_n);
  // Has no due date, for the template whose point has an offset.
  const int64_t ohne_termin = eintrag("Garage ausmisten");

  const char* nur_offen = "Eine Vorlage lässt sich nur auf einen offenen Eintrag anwenden.";
  struct Fall {
    const char* name;
    int64_t eintrag;
    int64_t vorlage;
    std::optional<std::string> termin;
    std::string text;
  };
  const std::vector<Fall> faelle = {
      {"Eintrag unbekannt", 999, ohne_abstand, std::nullopt, "Eintrag nicht gefunden."},
      {"Eintrag unbekannt, mit Termin", 999, ohne_abstand, "2027-04-01", "Eintrag nicht gefunden."},
      {"Vorlage unbekannt", oben, 999, std::nullopt, "Vorlage nicht gefunden."},
      {"erledigt", erledigt_id, ohne_abstand, std::nullopt, nur_offen},
      {"Papierkorb", papierkorb_id, ohne_abstand, std::nullopt, nur_offen},
      // The store sees the due-date change first.
      {"Papierkorb, mit Termin", papierkorb_id, ohne_abstand, "2027-04-01",
       "Der Eintrag liegt im Papierkorb. Bitte zuerst wiederherstellen."},
      {"dritte Ebene", unten, ohne_abstand, std::nullopt,
       "Hier passen keine Unterpunkte mehr hin (höchstens drei Ebenen). Bitte die Vorlage weiter "
       "oben anwenden."},
      {"ohne Termin", ohne_termin, mit_abstand, std::nullopt,
       "Bitte zuerst den Termin von „Garage ausmisten“ setzen – die Unterpunkte richten sich danach."},
  };
  // Each rejection must leave the number of entries unchanged.
  for (const Fall& f : faelle) {
    const std::string vorher = anzahl_eintraege();
    std::optional<kh_core::Datum> termin;
    if (f.termin) termin = datum(f.termin->c_str());
    auto r = vl::anwenden(db, f.eintrag, f.vorlage, termin, heute);
    ASSERT_FALSE(r.ok()) << f.name;
    EXPECT_EQ(r.fehler().text(), f.text) << f.name;
    EXPECT_EQ(anzahl_eintraege(), vorher) << f.name;
  }
  // No transaction is left open after the rejections.
  EXPECT_FALSE(db.in_transaktion());
}

TEST_F(VorlageAnwenden, AbweisungNachTerminUndUebergabeLaesstBeidesStehen) {
  // A level-2 entry: the due date moves and category and priority arrive, then the level check
  // refuses and no sub-item is made.
  const int64_t t = vorlage("Tief", {{"P", tage(-1)}}, 1, Prioritaet::Hoch);
  const int64_t oben = eintrag("Oben");
  NeuerEintrag mitte;
  mitte.titel = "Mitte";
  mitte.eltern_id = oben;
  const int64_t mitte_id = eintrag_sql(db, mitte);
  NeuerEintrag unten;
  unten.titel = "Unten";
  unten.eltern_id = mitte_id;
  unten.faellig = "2027-06-01";
  const int64_t unten_id = eintrag_sql(db, unten);

  // Due date, category 1 and "hoch" are written before the level check refuses. They are not
  // rolled back.
  auto r = vl::anwenden(db, unten_id, t, datum("2027-07-01"), heute);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fehler().art(), Fehler::Art::Ungueltig);
  EXPECT_EQ(spalte(unten_id, "faellig"), "2027-07-01");
  EXPECT_EQ(spalte(unten_id, "kategorie_id"), "1");
  EXPECT_EQ(spalte(unten_id, "prioritaet"), "hoch");
  EXPECT_EQ(wert("SELECT count(*) FROM eintraege WHERE eltern_id = " + std::to_string(unten_id)), "0");
}

TEST_F(VorlageAnwenden, AbweisungOhneTerminNachUebergabe) {
  // Same pattern without a date: category 1 arrives, then the missing due date is refused, and no
  // sub-item is made.
  const int64_t t = vorlage("Mit", {{"P", tage(-1)}}, 1);
  const int64_t id = eintrag("Ohne Termin");
  auto r = vl::anwenden(db, id, t, std::nullopt, heute);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(spalte(id, "kategorie_id"), "1");
  EXPECT_TRUE(unterpunkte(id).empty());
}

TEST_F(VorlageAnwenden, StoreWeistUnterpunktAbUndKeinerBleibt) {
  // A point with a blank title can only come from outside (sync); the store refuses it.
  const int64_t t = vorlage("Kaputt", {{"Erster", tage(1)}});
  // A blank title at pos 5, after "Erster". Because one point is refused, "Erster" is not kept
  // either.
  sql("INSERT INTO vorlage_punkte(vorlage_id, pos, titel) VALUES(" + std::to_string(t) + ", 5, '  ')");
  const int64_t id = eintrag("Ziel", "2027-04-01");
  auto r = vl::anwenden(db, id, t, std::nullopt, heute);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fehler().text(), "Bitte einen Titel eingeben.");
  EXPECT_TRUE(unterpunkte(id).empty());
  EXPECT_FALSE(db.in_transaktion());
}

// Nothing is deduplicated: applying twice yields two "P".
TEST_F(VorlageAnwenden, ZweimalAnwendenLegtZweimalAn) {
  const int64_t t = vorlage("Einmal", {{"P", std::nullopt}});
  const int64_t id = eintrag("Ziel");
  ASSERT_TRUE(vl::anwenden(db, id, t, std::nullopt, heute).ok());
  ASSERT_TRUE(vl::anwenden(db, id, t, std::nullopt, heute).ok());
  EXPECT_EQ(unterpunkte(id).size(), 2u);
}

// ---- a new entry from a template ----

TEST_F(VorlageAnwenden, NeuAusVorlage) {
  const int64_t t = vorlage("Geburtstag Oma", {{"Einladen", wochen(-2)}, {"Kuchen", tage(-1)}}, 2,
                            Prioritaet::Hoch);
  // The title is trimmed: "  Oma 90  " becomes "Oma 90". Due dates: 05-20 - 14 days = 05-06, and
  // 05-20 - 1 day = 05-19.
  auto r = vl::neu_aus_vorlage(db, t, std::string("  Oma 90  "), datum("2027-05-20"), heute);
  ASSERT_TRUE(r.ok()) << r.fehler().text();
  EXPECT_EQ(r->titel, "Oma 90");
  EXPECT_EQ(r->eltern_id, std::nullopt);
  EXPECT_EQ(r->kategorie_id, std::optional<int64_t>(2));
  EXPECT_EQ(r->prioritaet, Prioritaet::Hoch);
  EXPECT_EQ(r->faellig, datum("2027-05-20"));
  EXPECT_EQ(r->quelle, "Vorlage Geburtstag Oma");
  EXPECT_TRUE(r->stichtag);
  EXPECT_EQ(r->unterpunkte_offen, 2);
  EXPECT_EQ(unterpunkte(r->id), (std::vector<std::string>{
                                    "Einladen|2027-05-06|-2 wochen|Vorlage Geburtstag Oma",
                                    "Kuchen|2027-05-19|-1 tage|Vorlage Geburtstag Oma"}));
  // With DISTINCT, a single "2hoch" shows every sub-item took category 2 and "hoch".
  EXPECT_EQ(wert("SELECT group_concat(DISTINCT kategorie_id || prioritaet) FROM eintraege WHERE "
                 "eltern_id = " + std::to_string(r->id)),
            "2hoch");
}

TEST_F(VorlageAnwenden, NeuAusVorlageTitel) {
  const int64_t t = vorlage("Putzplan", {{"Bad", std::nullopt}});
  struct Fall {
    std::optional<std::string> titel;
    const char* erwartet;
  };
  // A missing, empty or whitespace-only title falls back to the template's name; any other title
  // is trimmed.
  const std::vector<Fall> faelle = {
      {std::nullopt, "Putzplan"}, {std::string(""), "Putzplan"}, {std::string(" \t "), "Putzplan"},
      {std::string(" Frühjahr "), "Frühjahr"}};
  for (const Fall& f : faelle) {
    auto r = vl::neu_aus_vorlage(db, t, f.titel, std::nullopt, heute);
    ASSERT_TRUE(r.ok()) << r.fehler().text();
    EXPECT_EQ(r->titel, f.erwartet);
    EXPECT_EQ(r->faellig, std::nullopt);
    EXPECT_EQ(unterpunkte(r->id), (std::vector<std::string>{"Bad|-|-|Vorlage Putzplan"}));
  }
}

TEST_F(VorlageAnwenden, NeuAusVorlageAbweisungen) {
  const std::string vorher = anzahl_eintraege();
  auto fehlt = vl::neu_aus_vorlage(db, 999, std::nullopt, datum("2027-05-01"), heute);
  ASSERT_FALSE(fehlt.ok());
  EXPECT_EQ(fehlt.fehler().text(), "Vorlage nicht gefunden.");
  // Urlaubsreise has offsets, so a missing reference date is refused. Neither refusal creates an
  // entry.
  auto ohne = vl::neu_aus_vorlage(db, URLAUBSREISE, std::string("Reise"), std::nullopt, heute);
  ASSERT_FALSE(ohne.ok());
  EXPECT_EQ(ohne.fehler().text(), "Bitte den Stichtag wählen – die Unterpunkte richten sich danach.");
  EXPECT_EQ(anzahl_eintraege(), vorher);
}

TEST_F(VorlageAnwenden, NeuAusVorlageFehlschlagBeimAnwendenLaesstEintragStehen) {
  const int64_t t = vorlage("Kaputt", {{"Gut", std::nullopt}});
  // The empty title at pos 1 makes applying fail after the entry was made. The top-level entry,
  // named after the template, stays, and no sub-item remains.
  sql("INSERT INTO vorlage_punkte(vorlage_id, pos, titel) VALUES(" + std::to_string(t) + ", 1, '')");
  auto r = vl::neu_aus_vorlage(db, t, std::nullopt, std::nullopt, heute);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(wert("SELECT count(*) FROM eintraege WHERE titel = 'Kaputt' AND eltern_id IS NULL"), "1");
  EXPECT_EQ(wert("SELECT count(*) FROM eintraege WHERE eltern_id IS NOT NULL"), "0");
}

// ---- a template from an entry ----

class AusEintrag : public VorlageAnwenden {
 protected:
  // Adds a sub-item with an optional stored offset; done and trashed items also get a completion
  // or deletion stamp.
  int64_t kind(int64_t eltern, const char* titel, std::optional<std::string> faellig,
               std::optional<int64_t> abstand_anzahl = std::nullopt,
               std::optional<std::string> abstand_einheit = std::nullopt,
               std::string status = "offen") {
    NeuerEintrag n;
    n.titel = titel;
    n.eltern_id = eltern;
    n.faellig = std::move(faellig);
    n.abstand_anzahl = abstand_anzahl;
    n.abstand_einheit = std::move(abstand_einheit);
    n.status = std::move(status);
    if (n.status == "geloescht") n.geloescht_am = "2027-03-01T10:00:00";
    if (n.status == "erledigt") n.erledigt_am = "2027-03-01";
    return eintrag_sql(db, n);
  }
};

// Points are ordered by due date, ties by id, undated last. The trashed item and the grandchild
// are left out; the done "zehn" stays. Offsets are counted from 2027-06-12: 21 days becomes
// wochen(-3), 14 days wochen(2), and 10 days stays tage(10). A stored offset wins over the date.
TEST_F(AusEintrag, AbstaendeAusDatenUndReihenfolge) {
  NeuerEintrag n;
  n.titel = "Hochzeit";
  n.faellig = "2027-06-12";
  n.kategorie_id = 3;
  n.prioritaet = "hoch";
  const int64_t id = eintrag_sql(db, n);
  kind(id, "vierzehn", "2027-06-26");
  kind(id, "ohne Datum", std::nullopt);
  kind(id, "zehn", "2027-06-22", std::nullopt, std::nullopt, "erledigt");
  kind(id, "null", "2027-06-12");
  kind(id, "minus 21", "2027-05-22");
  kind(id, "gespeichert", "2027-06-13", -2, "monate");  // keeps its stored offset
  kind(id, "auch null", "2027-06-12");                     // same date: by id
  kind(id, "Papierkorb", "2027-06-01", std::nullopt, std::nullopt, "geloescht");
  // This relies on consecutive ids: vierzehn is id+1, ohne Datum id+2, zehn id+3.
  const int64_t zehn_id = id + 3;
  kind(zehn_id, "Enkel", "2027-06-01");

  auto r = vl::aus_eintrag(db, id, heute);
  ASSERT_TRUE(r.ok()) << r.fehler().text();
  EXPECT_EQ(r->name, "Hochzeit");
  EXPECT_EQ(r->beschreibung, "");
  EXPECT_FALSE(r->mitgeliefert);
  EXPECT_EQ(r->kategorie_id, std::optional<int64_t>(3));
  EXPECT_EQ(r->prioritaet, Prioritaet::Hoch);
  const std::vector<VorlagePunkt> erwartet = {
      {"minus 21", wochen(-3)},   {"null", tage(0)},    {"auch null", tage(0)},
      {"gespeichert", monate(-2)}, {"zehn", tage(10)}, {"vierzehn", wochen(2)},
      {"ohne Datum", std::nullopt},
  };
  EXPECT_EQ(r->punkte, erwartet);
  // Nothing but the template was written.
  EXPECT_EQ(wert("SELECT count(*) FROM eintraege WHERE geaendert != '2027-01-01T08:00:00'"), "0");
}

TEST_F(AusEintrag, EintragOhneTermin) {
  // Without a due date on the entry, dated sub-items get no offset, while a stored offset is kept.
  const int64_t id = eintrag("Ohne");
  kind(id, "datiert", "2027-04-01");
  kind(id, "gespeichert", "2027-04-01", 3, "tage");
  auto r = vl::aus_eintrag(db, id, heute);
  ASSERT_TRUE(r.ok()) << r.fehler().text();
  EXPECT_EQ(r->punkte, (std::vector<VorlagePunkt>{{"datiert", std::nullopt}, {"gespeichert", tage(3)}}));
}

// Names are compared ignoring case. "umzug" clashes with the shipped "Umzug" and becomes "umzug
// 2". "UMZUG" also clashes with "umzug 2" and becomes "UMZUG 3", and "Umzug" becomes "Umzug 4".
TEST_F(AusEintrag, FreierName) {
  struct Fall {
    const char* titel;
    const char* erwartet;
  };
  // "Umzug" is shipped; each row's template stays for the next.
  const std::vector<Fall> faelle = {
      {"umzug", "umzug 2"}, {"UMZUG", "UMZUG 3"}, {"Umzug", "Umzug 4"}, {"Neu", "Neu"}, {"neu", "neu 2"}};
  for (const Fall& f : faelle) {
    const int64_t id = eintrag(f.titel);
    kind(id, "P", std::nullopt);
    auto r = vl::aus_eintrag(db, id, heute);
    ASSERT_TRUE(r.ok()) << f.titel << ": " << r.fehler().text();
    EXPECT_EQ(r->name, f.erwartet);
  }
}

TEST_F(AusEintrag, Abweisungen) {
  // Refused: an unknown entry, one without sub-items, and one whose only sub-item is in the trash.
  // The refused calls write no template.
  const int64_t leer = eintrag("Leer");
  const int64_t nur_papierkorb = eintrag("Nur Papierkorb");
  kind(nur_papierkorb, "weg", std::nullopt, std::nullopt, std::nullopt, "geloescht");
  const char* keine = "Dieser Eintrag hat keine Unterpunkte, die sich als Vorlage speichern ließen.";
  struct Fall {
    int64_t id;
    std::string text;
  };
  for (const Fall& f : std::vector<Fall>{{999, "Eintrag nicht gefunden."}, {leer, keine}, {nur_papierkorb, keine}}) {
    auto r = vl::aus_eintrag(db, f.id, heute);
    ASSERT_FALSE(r.ok()) << f.text;
    EXPECT_EQ(r.fehler().text(), f.text);
  }
  EXPECT_EQ(wert("SELECT count(*) FROM vorlagen"), "6");
}

}  // namespace
