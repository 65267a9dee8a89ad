/*
 * Tests the store's completion operations (erledigen, erledigung_zuruecknehmen, zurueckstellen,
 * pausieren and fortsetzen) against a fresh database fixture whose today is 2027-03-15. Each test
 * inserts entries, and sometimes completion rows, straight through SQL helpers, runs one operation
 * and then checks both the returned Eintrag and the eintraege and erledigungen rows read back
 * through quote(). A refusal must carry the right error kind and text and leave the rows exactly
 * as they were. A database failure must roll back every partial write and leave no transaction
 * open. Further tests trace the date arithmetic of recurring entries, taking back completions
 * newest first, input checks and the JSON reading of ErledigenEingabe.
 */
#include "store/erledigen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "eintraege_sql.h"
#include "store/eintrag_schreiben.h"
#include "test_hilfe.h"

namespace {

using kh_core::faelligkeit::Gruppe;
using kh_server::store::Eintrag;
using kh_server::store::ErledigenEingabe;
using kh_server::store::Ergebnis;
using kh_server::store::Fehler;
using kh_server::store::Status;
using kh_test::datum;
using kh_test::NeuerEintrag;

// These refusal texts are compared verbatim with what the store returns, so any change of wording
// in the store must be repeated here.
constexpr const char* NUR_OFFENE = "Nur offene Einträge können erledigt werden.";
constexpr const char* PAPIERKORB = "Der Eintrag liegt im Papierkorb. Bitte zuerst wiederherstellen.";
constexpr const char* KEINE_ERLEDIGUNG = "Es gibt keine Erledigung, die zurückgenommen werden kann.";
constexpr const char* NICHT_ZURUECKSTELLBAR = "Nur offene Einträge können zurückgestellt werden.";
constexpr const char* NICHT_PAUSIERBAR = "Nur offene Einträge mit Intervall können pausiert werden.";
constexpr const char* NICHT_PAUSIERT = "Dieses Intervall ist nicht pausiert.";

// "offen", "erledigt, pausiert", ... for a success; the error's text for a failure.
std::string kurz(const Ergebnis<Eintrag>& r) {
  // A failure yields its message, so one string column in the state table can hold either outcome.
  if (!r) return r.fehler().text();
  std::string t(kh_server::store::text(r->status));
  // The paused marker is added only when an interval exists and is paused.
  if (r->intervall && r->intervall->pausiert) t += ", pausiert";
  return t;
}

class ErledigenTest : public kh_test::DatenbankTest {
 protected:
  int64_t neu(const NeuerEintrag& n) { return kh_test::eintrag_sql(db, n); }
  // Reads one SQL expression for a single entry. The id is spliced in as a number, which is safe
  // only for the integer ids used here.
  std::string spalte(const std::string& ausdruck, int64_t id) {
    return wert("SELECT " + ausdruck + " FROM eintraege WHERE id = " + std::to_string(id));
  }
  // The completion rows of an entry, oldest first, as "datum|faellig_war|naechster|...".
  std::vector<std::string> erledigungen(int64_t id) {
    // quote() prints NULL as NULL and text in single quotes, so a missing note and an empty note
    // differ (NULL against ''). Ordering by id gives insertion order, which is oldest first.
    auto a = db.anweisung(
        "SELECT datum || '|' || quote(faellig_war) || '|' || quote(naechster) || '|' || "
        "quote(person_id) || '|' || quote(notiz) || '|' || quote(wert) || '|' || rueckgaengig "
        "FROM erledigungen WHERE eintrag_id = ?1 ORDER BY id");
    EXPECT_TRUE(a.ok());
    a->binden(1, id);
    std::vector<std::string> aus;
    while (a->schritt().wert()) aus.push_back(a->spalte<std::string>(0).wert());
    return aus;
  }
  // Everything the operations may change, to show that a refusal wrote nothing.
  std::string abbild(int64_t id) {
    // Joins the entry's changeable columns with the completion count and the sum of rueckgaengig.
    // total() returns 0.0 on an empty set instead of NULL, so even an entry without completions
    // compares cleanly.
    return spalte("quote(status) || quote(faellig) || quote(zurueckgestellt_bis) || "
                  "quote(iv_pausiert) || quote(erledigt_am) || quote(geaendert)",
                  id) +
           wert("SELECT count(*) || '/' || total(rueckgaengig) FROM erledigungen WHERE "
                "eintrag_id = " +
                std::to_string(id));
  }
};

// A one-week interval that by default counts from the completion day. The caller passes the due
// date and may switch the calculation to fix_ab_faelligkeit.
NeuerEintrag wiederkehrend(std::string faellig, std::string berechnung = "ab_erledigung") {
  NeuerEintrag n;
  n.faellig = std::move(faellig);
  n.iv_anzahl = 1;
  n.iv_einheit = "wochen";
  n.iv_berechnung = std::move(berechnung);
  return n;
}

// Every state of an entry against every operation: the outcome, and for a refusal that
// nothing was written.
TEST_F(ErledigenTest, Zustandstabelle) {
  NeuerEintrag einmalig;
  einmalig.faellig = "2027-03-10";
  NeuerEintrag wieder = wiederkehrend("2027-03-10");
  NeuerEintrag pausiert = wieder;
  pausiert.iv_pausiert = true;
  // Completed and deleted entries also get the timestamp that each of these states carries in a
  // stored row.
  auto mit_status = [](NeuerEintrag n, const char* status) {
    n.status = status;
    if (n.status == "erledigt") n.erledigt_am = "2027-03-10";
    if (n.status == "geloescht") n.geloescht_am = "2027-03-12T10:00:00";
    return n;
  };
  struct Zeile {
    const char* name;
    NeuerEintrag eintrag;
    // Positions match the namen and ops arrays below, index by index.
    std::array<const char*, 5> erwartet;  // erledigen, zuruecknehmen, zurueckstellen, pausieren, fortsetzen
  };
  // Some outcomes worth noting: completing a recurring entry leaves it open with a new due date,
  // and taking back a completion reopens even a completed entry. Resuming clears the pause
  // whatever the status, so a paused completed or deleted entry keeps its status. Postponing a
  // paused entry succeeds and stays paused.
  const std::vector<Zeile> tabelle = {
      {"offen, einmalig", einmalig,
       {"erledigt", "offen", "offen", NICHT_PAUSIERBAR, NICHT_PAUSIERT}},
      {"offen, wiederkehrend", wieder,
       {"offen", "offen", "offen", "offen, pausiert", NICHT_PAUSIERT}},
      {"offen, pausiert", pausiert,
       {"offen, pausiert", "offen, pausiert", "offen, pausiert", "offen, pausiert", "offen"}},
      {"erledigt, einmalig", mit_status(einmalig, "erledigt"),
       {NUR_OFFENE, "offen", NICHT_ZURUECKSTELLBAR, NICHT_PAUSIERBAR, NICHT_PAUSIERT}},
      {"erledigt, wiederkehrend", mit_status(wieder, "erledigt"),
       {NUR_OFFENE, "offen", NICHT_ZURUECKSTELLBAR, NICHT_PAUSIERBAR, NICHT_PAUSIERT}},
      {"erledigt, pausiert", mit_status(pausiert, "erledigt"),
       {NUR_OFFENE, "offen, pausiert", NICHT_ZURUECKSTELLBAR, NICHT_PAUSIERBAR, "erledigt"}},
      {"geloescht, einmalig", mit_status(einmalig, "geloescht"),
       {NUR_OFFENE, PAPIERKORB, NICHT_ZURUECKSTELLBAR, NICHT_PAUSIERBAR, NICHT_PAUSIERT}},
      {"geloescht, pausiert", mit_status(pausiert, "geloescht"),
       {NUR_OFFENE, PAPIERKORB, NICHT_ZURUECKSTELLBAR, NICHT_PAUSIERBAR, "geloescht"}},
  };
  const std::array<const char*, 5> namen = {"erledigen", "erledigung_zuruecknehmen",
                                            "zurueckstellen", "pausieren", "fortsetzen"};
  using Op = std::function<Ergebnis<Eintrag>(int64_t)>;
  const std::array<Op, 5> ops = {
      [&](int64_t id) { return kh_server::store::erledigen(db, id, {}, heute); },
      [&](int64_t id) { return kh_server::store::erledigung_zuruecknehmen(db, id, heute); },
      [&](int64_t id) {
        return kh_server::store::zurueckstellen(db, id, datum("2027-03-20"), heute);
      },
      [&](int64_t id) { return kh_server::store::pausieren(db, id, heute); },
      [&](int64_t id) { return kh_server::store::fortsetzen(db, id, heute); },
  };
  for (const Zeile& z : tabelle) {
    for (std::size_t op = 0; op < ops.size(); ++op) {
      SCOPED_TRACE(std::string(z.name) + " / " + namen[op]);
      // Every pair of state and operation gets a fresh entry, so no operation sees another's
      // effects.
      const int64_t id = neu(z.eintrag);
      // One completion that has not been taken back is seeded for every entry. This is why taking
      // back succeeds in every row except the deleted ones.
      kh_test::erledigung_sql(db, id, "2027-03-01", false, "2027-02-20");
      const std::string vorher = abbild(id);
      auto r = ops[op](id);
      EXPECT_EQ(kurz(r), z.erwartet[op]);
      // A refusal must be Ungueltig, and the full image must be unchanged, including the
      // completion count and flags.
      if (!r) {
        EXPECT_EQ(r.fehler().art(), Fehler::Art::Ungueltig);
        EXPECT_EQ(abbild(id), vorher);
      }
    }
  }
}

// Id 999 is never inserted. Every operation must answer NichtGefunden with the same text, before
// any check of status or input.
TEST_F(ErledigenTest, FehlenderEintragIstNichtGefunden) {
  const std::vector<std::function<Ergebnis<Eintrag>()>> ops = {
      [&] { return kh_server::store::erledigen(db, 999, {}, heute); },
      [&] { return kh_server::store::erledigung_zuruecknehmen(db, 999, heute); },
      [&] { return kh_server::store::zurueckstellen(db, 999, std::nullopt, heute); },
      [&] { return kh_server::store::pausieren(db, 999, heute); },
      [&] { return kh_server::store::fortsetzen(db, 999, heute); },
  };
  for (const auto& op : ops) {
    auto r = op();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fehler().art(), Fehler::Art::NichtGefunden);
    EXPECT_EQ(r.fehler().text(), "Eintrag nicht gefunden.");
  }
}

