/*
 * Checks the store's entry list and its prebuilt text form against a test database. Every read in
 * the fixture goes through liste with the fixture's today, then compares liste_text's whole text,
 * size and joined pieces with json_text of the same records. The cases cover the open view's sort
 * order, including Unicode titles and the full date range, and the order of the other three views.
 * They also cover entries hidden under a parent in the trash, the category, person, high-priority
 * and word-search filters, and per-category daily limits that set due entries back only in the
 * read. The remaining cases cover rows the reader cannot parse, rows whose optional parts must not
 * carry over in the text form, and the parsing of a filter from query values and of an Ansicht
 * from JSON.
 */
#include "store/liste.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "eintraege_sql.h"
#include "gemeinsam/text.h"
#include "http/eintrag_routen.h"
#include "test_hilfe.h"

namespace {

using kh_core::faelligkeit::Gruppe;
using kh_server::store::Ansicht;
using kh_server::store::Eintrag;
using kh_server::store::Fehler;
using kh_server::store::Filter;
using kh_test::datum;
using kh_test::NeuerEintrag;

// Fixture whose helpers insert entries by SQL and read them back only through lesen, so no test
// can skip the text-form check.
class ListeTest : public kh_test::DatenbankTest {
 protected:
  // Returns the id of the inserted row; fields not set in n keep NeuerEintrag's defaults.
  int64_t neu(NeuerEintrag n) { return kh_test::eintrag_sql(db, n); }
  // Shorthand for an entry with only a title and an optional due date in YYYY-MM-DD form.
  int64_t neu(const std::string& titel, std::optional<std::string> faellig = std::nullopt) {
    NeuerEintrag n;
    n.titel = titel;
    n.faellig = std::move(faellig);
    return neu(n);
  }
  // Every read also checks the list's text form against the text of the records.
  std::vector<Eintrag> lesen(const Filter& f) {
    // heute is the reference date for overdue, escalation and daily-limit decisions. The dates in
    // these tests imply 2027-03-15: 2027-03-10 is five days overdue.
    auto r = kh_server::store::liste(db, f, heute);
    EXPECT_TRUE(r.ok()) << r.fehler().text();
    // On failure this returns an empty list after the EXPECT has already failed, so the caller's
    // comparison fails too instead of crashing.
    if (!r.ok()) return {};
    // The text form is built for the same filter and day, so it must list the same rows in the
    // same order as liste.
    text_pruefen(f, r.wert());
    return std::move(r).wert();
  }
  // Three separate checks: the whole text, the reported size, and the pieces joined in order. The
  // pieces must add up to exactly the text.
  void text_pruefen(const Filter& f, const std::vector<Eintrag>& eintraege) {
    auto t = kh_server::store::liste_text(db, f, heute);
    ASSERT_TRUE(t.ok()) << t.fehler().text();
    // The expected text comes from serializing the records, so the two read paths must agree byte
    // for byte.
    const std::string erwartet = kh_server::json_text(eintraege);
    EXPECT_EQ(t->text(), erwartet);
    EXPECT_EQ(t->groesse(), erwartet.size());
    std::string zusammen;
    for (std::string_view s : t->stuecke()) zusammen += s;
    EXPECT_EQ(zusammen, erwartet);
  }
  std::vector<std::string> titel(const Filter& f) {
    std::vector<std::string> aus;
    for (const Eintrag& e : lesen(f)) aus.push_back(e.titel);
    return aus;
  }
  // Reads the titles for one view with every other filter field left at its default.
  std::vector<std::string> titel(Ansicht a) {
    Filter f;
    f.ansicht = a;
    return titel(f);
  }
  // Reads the titles of the open view matching a search text, with no other filter set.
  std::vector<std::string> suche(const std::string& text) {
    Filter f;
    f.suche = text;
    return titel(f);
  }
};

using Titel = std::vector<std::string>;

// Group, then high priority, then dated before undated, then date, then lower-cased title,
// then id.
TEST_F(ListeTest, OffeneAnsichtSortiert) {
  // The 3 is the number of overdue days after which this category escalates, as the escalated
  // entry below relies on.
  const int64_t eskalierend = kh_test::kategorie_sql(db, "Steuern", std::nullopt, 3);
  neu("Zebra", "2027-03-10");
  NeuerEintrag alpha;
  alpha.titel = "Alpha";
  alpha.faellig = "2027-03-10";
  alpha.prioritaet = "hoch";
  neu(alpha);
  neu("mango", "2027-03-01");
  NeuerEintrag eskaliert;
  eskaliert.titel = "eskaliert";
  // Escalation makes it sort with the high-priority entries: it comes right after Alpha and before
  // Kind, whose earlier date would otherwise put it first.
  eskaliert.faellig = "2027-03-10";  // five days overdue, category escalates after three
  eskaliert.kategorie_id = eskalierend;
  neu(eskaliert);
  neu("heute fällig", "2027-03-15");
  neu("Birne", "2027-03-20");
  neu("apfel", "2027-03-20");
  neu("gleich", "2027-03-22");
  // Same lower-cased title as "gleich", so only the id decides: gleich was inserted first and
  // comes first.
  neu("GLEICH", "2027-03-22");
  neu("später", "2027-05-01");
  neu("ohne");
  NeuerEintrag zurueck_datiert;
  zurueck_datiert.titel = "zurück datiert";
  zurueck_datiert.faellig = "2027-03-01";
  zurueck_datiert.zurueckgestellt_bis = "2027-03-20";
  NeuerEintrag zurueck_ohne;
  zurueck_ohne.titel = "zurück ohne";
  zurueck_ohne.zurueckgestellt_bis = "2027-03-18";
  // Inserted before zurueck_datiert, so its lower id would put it first; the expected order shows
  // that dated before undated wins over id within the set-back group.
  neu(zurueck_ohne);
  neu(zurueck_datiert);
  // A reference date: its own date never makes it due, it sorts as a dated "ohne_termin".
  const int64_t stichtag = neu("Stichtag", "2027-03-01");
  NeuerEintrag kind;
  kind.titel = "Kind";
  kind.eltern_id = stichtag;
  kind.faellig = "2027-02-28";
  // Its date is one day before its parent's (2027-02-28), which makes it overdue and places it
  // ahead of mango's 2027-03-01.
  kind.abstand_anzahl = -1;
  kind.abstand_einheit = "tage";
  neu(kind);
  // Not in the open view.
  NeuerEintrag pausiert;
  pausiert.titel = "pausiert";
  // A paused recurrence belongs to the paused view only, though its date is overdue.
  pausiert.iv_anzahl = 1;
  pausiert.iv_pausiert = true;
  pausiert.faellig = "2027-03-01";
  neu(pausiert);
  NeuerEintrag fertig;
  fertig.titel = "fertig";
  fertig.status = "erledigt";
  neu(fertig);

  // Expected order: high or escalated, then overdue by date (Kind, mango, Zebra), then due today,
  // then later dates with case-folded title ties, then the reference date, the undated entry and
  // the set-back entries.
  EXPECT_EQ(titel(Filter{}),
            (Titel{"Alpha", "eskaliert", "Kind", "mango", "Zebra", "heute fällig", "apfel", "Birne",
                   "gleich", "GLEICH", "später", "Stichtag", "ohne", "zurück datiert",
                   "zurück ohne"}));
}

// Lower-cased UTF-8 "ä" starts with a byte above every ASCII letter, hence "Ärger" last. "apfel"
// comes before "Apfelbaum" because it is a prefix of it.
TEST_F(ListeTest, TitelOhneFallUndMitUmlauten) {
  // Full lower-casing: "Ärger" sorts as "ärger", after every ASCII letter; equal lower-cased
  // titles keep their ids' order.
  neu("Ärger", "2027-03-20");
  neu("zoo", "2027-03-20");
  neu("ÄRGER", "2027-03-20");
  neu("Apfelbaum", "2027-03-20");
  neu("apfel", "2027-03-20");
  EXPECT_EQ(titel(Filter{}), (Titel{"apfel", "Apfelbaum", "zoo", "Ärger", "ÄRGER"}));
}

// Titles order by the bytes of their full Unicode lower-case forms, however they are lowered:
// ASCII and Latin-1 while comparing, anything else through ICU; ties keep the ids' order.
TEST_F(ListeTest, TitelOrdnungWieIhreKleinbuchstaben) {
  // Mixes letters whose lower case changes length or form (ß, İ, Ω, Ÿ), symbols without case (×,
  // ÷), µ and the empty title.
  std::vector<std::string> alle = {"Ärger", "ärger", "ÄRGER", "Straße", "STRASSE", "strasse",
                                   "İstanbul", "istanbul", "Ωmega", "ωmega", "Zoo", "zoo",
                                   "ÄB", "äb", "Äc", "ÿ", "Ÿ", "×", "÷", "µ", "ß", ""};
  // Adds every code point from space to U+017F except DEL and the C1 controls U+007F to U+009F.
  // Some of them duplicate the titles above.
  for (char32_t c = 0x20; c <= 0x17F; ++c) {
    if (c >= 0x7F && c < 0xA0) continue;
    std::string t;
    kh_core::text::utf8_anhaengen(t, c);
    alle.push_back(t);
  }
  // A fixed seed keeps the shuffle repeatable. The shuffled order is also the insertion, and so
  // the id, order.
  std::shuffle(alle.begin(), alle.end(), std::mt19937(7));
  for (const std::string& t : alle) neu(t, "2027-03-20");
  Titel erwartet = alle;
  // stable_sort keeps equal keys in vector order, which is insertion order, so it models the
  // list's tie-break by id.
  std::stable_sort(erwartet.begin(), erwartet.end(), [](const std::string& a, const std::string& b) {
    return kh_core::text::klein(a) < kh_core::text::klein(b);
  });
  EXPECT_EQ(titel(Filter{}), erwartet);
}

// Dates from 0001-01-01 to 9999-12-31, including the day before 1970-01-01, must sort
// chronologically. All but "spät" are overdue, so they share one group.
TEST_F(ListeTest, FaelligkeitSortiertUeberDenGanzenDatumsbereich) {
  neu("spät", "9999-12-31");
  neu("gestern", "2027-03-14");
  neu("1970", "1970-01-01");
  neu("erster Tag", "0001-01-01");
  neu("1969", "1969-12-31");
  EXPECT_EQ(titel(Filter{}), (Titel{"erster Tag", "1969", "1970", "gestern", "spät"}));
}

TEST_F(ListeTest, AndereAnsichtenInIhrerOrdnung) {
  // Paused recurring entries, all on the same date, so only the title orders them.
  for (const char* t : {"beta", "Ärger", "Alpha", "gamma"}) {
    NeuerEintrag n;
    n.titel = t;
    n.iv_anzahl = 2;
    n.iv_pausiert = true;
    n.faellig = "2027-03-01";
    neu(n);
  }
  struct Fertig {
    const char* titel;
    const char* erledigt_am;
  };
  // The completed view shows the newest erledigt_am first; B and C tie on 2027-03-10, and C, the
  // later-inserted row, comes first.
  for (Fertig f : {Fertig{"A", "2027-03-01"}, Fertig{"B", "2027-03-10"}, Fertig{"C", "2027-03-10"}}) {
    NeuerEintrag n;
    n.titel = f.titel;
    n.status = "erledigt";
    n.erledigt_am = f.erledigt_am;
    neu(n);
  }
  struct Weg {
    const char* titel;
    const char* geloescht_am;
  };
  // The trash view orders by geloescht_am with the newest first, including the time of day: Y at
  // 18:00 comes before X at 09:00 on the same day.
  for (Weg w : {Weg{"X", "2027-03-14T09:00:00"}, Weg{"Y", "2027-03-14T18:00:00"},
                Weg{"Z", "2027-03-01T12:00:00"}}) {
    NeuerEintrag n;
    n.titel = w.titel;
    n.status = "geloescht";
    n.geloescht_am = w.geloescht_am;
    neu(n);
  }
  neu("offen");
  // NOCASE folds ASCII letters only, so "Ärger" sorts after them.
  EXPECT_EQ(titel(Ansicht::Pausiert), (Titel{"Alpha", "beta", "gamma", "Ärger"}));
  EXPECT_EQ(titel(Ansicht::Erledigt), (Titel{"C", "B", "A"}));
  EXPECT_EQ(titel(Ansicht::Papierkorb), (Titel{"Y", "X", "Z"}));
  EXPECT_EQ(titel(Ansicht::Offen), (Titel{"offen"}));
}

// An open parent under a trashed grandparent hides its whole subtree from the open, paused and
// completed views. In the trash only entries that were trashed themselves appear, newest first.
TEST_F(ListeTest, UnterpunkteImPapierkorbGeschuetzterEltern) {
  NeuerEintrag g;
  g.titel = "Großeltern";
  g.status = "geloescht";
  g.geloescht_am = "2027-03-14T09:00:00";
  const int64_t gid = neu(g);
  NeuerEintrag p;
  p.titel = "Eltern";
  p.eltern_id = gid;
  const int64_t pid = neu(p);
  // Builds a child of the open parent; only deleted children get a deletion stamp, one day before
  // the grandparent's.
  auto kind = [&](const char* t, const char* status) {
    NeuerEintrag k;
    k.titel = t;
    k.eltern_id = pid;
    k.status = status;
    if (std::string(status) == "geloescht") k.geloescht_am = "2027-03-13T09:00:00";
    return k;
  };
  neu(kind("offenes Kind", "offen"));
  neu(kind("fertiges Kind", "erledigt"));
  NeuerEintrag pausiert = kind("pausiertes Kind", "offen");
  pausiert.iv_anzahl = 1;
  pausiert.iv_pausiert = true;
  pausiert.faellig = "2027-03-01";
  neu(pausiert);
  neu(kind("gelöschtes Kind", "geloescht"));
  neu("frei");

  // Only the free-standing entry is open; none of the three live children show up anywhere.
  EXPECT_EQ(titel(Ansicht::Offen), (Titel{"frei"}));
  EXPECT_EQ(titel(Ansicht::Pausiert), Titel{});
  EXPECT_EQ(titel(Ansicht::Erledigt), Titel{});
  EXPECT_EQ(titel(Ansicht::Papierkorb), (Titel{"Großeltern", "gelöschtes Kind"}));
}

// Category, person and high filters only return an entry by its own fields; a child does not match
// through its parent's category.
TEST_F(ListeTest, KategoriePersonUndHoch) {
  const int64_t haus = kh_test::kategorie_sql(db, "Werkstatt", std::nullopt, 3);
  const int64_t garten = kh_test::kategorie_sql(db, "Beet");
  const int64_t anna = kh_test::person_sql(db, "Anna");
  NeuerEintrag eltern;
  eltern.titel = "Eltern";
  eltern.kategorie_id = haus;
  // One day overdue is below the category's three-day threshold, so Eltern is not counted as high.
  // The entry due 2027-03-10 is five days overdue, so it is.
  eltern.faellig = "2027-03-14";  // one day overdue: not yet escalated
  const int64_t eid = neu(eltern);
  NeuerEintrag kind;
  kind.titel = "Kind";
  kind.eltern_id = eid;
  kind.kategorie_id = garten;
  kind.person_id = anna;
  neu(kind);
  NeuerEintrag eskaliert;
  eskaliert.titel = "eskaliert";
  eskaliert.kategorie_id = haus;
  eskaliert.faellig = "2027-03-10";
  neu(eskaliert);
  NeuerEintrag hoch;
  hoch.titel = "hoch";
  hoch.prioritaet = "hoch";
  neu(hoch);
  NeuerEintrag hoch_fertig = hoch;
  hoch_fertig.titel = "hoch fertig";
  hoch_fertig.status = "erledigt";
  hoch_fertig.erledigt_am = "2027-03-01";
  neu(hoch_fertig);

  Filter f;
  f.kategorie = haus;
  // The escalated entry sorts first as high, then Eltern; Kind is excluded because its own
  // category is garten.
  EXPECT_EQ(titel(f), (Titel{"eskaliert", "Eltern"}));
  f.kategorie = garten;
  EXPECT_EQ(titel(f), (Titel{"Kind"}));
  f = Filter{};
  f.person = anna;
  EXPECT_EQ(titel(f), (Titel{"Kind"}));
  f = Filter{};
  f.hoch = true;
  // The high filter counts escalated entries as high and, in the open view, leaves out the
  // completed high entry.
  EXPECT_EQ(titel(f), (Titel{"eskaliert", "hoch"}));
  f.ansicht = Ansicht::Erledigt;
  // Changing only the view keeps hoch set, so the completed high entry is found in the completed
  // view.
  EXPECT_EQ(titel(f), (Titel{"hoch fertig"}));
  f = Filter{};
  f.kategorie = 4711;
  // An unknown category id yields an empty list, not an error.
  EXPECT_EQ(titel(f), Titel{});
}

// Search splits the text into words and needs every word to occur, case-insensitively and also as
// part of a word, in the title, the order data, the notes or the parent's title.
TEST_F(ListeTest, SucheNachWoertern) {
  neu("Ölfilter wechseln", "2027-03-01");
  NeuerEintrag bestellt;
  bestellt.titel = "Öl nachkaufen";
  bestellt.faellig = "2027-03-02";
  // Order data is searchable too: "Filter-Shop" gives this entry the word "filter" and "B-4711"
  // the order number.
  bestellt.bestellung = R"({"haendler":"Filter-Shop","nummer":"B-4711","status":"bestellt"})";
  neu(bestellt);
  neu("Öl prüfen", "2027-03-03");
  const int64_t eltern = neu("Ölfilter Auto", "2027-03-04");
  NeuerEintrag kind;
  kind.titel = "Termin machen";
  kind.eltern_id = eltern;
  kind.faellig = "2027-03-05";
  neu(kind);
  NeuerEintrag notizen;
  notizen.titel = "Heizung";
  notizen.faellig = "2027-03-06";
  notizen.beschreibung = "Thermostat tauschen";
  notizen.stand = "Angebot liegt vor";
  notizen.naechster_schritt = "Handwerker anrufen";
  neu(notizen);

  // All six entries in list order, which follows their due dates; results below keep this order.
  const Titel alle = {"Ölfilter wechseln", "Öl nachkaufen", "Öl prüfen", "Ölfilter Auto",
                      "Termin machen", "Heizung"};
  struct Fall {
    const char* suche;
    Titel treffer;
  };
  const std::vector<Fall> faelle = {
      {"öl filter", {"Ölfilter wechseln", "Öl nachkaufen", "Ölfilter Auto", "Termin machen"}},
      {"  FILTER\tÖL ", {"Ölfilter wechseln", "Öl nachkaufen", "Ölfilter Auto", "Termin machen"}},
      {"b-4711", {"Öl nachkaufen"}},
      {"shop b-47", {"Öl nachkaufen"}},
      {"thermo", {"Heizung"}},
      {"angebot handwerker", {"Heizung"}},
      {"auto termin", {"Termin machen"}},
      {"öl zange", {}},
      {"", alle},
      {" \u00a0 ", alle},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.suche);
    EXPECT_EQ(suche(f.suche), f.treffer);
  }
}