TEST_F(ErledigenTest, EinmaligerEintragWirdErledigt) {
  NeuerEintrag n;
  n.faellig = "2027-03-10";
  n.zurueckgestellt_bis = "2027-03-20";
  const int64_t id = neu(n);
  // An empty ErledigenEingabe means completing today with no person, note or value.
  auto r = kh_server::store::erledigen(db, id, {}, heute);
  ASSERT_TRUE(r.ok()) << r.fehler().text();
  EXPECT_EQ(r->status, Status::Erledigt);
  EXPECT_EQ(r->erledigt_am, heute);
  EXPECT_EQ(r->gruppe, std::nullopt);
  EXPECT_EQ(r->faellig, datum("2027-03-10"));
  // A one-time entry keeps its postponement.
  EXPECT_EQ(r->zurueckgestellt_bis, datum("2027-03-20"));
  // The row holds today as the completion day, the replaced due date, and NULL for the next date
  // because the entry does not recur. The note is stored as an empty string rather than NULL.
  EXPECT_EQ(erledigungen(id), std::vector<std::string>{"2027-03-15|'2027-03-10'|NULL|NULL|''|NULL|0"});
  EXPECT_EQ(wert("SELECT length(uid) FROM erledigungen"), "32");
  // The operation must have closed its transaction after success.
  EXPECT_FALSE(db.in_transaktion());
}