// Fixture with four entries in one category and one elsewhere. Each test adds completions to
// trigger or lift that category's daily limit.
class TageslimitTest : public ListeTest {
 protected:
  int64_t garten = 0;
  int64_t ueberfaellig = 0, faellig_heute = 0, naechste_woche = 0, ohne_termin = 0;
  int64_t fremd = 0;

  void SetUp() override {
    // The 2 is the category's daily limit: two completions dated today reach it in the tests
    // below.
    garten = kh_test::kategorie_sql(db, "Beete", 2);
    auto in_garten = [&](const char* t, std::optional<std::string> faellig) {
      NeuerEintrag n;
      n.titel = t;
      n.kategorie_id = garten;
      n.faellig = std::move(faellig);
      return neu(n);
    };
    // Overdue and due-today entries are the ones a reached limit sets back; the next-week and
    // undated ones are never affected.
    ueberfaellig = in_garten("Garten überfällig", "2027-03-10");
    faellig_heute = in_garten("Garten heute", "2027-03-15");
    naechste_woche = in_garten("Garten nächste Woche", "2027-03-22");
    ohne_termin = in_garten("Garten ohne Termin", std::nullopt);
    fremd = neu("Haus überfällig", "2027-03-11");
  }
};

// Two completions today in the limited category: one on a completed entry, one on an entry not yet
// due. Together they reach the limit of 2.
TEST_F(TageslimitTest, ErreichtesLimitStelltFaelligeZurueck) {
  // A done entry's completion counts as well.
  NeuerEintrag fertig;
  fertig.titel = "Garten fertig";
  fertig.kategorie_id = garten;
  fertig.status = "erledigt";
  const int64_t fertig_id = neu(fertig);
  kh_test::erledigung_sql(db, fertig_id, "2027-03-15");
  kh_test::erledigung_sql(db, naechste_woche, "2027-03-15");

  auto l = lesen(Filter{});
  std::vector<std::string> reihenfolge;
  for (const Eintrag& e : l) reihenfolge.push_back(e.titel);
  // The other category's entry leads as overdue. The two set-back garden entries move behind the
  // not-yet-due and undated ones.
  EXPECT_EQ(reihenfolge, (Titel{"Haus überfällig", "Garten nächste Woche", "Garten ohne Termin",
                                "Garten überfällig", "Garten heute"}));
  for (const Eintrag& e : l) {
    SCOPED_TRACE(e.titel);
    const bool ruht = e.id == ueberfaellig || e.id == faellig_heute;
    EXPECT_EQ(e.tageslimit_erreicht, ruht);
    if (ruht) {
      EXPECT_EQ(e.gruppe, Gruppe::Zurueckgestellt);
      // They are set back to the day after today, 2027-03-16.
      EXPECT_EQ(e.zurueckgestellt_bis, datum("2027-03-16"));
    } else {
      EXPECT_EQ(e.zurueckgestellt_bis, std::nullopt);
    }
  }
  // Nothing is written.
  EXPECT_EQ(wert("SELECT count(*) FROM eintraege WHERE zurueckgestellt_bis IS NOT NULL"), "0");

  // Taking one completion back lifts the limit on the next read.
  sql("UPDATE erledigungen SET rueckgaengig = 1 WHERE eintrag_id = " + std::to_string(fertig_id));
  for (const Eintrag& e : lesen(Filter{})) EXPECT_FALSE(e.tageslimit_erreicht) << e.titel;
}

// The limit takes effect when today's completions reach it, also when they exceed it. Earlier days
// do not count, and a limit of 0 or NULL means no limit.
TEST_F(TageslimitTest, LimitGreiftNur) {
  struct Fall {
    const char* name;
    const char* tageslimit;  // SQL value
    std::vector<const char*> tage;
    bool greift;
  };
  const std::vector<Fall> faelle = {
      {"zwei heute, Limit 2", "2", {"2027-03-15", "2027-03-15"}, true},
      {"drei heute, Limit 2", "2", {"2027-03-15", "2027-03-15", "2027-03-15"}, true},
      {"eine heute, Limit 2", "2", {"2027-03-15", "2027-03-14"}, false},
      {"gestern zählt nicht", "2", {"2027-03-14", "2027-03-14"}, false},
      {"Limit 0", "0", {"2027-03-15", "2027-03-15"}, false},
      {"kein Limit", "NULL", {"2027-03-15", "2027-03-15"}, false},
      {"Limit 1", "1", {"2027-03-15"}, true},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    // Clears completions so each case starts from zero; the category's limit is overwritten per
    // case as well.
    sql("DELETE FROM erledigungen");
    sql(std::string("UPDATE kategorien SET tageslimit = ") + f.tageslimit +
        " WHERE id = " + std::to_string(garten));
    // All completions go to the entry due next week, which is not itself due, showing that any
    // completion in the category counts.
    for (const char* tag : f.tage) kh_test::erledigung_sql(db, naechste_woche, tag);
    bool gesetzt = false;
    for (const Eintrag& e : lesen(Filter{})) gesetzt = gesetzt || e.tageslimit_erreicht;
    EXPECT_EQ(gesetzt, f.greift);
  }
}