// An entry without a due date stores NULL as faellig_war. A completion day after today is accepted
// and becomes erledigt_am.
TEST_F(ErledigenTest, EinmaligOhneTerminUndMitTagInDerZukunft) {
  const int64_t id = neu({});
  ErledigenEingabe e;
  e.datum = datum("2027-04-01");
  auto r = kh_server::store::erledigen(db, id, e, heute);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->erledigt_am, datum("2027-04-01"));
  EXPECT_EQ(erledigungen(id), std::vector<std::string>{"2027-04-01|NULL|NULL|NULL|''|NULL|0"});
}

TEST_F(ErledigenTest, WiederkehrendRuecktWeiter) {
  struct Fall {
    const char* name;
    NeuerEintrag eintrag;
    std::optional<const char*> tag;  // completion day, none = today
    const char* naechster;
    Gruppe gruppe;
  };
  NeuerEintrag ab_erledigung = wiederkehrend("2027-03-08");
  NeuerEintrag zurueckgestellt = wiederkehrend("2027-03-14", "fix_ab_faelligkeit");
  zurueckgestellt.zurueckgestellt_bis = "2027-03-29";
  NeuerEintrag mit_anker = wiederkehrend("2027-02-28", "fix_ab_faelligkeit");
  mit_anker.iv_einheit = "monate";
  mit_anker.iv_anker = "2027-01-31";
  // The helper needs a date string, so the due date is removed afterwards to get a recurring entry
  // without one.
  NeuerEintrag ohne_termin = wiederkehrend("x");
  ohne_termin.faellig.reset();
  ohne_termin.iv_berechnung = "fix_ab_faelligkeit";
  const std::vector<Fall> faelle = {
      // one step after the completion day, three days ago
      {"ab_erledigung, vor drei Tagen", ab_erledigung, "2027-03-12", "2027-03-19",
       Gruppe::Demnaechst},
      // series from the due date; the postponement ends
      {"fix, zurueckgestellt", zurueckgestellt, std::nullopt, "2027-03-21", Gruppe::Demnaechst},
      // the stored anchor rules, clamped to the month's end
      {"fix, Anker am 31.", mit_anker, std::nullopt, "2027-03-31", Gruppe::Spaeter},
      // without anchor and due date the completion day anchors the series
      {"fix, ohne Termin", ohne_termin, std::nullopt, "2027-03-22", Gruppe::Demnaechst},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    const int64_t id = neu(f.eintrag);
    ErledigenEingabe e;
    if (f.tag) e.datum = datum(*f.tag);
    auto r = kh_server::store::erledigen(db, id, e, heute);
    ASSERT_TRUE(r.ok()) << r.fehler().text();
    EXPECT_EQ(r->status, Status::Offen);
    EXPECT_EQ(r->faellig, datum(f.naechster));
    EXPECT_EQ(r->zurueckgestellt_bis, std::nullopt);
    EXPECT_EQ(r->gruppe, f.gruppe);
    EXPECT_EQ(r->erledigt_am, std::nullopt);
    // The expected row is the completion day (given, or today), the quoted old due date or NULL,
    // and the new due date.
    const std::string war = f.eintrag.faellig ? "'" + *f.eintrag.faellig + "'" : "NULL";
    EXPECT_EQ(erledigungen(id), std::vector<std::string>{std::string(f.tag.value_or("2027-03-15")) +
                                                         "|" + war + "|'" + f.naechster +
                                                         "'|NULL|''|NULL|0"});
    // Completing must not touch the stored anchor, whether it is set or not.
    EXPECT_EQ(spalte("quote(iv_anker)", id),
              f.eintrag.iv_anker ? "'" + *f.eintrag.iv_anker + "'" : "NULL");
  }
}