// The limit still applies when category and search filters narrow the open view. Other views never
// set the flag.
TEST_F(TageslimitTest, NurInDerOffenenAnsicht) {
  kh_test::erledigung_sql(db, naechste_woche, "2027-03-15");
  kh_test::erledigung_sql(db, naechste_woche, "2027-03-15");
  Filter f;
  f.kategorie = garten;
  f.suche = "überfällig";
  auto l = lesen(f);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_TRUE(l[0].tageslimit_erreicht);

  NeuerEintrag n;
  n.titel = "x";
  n.kategorie_id = garten;
  n.status = "erledigt";
  neu(n);
  f = Filter{};
  f.ansicht = Ansicht::Erledigt;
  for (const Eintrag& e : lesen(f)) EXPECT_FALSE(e.tageslimit_erreicht);
}

// One row with a value the reader refuses does not take down the list: it is listed with that
// value read as absent, in both forms of the list.
TEST_F(ListeTest, UnlesbareZeileNimmtDieListeNichtMit) {
  // Raw rows bypass the helper: a recurrence count without its other parts, a date in dotted form,
  // and timestamps of 'x'.
  sql("INSERT INTO eintraege(uid, titel, iv_anzahl, erstellt, geaendert) VALUES('kaputt', "
      "'kaputt', 1, 'x', 'x')");
  sql("INSERT INTO eintraege(uid, titel, faellig, erstellt, geaendert) VALUES('datum', "
      "'datum', '17.12.2026', 'x', 'x')");
  sql("INSERT INTO eintraege(uid, titel, erstellt, geaendert) VALUES('gut', 'gut', 'x', 'x')");
  auto r = kh_server::store::liste(db, Filter{}, heute);
  ASSERT_TRUE(r.ok()) << r.fehler().inhalt();
  // All three rows are listed, and the text form still matches the serialized records.
  EXPECT_EQ(r->size(), 3u);
  auto t = kh_server::store::liste_text(db, Filter{}, heute);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->text(), kh_server::json_text(r.wert()));
}

// The text form reads all rows into one record: a row without an optional part (recurrence,
// measurement, order, offset, parent, link) after one with it must not show the earlier row's.
TEST_F(ListeTest, TextformUebernimmtNichtsVonDerVorigenZeile) {
  // Three rounds each insert a fully filled entry, a sparse child with a negative offset, and an
  // empty entry. Rows with and without every optional part alternate in each view's read.
  const int64_t kategorie = kh_test::kategorie_sql(db, "Werkstatt", std::nullopt, 3);
  NeuerEintrag voll;
  voll.titel = "Voll mit einem Titel, der länger ist als ein kurzer Text";
  voll.kategorie_id = kategorie;
  voll.prioritaet = "hoch";
  voll.faellig = "2027-03-01";
  voll.iv_anzahl = 2;
  voll.iv_anker = "2027-01-01";
  voll.iv_pause_von = 11;
  voll.iv_pause_bis = 2;
  voll.mess_name = "Zählerstand";
  voll.beschreibung = "Eine lange Beschreibung mit \"Zeichen\" und\nZeilen";
  voll.stand = "halb fertig, aber noch nicht ganz";
  voll.naechster_schritt = "Ersatzteil bestellen und einbauen";
  voll.bestellung =
      R"({"haendler":"Laden","nummer":"A-1","preis":19.99,"status":"versandt","sendung":"DHL",)"
      R"("rueckgabe_bis":"2027-03-29","garantie_bis":null,)"
      R"("verlauf":[{"status":"bestellt","datum":"2027-03-10"}]})";
  NeuerEintrag leer;
  leer.titel = "Leer";
  for (int i = 0; i < 3; ++i) {
    const int64_t oben = neu(voll);
    // Link and measurement unit are set by SQL after insertion, and a completion with a measured
    // value follows.
    sql("UPDATE eintraege SET link = 'https://example.org/ein/langer/pfad', "
        "mess_einheit = 'kWh' WHERE id = " + std::to_string(oben));
    sql("INSERT INTO erledigungen(eintrag_id, datum, wert, erstellt) VALUES(" +
        std::to_string(oben) + ", '2027-03-01', 12.5, '2027-03-01T08:00:00')");
    NeuerEintrag unter = leer;
    unter.eltern_id = oben;
    unter.abstand_anzahl = -2;
    unter.abstand_einheit = "wochen";
    neu(unter);
    neu(leer);
  }
  for (Ansicht a : {Ansicht::Offen, Ansicht::Pausiert, Ansicht::Erledigt, Ansicht::Papierkorb}) {
    Filter f;
    f.ansicht = a;
    // lesen does the comparison; the returned rows are not needed here.
    lesen(f);
  }
  Filter hoch;
  hoch.hoch = true;
  // Only the three full entries carry high priority; the sparse rows after them must not pick it
  // up.
  EXPECT_EQ(lesen(hoch).size(), 3u);
}