// A finite value is kept only on an entry that has a measurement name; otherwise it is stored as
// NULL. NaN and both infinities are refused in either case.
TEST_F(ErledigenTest, WertNurBeiMesswertUndNurAlsZahl) {
  struct Fall {
    bool misst;
    double wert;
    const char* gespeichert;  // nullptr: refused
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double unendlich = std::numeric_limits<double>::infinity();
  const std::vector<Fall> faelle = {
      {true, 81.5, "81.5"},     {false, 81.5, "NULL"},     {true, nan, nullptr},
      {false, nan, nullptr},    {true, -unendlich, nullptr}, {false, unendlich, nullptr},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(std::to_string(f.misst) + " " + std::to_string(f.wert));
    NeuerEintrag n;
    if (f.misst) n.mess_name = "Gewicht";
    const int64_t id = neu(n);
    ErledigenEingabe e;
    e.wert = f.wert;
    auto r = kh_server::store::erledigen(db, id, e, heute);
    // A refused value writes no completion row and leaves the entry open.
    if (!f.gespeichert) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.fehler().text(), "Der Wert ist keine Zahl.");
      EXPECT_TRUE(erledigungen(id).empty());
      EXPECT_EQ(spalte("status", id), "offen");
      continue;
    }
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(wert("SELECT quote(wert) FROM erledigungen WHERE eintrag_id = " + std::to_string(id)),
              f.gespeichert);
  }
}

TEST_F(ErledigenTest, NotizWirdGetrimmt) {
  // Trimming also removes non-ASCII spaces: U+00A0 (no-break space) and U+3000 (ideographic
  // space). A note that holds only spaces is stored as an empty string.
  const std::vector<std::pair<std::string, std::string>> faelle = {
      {"  Filter getauscht \n", "Filter getauscht"},
      {"   ", ""},
      {"\u00a0Öl nachgefüllt\u3000", "Öl nachgefüllt"},
  };
  for (const auto& [notiz, gespeichert] : faelle) {
    const int64_t id = neu({});
    ErledigenEingabe e;
    e.notiz = notiz;
    ASSERT_TRUE(kh_server::store::erledigen(db, id, e, heute).ok());
    EXPECT_EQ(wert("SELECT notiz FROM erledigungen WHERE eintrag_id = " + std::to_string(id)),
              gespeichert);
  }
}

TEST_F(ErledigenTest, PersonMussExistieren) {
  const int64_t id = neu({});
  ErledigenEingabe e;
  e.person_id = 4711;
  // The unknown person 4711 gives NichtGefunden, with no completion row and the status unchanged.
  // The same entry then completes with a real person.
  auto r = kh_server::store::erledigen(db, id, e, heute);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fehler().art(), Fehler::Art::NichtGefunden);
  EXPECT_EQ(r.fehler().text(), "Person nicht gefunden.");
  EXPECT_TRUE(erledigungen(id).empty());
  EXPECT_EQ(spalte("status", id), "offen");

  e.person_id = kh_test::person_sql(db, "Anna");
  ASSERT_TRUE(kh_server::store::erledigen(db, id, e, heute).ok());
  EXPECT_EQ(wert("SELECT person_id FROM erledigungen WHERE eintrag_id = " + std::to_string(id)),
            std::to_string(*e.person_id));
}

// Completing a paused entry still moves its due date (today 03-15 + 1 week = 03-22), but the entry
// stays paused and outside every group.
TEST_F(ErledigenTest, PausierterEintragBleibtPausiert) {
  NeuerEintrag n = wiederkehrend("2027-03-01");
  n.iv_pausiert = true;
  const int64_t id = neu(n);
  auto r = kh_server::store::erledigen(db, id, {}, heute);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->intervall->pausiert);
  EXPECT_EQ(r->faellig, datum("2027-03-22"));
  EXPECT_EQ(r->gruppe, std::nullopt);  // paused entries are not active
}

// A failing second statement must take the completion row back with it.
TEST_F(ErledigenTest, FehlerImZweitenSchrittSchreibtNichts) {
  const int64_t id = neu(wiederkehrend("2027-03-08"));
  // The temporary trigger aborts every UPDATE of eintraege. The completion row is inserted first
  // and the entry update then fails, so the insert must be rolled back with it.
  sql("CREATE TEMP TRIGGER sperre BEFORE UPDATE ON eintraege BEGIN SELECT RAISE(ABORT, "
      "'gesperrt'); END;");
  auto r = kh_server::store::erledigen(db, id, {}, heute);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fehler().art(), Fehler::Art::Datenbank);
  EXPECT_NE(r.fehler().text().find("gesperrt"), std::string::npos);
  EXPECT_FALSE(db.in_transaktion());
  EXPECT_TRUE(erledigungen(id).empty());

  // Taking back also updates eintraege, and the trigger is still active. The rueckgaengig flag of
  // the seeded row must therefore stay 0.
  kh_test::erledigung_sql(db, id, "2027-03-01", false, "2027-03-01");
  auto z = kh_server::store::erledigung_zuruecknehmen(db, id, heute);
  ASSERT_FALSE(z.ok());
  EXPECT_EQ(z.fehler().art(), Fehler::Art::Datenbank);
  EXPECT_FALSE(db.in_transaktion());
  EXPECT_EQ(wert("SELECT rueckgaengig FROM erledigungen WHERE eintrag_id = " + std::to_string(id)),
            "0");
}