// filter_aus_query ignores unknown keys, even repeated ones, and key names are case-sensitive. It
// rejects a repeated known key, malformed or out-of-range integers, and booleans other than exact
// true or false.
TEST(FilterAusQuery, Tabelle) {
  using W = kh_server::QueryWerte;
  struct Fall {
    const char* name;
    W werte;
    const char* fehler;  // nullptr: readable
  };
  const std::vector<Fall> faelle = {
      {"leer", {}, nullptr},
      {"unbekannte Schlüssel, auch doppelt", {{"x", "1"}, {"x", "2"}, {"Ansicht", "Offen"}}, nullptr},
      {"leere Suche", {{"suche", ""}}, nullptr},
      {"Ansicht groß", {{"ansicht", "Offen"}},
       "unknown variant `Offen`, expected one of `offen`, `pausiert`, `erledigt`, `papierkorb`"},
      {"doppelt", {{"suche", "a"}, {"kategorie", "1"}, {"suche", "b"}}, "duplicate field `suche`"},
      {"keine Zahl", {{"kategorie", "abc"}}, "invalid digit found in string"},
      {"Zahl mit Rest", {{"person", "12 "}}, "invalid digit found in string"},
      {"leere Zahl", {{"kategorie", ""}}, "cannot parse integer from empty string"},
      {"nur Vorzeichen", {{"kategorie", "-"}}, "invalid digit found in string"},
      {"zu groß", {{"kategorie", "9223372036854775808"}}, "number too large to fit in target type"},
      {"zu klein", {{"person", "-9223372036854775809"}}, "number too small to fit in target type"},
      {"hoch als 1", {{"hoch", "1"}}, "provided string was not `true` or `false`"},
      {"hoch groß", {{"hoch", "TRUE"}}, "provided string was not `true` or `false`"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    auto r = kh_server::filter_aus_query(f.werte);
    // A null error text marks a case that must parse.
    if (!f.fehler) {
      EXPECT_TRUE(r.ok()) << r.fehler().text();
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fehler().text(), f.fehler);
  }

  // A leading plus sign is accepted, and the lowest int64 value parses without overflow.
  auto r = kh_server::filter_aus_query({{"ansicht", "papierkorb"},
                                                 {"suche", "öl filter"},
                                                 {"kategorie", "+3"},
                                                 {"person", "-9223372036854775808"},
                                                 {"hoch", "true"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->ansicht, Ansicht::Papierkorb);
  EXPECT_EQ(r->suche, "öl filter");
  EXPECT_EQ(r->kategorie, 3);
  EXPECT_EQ(r->person, INT64_MIN);
  EXPECT_TRUE(r->hoch);

  // With no query values the filter is the open view with no search, category or person, and hoch
  // is off.
  auto standard = kh_server::filter_aus_query({});
  ASSERT_TRUE(standard.ok());
  EXPECT_EQ(standard->ansicht, Ansicht::Offen);
  EXPECT_EQ(standard->suche, std::nullopt);
  EXPECT_EQ(standard->kategorie, std::nullopt);
  EXPECT_EQ(standard->person, std::nullopt);
  EXPECT_FALSE(standard->hoch);
}

}  // namespace

namespace {

// Only the four lower-case strings read as a view; other case, leading space, numbers and null are
// refused.
TEST(AnsichtLesen, NurDieVierTexte) {
  struct Fall {
    const char* json;
    std::optional<Ansicht> ansicht;
  };
  const std::vector<Fall> faelle = {
      {R"("offen")", Ansicht::Offen},       {R"("pausiert")", Ansicht::Pausiert},
      {R"("erledigt")", Ansicht::Erledigt}, {R"("papierkorb")", Ansicht::Papierkorb},
      {R"("Offen")", std::nullopt},         {R"(" offen")", std::nullopt},
      {R"(1)", std::nullopt},               {R"(null)", std::nullopt},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.json);
    auto r = kh_core::json::lesen<Ansicht>(kh_core::json::parsen(f.json).wert());
    ASSERT_EQ(r.ok(), f.ansicht.has_value());
    if (r.ok()) {
      EXPECT_EQ(r.wert(), *f.ansicht);
      const std::string json = f.json;
      // Writing the view back as text gives the JSON string without its surrounding quotes.
      EXPECT_EQ(kh_server::store::text(r.wert()), json.substr(1, json.size() - 2));
    }
  }
}

}  // namespace