TEST_F(ErledigenTest, ZuruecknehmenStelltTermineNeuesteZuerstWiederHer) {
  const int64_t id = neu(wiederkehrend("2027-03-08"));
  // Due 03-08, weekly from completion: today 03-15 + 1 week = 03-22. Completing again gives 03-22
  // again, and completing on 03-25 gives 04-01.
  ASSERT_TRUE(kh_server::store::erledigen(db, id, {}, heute).ok());  // -> 2027-03-22
  ASSERT_TRUE(kh_server::store::erledigen(db, id, {}, heute).ok());  // -> 2027-03-22 again
  ErledigenEingabe spaeter;
  spaeter.datum = datum("2027-03-25");
  ASSERT_TRUE(kh_server::store::erledigen(db, id, spaeter, heute).ok());  // -> 2027-04-01

  const std::vector<std::optional<const char*>> erwartet = {"2027-03-22", "2027-03-22",
                                                            "2027-03-08"};
  // Each undo restores the due date that its completion replaced, newest completion first: 03-22,
  // then 03-22, then the original 03-08.
  for (std::size_t i = 0; i < erwartet.size(); ++i) {
    auto r = kh_server::store::erledigung_zuruecknehmen(db, id, heute);
    ASSERT_TRUE(r.ok()) << i;
    EXPECT_EQ(r->faellig, datum(*erwartet[i])) << i;
    EXPECT_EQ(r->status, Status::Offen);
  }
  // Once every row is taken back, a fourth attempt finds none and is refused.
  auto r = kh_server::store::erledigung_zuruecknehmen(db, id, heute);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fehler().text(), KEINE_ERLEDIGUNG);
  // The rows stay in the history, marked as taken back.
  EXPECT_EQ(wert("SELECT count(*) || '/' || sum(rueckgaengig) FROM erledigungen"), "3/3");
}

TEST_F(ErledigenTest, ZuruecknehmenOeffnetEinmaligenEintrag) {
  // Runs once with a due date and once without one. The reopened entry lands in Ueberfaellig,
  // because 03-01 is before today, or in OhneTermin.
  for (std::optional<std::string> faellig : {std::optional<std::string>{"2027-03-01"},
                                             std::optional<std::string>{}}) {
    NeuerEintrag n;
    n.faellig = faellig;
    const int64_t id = neu(n);
    ASSERT_TRUE(kh_server::store::erledigen(db, id, {}, heute).ok());
    auto r = kh_server::store::erledigung_zuruecknehmen(db, id, heute);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, Status::Offen);
    EXPECT_EQ(r->erledigt_am, std::nullopt);
    EXPECT_EQ(r->faellig, faellig ? std::optional<kh_core::Datum>{datum(faellig->c_str())}
                                  : std::nullopt);
    EXPECT_EQ(r->gruppe, faellig ? Gruppe::Ueberfaellig : Gruppe::OhneTermin);
  }
}

// The entry is changed between completing and taking back: the due date restored is the one the
// completion replaced, except that a recurrence set since then keeps the due date it counts
// from (a recurring entry without one is a row no device accepts).
TEST_F(ErledigenTest, ZuruecknehmenNachGeaendertemIntervall) {
  const std::string woechentlich =
      R"("intervall": {"anzahl": 3, "einheit": "wochen", "berechnung": "fix_ab_faelligkeit"})";
  struct Fall {
    const char* name;
    NeuerEintrag vorher;
    std::string aenderung;  // the form sent after the completion
    std::string erwartet;   // quote(faellig) || ' ' || quote(iv_anzahl) after taking back
  };
  NeuerEintrag ohne_termin;
  NeuerEintrag mit_termin;
  mit_termin.faellig = "2027-03-01";
  // The due date is restored only when the interval allows it. A newly recurring entry keeps 04-01
  // if restoring would leave it without a due date, and gets 03-01 back otherwise. A one-off entry
  // gets its NULL back, and an entry made one-off again gets 03-08 back with its interval staying
  // removed.
  const std::vector<Fall> faelle = {
      {"one-off without due date, then recurring", ohne_termin,
       R"({"faellig": "2027-04-01", )" + woechentlich + "}", "'2027-04-01' 3"},
      {"one-off with due date, then recurring", mit_termin,
       R"({"faellig": "2027-04-01", )" + woechentlich + "}", "'2027-03-01' 3"},
      {"one-off without due date, then only a due date", ohne_termin, R"({"faellig": "2027-04-01"})",
       "NULL NULL"},
      {"recurring, then one-off without due date", wiederkehrend("2027-03-08"),
       R"({"intervall": null, "faellig": null})", "'2027-03-08' NULL"},
  };
  for (const Fall& f : faelle) {
    const int64_t id = neu(f.vorher);
    ASSERT_TRUE(kh_server::store::erledigen(db, id, {}, heute).ok()) << f.name;
    auto form = kh_core::json::koerper_lesen<kh_server::store::EintragEingabe>(f.aenderung);
    ASSERT_TRUE(form) << f.name;
    auto g = kh_server::store::eintrag_aendern(db, id, form.wert(), heute);
    ASSERT_TRUE(g.ok()) << f.name << ": " << g.fehler().text();
    auto r = kh_server::store::erledigung_zuruecknehmen(db, id, heute);
    ASSERT_TRUE(r.ok()) << f.name << ": " << r.fehler().text();
    EXPECT_EQ(r->status, Status::Offen) << f.name;
    EXPECT_EQ(spalte("quote(faellig) || ' ' || quote(iv_anzahl)", id), f.erwartet) << f.name;
  }
}

// The only completion is already taken back, so nothing can be undone and the refusal is
// Ungueltig.
TEST_F(ErledigenTest, ZuruecknehmenOhneErledigung) {
  const int64_t id = neu({});
  kh_test::erledigung_sql(db, id, "2027-03-01", true);  // already taken back
  auto r = kh_server::store::erledigung_zuruecknehmen(db, id, heute);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fehler().art(), Fehler::Art::Ungueltig);
  EXPECT_EQ(r.fehler().text(), KEINE_ERLEDIGUNG);
}

TEST_F(ErledigenTest, Zurueckstellen) {
  struct Fall {
    std::optional<const char*> bis;
    const char* ergebnis;  // the stored date, or the refusal
  };
  // The new date must lie after today (03-15). Today or an earlier day is refused, and the earlier
  // postponement to 03-20 remains. No date clears the postponement, and the entry, due 03-10,
  // becomes overdue.
  const std::vector<Fall> faelle = {
      {"2027-03-15", "Bitte einen Tag nach heute wählen."},
      {"2027-03-01", "Bitte einen Tag nach heute wählen."},
      {"2027-03-16", "2027-03-16"},
      {std::nullopt, "NULL"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.bis.value_or("keiner"));
    NeuerEintrag n;
    n.faellig = "2027-03-10";
    n.zurueckgestellt_bis = "2027-03-20";
    const int64_t id = neu(n);
    std::optional<kh_core::Datum> bis;
    if (f.bis) bis = datum(*f.bis);
    auto r = kh_server::store::zurueckstellen(db, id, bis, heute);
    if (std::string(f.ergebnis).starts_with("Bitte")) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.fehler().text(), f.ergebnis);
      EXPECT_EQ(spalte("zurueckgestellt_bis", id), "2027-03-20");
      continue;
    }
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(spalte("coalesce(zurueckgestellt_bis, 'NULL')", id), f.ergebnis);
    EXPECT_EQ(r->gruppe, f.bis ? Gruppe::Zurueckgestellt : Gruppe::Ueberfaellig);
  }
}

TEST_F(ErledigenTest, PausierenUndFortsetzen) {
  struct Fall {
    const char* name;
    NeuerEintrag eintrag;
    const char* neuer_termin;
  };
  // Resuming picks the first date of the series on or after today: 01-13 + 9 weeks = 03-17. An
  // entry counted from completion whose due date has passed gets today, and a future due date
  // stays as it is.
  NeuerEintrag fix = wiederkehrend("2027-01-13", "fix_ab_faelligkeit");  // a Wednesday
  NeuerEintrag vergangen = wiederkehrend("2027-01-13");
  NeuerEintrag kuenftig = wiederkehrend("2027-04-02");
  kuenftig.zurueckgestellt_bis = "2027-03-20";
  const std::vector<Fall> faelle = {
      // the first date of the anchored series on or after today
      {"fix, zwei Monate zurück", fix, "2027-03-17"},
      {"ab_erledigung, vergangen", vergangen, "2027-03-15"},
      {"ab_erledigung, künftig", kuenftig, "2027-04-02"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    const int64_t id = neu(f.eintrag);
    auto p = kh_server::store::pausieren(db, id, heute);
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(p->intervall->pausiert);
    EXPECT_EQ(p->gruppe, std::nullopt);
    // Pausing twice is not an error, and the due date stays unchanged while the entry is paused.
    ASSERT_TRUE(kh_server::store::pausieren(db, id, heute).ok());  // again: no error
    EXPECT_EQ(spalte("faellig", id), *f.eintrag.faellig);

    auto r = kh_server::store::fortsetzen(db, id, heute);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->intervall->pausiert);
    EXPECT_EQ(r->faellig, datum(f.neuer_termin));
    // The postponement is left alone.
    EXPECT_EQ(spalte("quote(zurueckgestellt_bis)", id),
              f.eintrag.zurueckgestellt_bis ? "'" + *f.eintrag.zurueckgestellt_bis + "'"
                                            : "NULL");
    // A second resume is refused, because the entry is no longer paused.
    auto nochmal = kh_server::store::fortsetzen(db, id, heute);
    ASSERT_FALSE(nochmal.ok());
    EXPECT_EQ(nochmal.fehler().text(), NICHT_PAUSIERT);
  }
}

TEST_F(ErledigenTest, EingabeLesen) {
  struct Fall {
    const char* json;
    const char* fehler;  // nullptr: readable
  };
  // Empty objects, null values and unknown keys are accepted, and so is an array in field order. A
  // null note, a date not in ISO form, a value given as text, a fractional person id, a duplicate
  // key and a top-level null are refused. Refusals are matched by substring, which is usually the
  // member name.
  const std::vector<Fall> faelle = {
      {R"({})", nullptr},
      {R"({"datum":null,"person_id":null,"wert":null})", nullptr},
      {R"({"datum":"2027-03-12","person_id":3,"notiz":"ok","wert":2,"anders":[1]})", nullptr},
      {R"(["2027-03-12",3,"ok",2.5])", nullptr},
      {R"({"notiz":null})", "notiz: invalid type: null, expected a string"},
      {R"({"datum":"12.03.2027"})", "datum"},
      {R"({"wert":"5"})", "wert"},
      {R"({"person_id":1.5})", "person_id"},
      {R"({"notiz":"a","notiz":"b"})", "duplicate field `notiz`"},
      {R"(null)", "invalid type: null"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.json);
    auto w = kh_core::json::parsen(f.json);
    ASSERT_TRUE(w.ok());
    auto r = kh_core::json::lesen<ErledigenEingabe>(w.wert());
    if (!f.fehler) {
      ASSERT_TRUE(r.ok()) << r.fehler().text();
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.fehler().text().find(f.fehler), std::string::npos) << r.fehler().text();
  }
  // Reading keeps the note's spaces, so trimming takes place only when erledigen stores it.
  auto w = kh_core::json::parsen(R"({"datum":"2027-03-12","person_id":3,"notiz":" ok ","wert":2})");
  auto r = kh_core::json::lesen<ErledigenEingabe>(w.wert());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->datum, datum("2027-03-12"));
  EXPECT_EQ(r->person_id, 3);
  EXPECT_EQ(r->notiz, " ok ");
  EXPECT_EQ(r->wert, 2.0);
}

}  // namespace
