// Every writer leaves rows that another device takes. Sequences of the store's operations, the
// templates, the import and the agent's tools run against one database; after every operation
// each row of this device's own snapshot goes through the merge's check of a foreign row, and the
// tree keeps the shape the merge keeps (no loop, at most three levels), and no operation but
// moving to the trash leaves an entry that is not in the trash hidden under one that is.
//
// The random runs are seeded and repeatable: a failure names the seed and every operation up to
// it. The fixed sequences are faults such runs (and reports) found.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "agent/aufrufen.h"
#include "gemeinsam/json.h"
#include "store/eingabe.h"
#include "store/eintrag_schreiben.h"
#include "store/erledigen.h"
#include "store/import.h"
#include "store/kategorien.h"
#include "store/papierkorb.h"
#include "store/personen.h"
#include "sync/fremdstand.h"
#include "sync/pruefen.h"
#include "sync/stand.h"
#include "test_hilfe.h"
#include "vorlagen/anwenden.h"
#include "vorlagen/vorlagen.h"

namespace {

namespace st = kh_server::store;
namespace vl = kh_server::vorlagen;
using kh_core::Datum;
using kh_core::json::Wert;

// The first rule a row of this device's snapshot breaks, as "table uid: reason"; none when a peer
// would take every row.
std::optional<std::string> zeilen_verstoss(kh_server::db::Verbindung& db) {
  // The snapshot this device would send, read back through the same parser a peer uses for foreign
  // rows.
  auto text = kh_server::sync::stand_bytes(db);
  if (!text) return "snapshot: " + text.fehler().kette();
  auto fremd = kh_server::sync::fremdstand_aus_text(text.wert());
  if (!fremd) return "snapshot unreadable: " + fremd.fehler().text;
  // The reader can refuse before any row check; its first refusal is reported.
  if (fremd->abgelehnt) return "refused while reading: " + fremd->erste_ablehnung.value_or("");
  // Each sync table is checked in turn; a table missing from the snapshot is skipped.
  for (const auto& t : kh_server::sync::SYNC_TABELLEN()) {
    const kh_server::sync::FremdeZeilen* zeilen = fremd->tabelle(t.name);
    if (!zeilen) continue;
    // The uid column is looked up once and only names the offending row; a row without a readable
    // uid shows "?".
    const auto uid = zeilen->index("uid");
    // zeile_pruefen returns a reason for a refused row; the first reason found ends the check.
    for (std::size_t i = 0; i < zeilen->zahl(); ++i)
      if (auto v = kh_server::sync::zeile_pruefen(t.name, *zeilen, i))
        return std::string(t.name) + " " + std::string(zeilen->text(i, uid).value_or("?")) + ": " +
               *v;
  }
  return std::nullopt;
}

// Ids of entries not in the trash that lie under one in the trash.
constexpr const char* VERBORGEN =
    "WITH RECURSIVE k(id, vorfahr, n) AS (SELECT id, eltern_id, 0 FROM eintraege WHERE status != "
    "'geloescht' UNION ALL SELECT k.id, e.eltern_id, k.n + 1 FROM k JOIN eintraege e ON e.id = "
    "k.vorfahr WHERE k.n < 10)\n"
    "SELECT DISTINCT k.id FROM k JOIN eintraege e ON e.id = k.vorfahr WHERE e.status = 'geloescht'";
// Entries with a third ancestor: deeper than three levels, or in a loop.
constexpr const char* ZU_TIEF =
    "WITH RECURSIVE k(id, vorfahr, n) AS (SELECT id, eltern_id, 0 FROM eintraege UNION ALL "
    "SELECT k.id, e.eltern_id, k.n + 1 FROM k JOIN eintraege e ON e.id = k.vorfahr WHERE k.n < 3)\n"
    "SELECT DISTINCT k.id FROM k WHERE k.n = 2 AND k.vorfahr IS NOT NULL";

// A fixed or random sequence of writers against one database. Each step runs one writer (its
// refusal is fine: a refused call must change nothing a peer would refuse either) and then
// checks every row.
class Schreiber : public kh_test::DatenbankTest {
 public:
  // Each entry is a writer's description with "ok" or its refusal text; it is cleared together
  // with kaputt before each sequence.
  std::vector<std::string> schritte;  // what ran so far, for the failure message
  bool kaputt = false;                // a check failed: the sequence stops

  void SetUp() override {
    // Thousands of small commits: their durability does not matter here, their time does.
    sql("PRAGMA synchronous = OFF");
    // One person, Anna, exists from the start. Person ids and names drawn in random forms can then
    // hit an existing row as well as a missing one.
    st::PersonEingabe anna;
    anna.name = "Anna";
    ASSERT_TRUE(st::person_anlegen(db, anna));
  }

  // The newest entry's id.
  int64_t neuester() {
    const auto id = ids("SELECT max(id) FROM eintraege WHERE id IS NOT NULL");
    // Zero when the query returns no row.
    return id.empty() ? 0 : id[0];
  }
  // Collects the first column of every result row. A statement that cannot be prepared counts as a
  // test failure and yields an empty list.
  std::vector<int64_t> ids(const std::string& abfrage) {
    std::vector<int64_t> aus;
    auto a = db.anweisung(abfrage);
    EXPECT_TRUE(a) << a.fehler().kette();
    if (!a) return aus;
    while (a->schritt().wert()) aus.push_back(a->spalte<int64_t>(0).wert());
    return aus;
  }

  // Runs one writer described by `was` and checks what it left.
  template <class F>
  void schritt(const std::string& was, F&& writer, bool darf_verbergen = false) {
    // Once a check has failed, the rest of the sequence is skipped, so the reported history ends
    // at the writer that broke the rule.
    if (kaputt) return;
    // Taken before the writer runs, so entries that were already hidden, for example by an earlier
    // trash move, are not blamed on this step.
    const std::vector<int64_t> vorher = ids(VERBORGEN);
    // A refusal is not a failure in itself; the checks below apply either way.
    const std::string ausgang = writer();
    schritte.push_back(was + " -> " + ausgang);
    // Reports the whole history and marks the sequence broken. It returns void, so "return
    // fehler(...)" also ends the step.
    const auto fehler = [&](const std::string& text) {
      std::string verlauf;
      for (const std::string& s : schritte) verlauf += "\n  " + s;
      ADD_FAILURE() << text << "\nafter:" << verlauf;
      kaputt = true;
    };
    if (auto v = zeilen_verstoss(db)) return fehler("a peer refuses " + *v);
    // Every writer must close any transaction it opened, whether it succeeded or was refused.
    if (db.in_transaktion()) return fehler("left inside a transaction");
    if (auto t = ids(ZU_TIEF); !t.empty())
      return fehler("entry " + std::to_string(t[0]) + " too deep");
    // Only moving to the trash may hide open descendants, so for it the hidden-entry check is
    // skipped.
    if (darf_verbergen) return;
    // Only ids that were not already hidden before the step count.
    const std::set<int64_t> alt(vorher.begin(), vorher.end());
    for (int64_t id : ids(VERBORGEN))
      if (!alt.contains(id))
        return fehler("entry " + std::to_string(id) + " hidden under the trash");
  }

  template <class T>
  static std::string ausgang(const st::Ergebnis<T>& r) {
    // Either "ok" or the store's error text, which goes into the history.
    return r ? "ok" : r.fehler().text();
  }
  template <class T>
  static std::optional<T> lesen(const std::string& json) {
    // Reads the JSON body into the form type the same way a page request is read. nullopt makes
    // the writer record "form refused" without calling the store.
    auto r = kh_core::json::koerper_lesen<T>(json);
    if (!r) return std::nullopt;
    return std::move(r).wert();
  }

  // The writers, each as the user, the page or a tool would call it.
  void anlegen(const std::string& form) {
    // The lambda captures by reference, which is fine because schritt runs it at once.
    schritt("anlegen " + form, [&] {
      auto f = lesen<st::EintragEingabe>(form);
      return f ? ausgang(st::eintrag_anlegen(db, *f, heute)) : "form refused";
    });
  }
  void aendern(int64_t id, const std::string& form) {
    schritt("aendern " + std::to_string(id) + " " + form, [&] {
      auto f = lesen<st::EintragEingabe>(form);
      return f ? ausgang(st::eintrag_aendern(db, id, *f, heute)) : "form refused";
    });
  }
  void erledigen(int64_t id, const std::string& form) {
    schritt("erledigen " + std::to_string(id) + " " + form, [&] {
      auto f = lesen<st::ErledigenEingabe>(form);
      return f ? ausgang(st::erledigen(db, id, *f, heute)) : "form refused";
    });
  }
  void zuruecknehmen(int64_t id) {
    schritt("zuruecknehmen " + std::to_string(id),
            [&] { return ausgang(st::erledigung_zuruecknehmen(db, id, heute)); });
  }
  void zurueckstellen(int64_t id, std::optional<Datum> bis) {
    schritt("zurueckstellen " + std::to_string(id) + " " + (bis ? bis->text() : "-"),
            [&] { return ausgang(st::zurueckstellen(db, id, bis, heute)); });
  }
  void pausieren(int64_t id) {
    schritt("pausieren " + std::to_string(id),
            [&] { return ausgang(st::pausieren(db, id, heute)); });
  }
  void fortsetzen(int64_t id) {
    schritt("fortsetzen " + std::to_string(id),
            [&] { return ausgang(st::fortsetzen(db, id, heute)); });
  }
  void wegwerfen(int64_t id) {
    schritt(
        "in_papierkorb " + std::to_string(id),
        [&] { return ausgang(st::in_papierkorb(db, id, heute)); }, true);
  }
  void wiederherstellen(int64_t id) {
    schritt("wiederherstellen " + std::to_string(id),
            [&] { return ausgang(st::wiederherstellen(db, id, heute)); });
  }
  // The permanent delete, as opposed to wegwerfen, which only moves an entry to the trash.
  void loeschen(int64_t id) {
    schritt("endgueltig_loeschen " + std::to_string(id),
            [&] { return ausgang(st::endgueltig_loeschen(db, id, heute)); });
  }
  void vorlage_anwenden(int64_t id, int64_t vorlage, std::optional<Datum> termin) {
    schritt("vorlage " + std::to_string(vorlage) + " auf " + std::to_string(id) + " " +
                (termin ? termin->text() : "-"),
            [&] { return ausgang(vl::anwenden(db, id, vorlage, termin, heute)); });
  }
  void neu_aus_vorlage(int64_t vorlage, std::optional<Datum> termin) {
    schritt("neu aus vorlage " + std::to_string(vorlage) + " " + (termin ? termin->text() : "-"),
            [&] { return ausgang(vl::neu_aus_vorlage(db, vorlage, std::nullopt, termin, heute)); });
  }
  void vorlage_aus(int64_t id) {
    schritt("vorlage aus " + std::to_string(id),
            [&] { return ausgang(vl::aus_eintrag(db, id, heute)); });
  }
  void vorlage_neu(const std::string& form) {
    schritt("vorlage anlegen " + form, [&] {
      auto f = lesen<vl::VorlageEingabe>(form);
      return f ? ausgang(vl::vorlage_anlegen(db, *f)) : "form refused";
    });
  }
  void importieren(const std::string& form) {
    schritt("import " + form, [&] {
      auto f = lesen<st::ImportEingabe>(form);
      return f ? ausgang(st::importieren(db, std::move(*f), heute)) : "form refused";
    });
  }
  // Without an id a category is created; with one, the existing category is changed. person below
  // follows the same pattern.
  void kategorie(std::optional<int64_t> id, const std::string& form) {
    schritt("kategorie " + (id ? std::to_string(*id) : "neu") + " " + form, [&] {
      auto f = lesen<st::KategorieEingabe>(form);
      if (!f) return std::string("form refused");
      return ausgang(id ? st::kategorie_aendern(db, *id, *f) : st::kategorie_anlegen(db, *f));
    });
  }
  void person(std::optional<int64_t> id, const std::string& form) {
    schritt("person " + (id ? std::to_string(*id) : "neu") + " " + form, [&] {
      auto f = lesen<st::PersonEingabe>(form);
      if (!f) return std::string("form refused");
      return ausgang(id ? st::person_aendern(db, *id, *f) : st::person_anlegen(db, *f));
    });
  }
  // Calls a tool by name with its argument object, skipping the protocol layer. A refusal's text
  // is the error value itself.
  void werkzeug(const std::string& name, const Wert& argumente) {
    schritt("agent " + name + " " + argumente.dump(), [&] {
      auto r = kh_server::agent::aufrufen(db, name, argumente, heute);
      return r ? std::string("ok") : r.fehler();
    });
  }
};

// Sequences that once left a row a peer refused, or an entry in no view.
TEST_F(Schreiber, FesteFolgen) {
  struct Fall {
    const char* name;
    std::function<void(Schreiber&)> folge;
  };
  // A three-week fixed-schedule interval, spliced into a change form as JSON text.
  const std::string woechentlich =
      R"("intervall": {"anzahl": 3, "einheit": "wochen", "berechnung": "fix_ab_faelligkeit"})";
  const std::vector<Fall> faelle = {
      {"take back after a recurrence and a due date were set",
       [&](Schreiber& s) {
         // A one-off entry is completed, then given a due date and a recurrence, and then the
         // completion is taken back.
         s.anlegen(R"({"titel": "Einmalig"})");
         const int64_t id = s.neuester();
         s.erledigen(id, "{}");
         s.aendern(id, R"({"faellig": "2027-04-01", )" + woechentlich + "}");
         s.zuruecknehmen(id);
       }},
      {"the same through the agent's tools",
       [&](Schreiber& s) {
         // The same steps with the tools' English argument names; the take-back goes through the
         // store because no tool offers it.
         s.werkzeug("create_task", Wert{{"title", "Agent einmalig"}});
         const int64_t id = s.neuester();
         s.werkzeug("complete_task", Wert{{"id", id}});
         s.werkzeug("update_task", Wert{{"id", id},
                                        {"due", "2027-05-01"},
                                        {"repeat", Wert{{"every", 2}, {"unit", "months"}}}});
         s.zuruecknehmen(id);
       }},
      {"sub-items under an open entry whose parent is in the trash",
       [&](Schreiber& s) {
         // Q holds P, and Z stands alone. Once Q is in the trash, P is hidden, so a new child
         // under P, moving Z under P, an agent child and applying a template to P would each hide
         // an open entry.
         s.anlegen(R"({"titel": "Q"})");
         const int64_t q = s.neuester();
         s.anlegen(R"({"titel": "P", "eltern_id": )" + std::to_string(q) + "}");
         const int64_t p = s.neuester();
         s.anlegen(R"({"titel": "Z"})");
         const int64_t z = s.neuester();
         s.wegwerfen(q);
         s.anlegen(R"({"titel": "Neu unter P", "eltern_id": )" + std::to_string(p) + "}");
         s.aendern(z, R"({"eltern_id": )" + std::to_string(p) + "}");
         s.werkzeug("create_task", Wert{{"title", "Agent unter P"}, {"parent_id", p}});
         // Applies the template with the lowest id to P.
         s.vorlage_anwenden(p, s.ids("SELECT min(id) FROM vorlagen")[0], std::nullopt);
       }},
      {"restored under an open entry whose parent is in the trash",
       [&](Schreiber& s) {
         // The chain is Q, then P, then R. R is trashed first and Q second, so restoring R would
         // bring it back under the trashed Q.
         s.anlegen(R"({"titel": "Q"})");
         const int64_t q = s.neuester();
         s.anlegen(R"({"titel": "P", "eltern_id": )" + std::to_string(q) + "}");
         s.anlegen(R"({"titel": "R", "eltern_id": )" + std::to_string(s.neuester()) + "}");
         const int64_t r = s.neuester();
         s.wegwerfen(r);
         s.wegwerfen(q);
         s.wiederherstellen(r);
       }},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    // Each case starts with no entries and an empty history. The person, templates and categories
    // stay.
    sql("DELETE FROM eintraege");
    schritte.clear();
    kaputt = false;
    f.folge(*this);
  }
  // The entries that would have been hidden were refused, the rest written.
  EXPECT_EQ(wert("SELECT count(*) FROM eintraege WHERE titel IN ('Neu unter P', 'Agent unter P')"),
            "0");
  // R stays in the trash: restoring it under a trashed ancestor was refused.
  EXPECT_EQ(wert("SELECT status FROM eintraege WHERE titel = 'R'"), "geloescht");
}

// Random values from small pools that hold the edges: blank texts, the first and last day, a
// leap day, counts and months just outside their ranges, prices a writer might round.
class Zufall {
 public:
  // Every draw comes from this generator in a fixed order, so the same seed yields the same
  // sequence of writers and arguments.
  explicit Zufall(uint64_t saat) : g_(saat) {}
  // Uniform over 0 to n-1; n must be at least 1, because n - 1 wraps around for 0. Every caller
  // passes a list size or weight sum above zero.
  std::size_t bis(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(g_);
  }
  // True for draws 0 to prozent-1 out of 100; for example, ja(25) holds in a quarter of calls.
  bool ja(unsigned prozent) { return bis(100) < prozent; }
  template <class T>
  T aus(std::initializer_list<T> werte) {
    // One of the listed values, each equally likely.
    return *(werte.begin() + bis(werte.size()));
  }
  // A quarter of the dates come from the fixed edge list, the rest from a window around heute.
  Datum datum(Datum heute) {
    if (ja(25))
      return *Datum::lesen(aus<const char*>({"0001-01-01", "9999-12-31", "9999-11-30", "2024-02-29",
                                             "2027-03-15", "2027-03-16", "2026-12-31"}));
    // bis(801) gives 0 to 800, so the offset runs from -400 to +400 days.
    return *Datum::aus_tagnummer(heute.tagnummer() + static_cast<int64_t>(bis(801)) - 400);
  }
  // 15% null, otherwise a date in text form.
  Wert datum_oder_null(Datum heute) { return ja(15) ? Wert(nullptr) : Wert(datum(heute).text()); }
  Wert titel() {
    // Blank titles (a no-break space, an empty text or a space) in 10% of draws; the rest include
    // one with surrounding spaces.
    if (ja(10)) return aus<const char*>({"\u00a0", "", " "});
    return aus<const char*>({"Filter", "  Ölwechsel ", "Fenster putzen", "Z"});
  }
  Wert intervall(Datum heute) {
    if (ja(15)) return nullptr;
    Wert i{{"anzahl", aus<int>({0, 1, 2, 3, 12, 999, 1000})},
           {"einheit", aus<const char*>({"tage", "wochen", "monate", "jahre"})},
           {"berechnung", aus<const char*>({"fix_ab_faelligkeit", "ab_erledigung"})}};
    // Anchor, season pause and paused flag are each added independently in 20% of draws.
    if (ja(20)) i["anker"] = datum(heute).text();
    if (ja(20))
      i["saisonpause"] = Wert{{"von_monat", aus<int>({0, 1, 4, 11, 12, 13})},
                              {"bis_monat", aus<int>({0, 1, 3, 11, 12, 13})}};
    if (ja(20)) i["pausiert"] = true;
    return i;
  }
  Wert bestellung(Datum heute) {
    if (ja(20)) return nullptr;
    Wert b{{"haendler", aus<const char*>({"Laden", " ", "Ökoversand"})},
           {"status", aus<const char*>({"bestellt", "versandt", "zugestellt", "retour"})}};
    // Prices include an inexact sum, a huge value, negative zero and a repeating fraction.
    if (ja(60)) b["preis"] = aus<double>({9.99, 0.1 + 0.2, 1e300, 12, -0.0, 1.0 / 3});
    if (ja(20)) b["rueckgabe_bis"] = datum(heute).text();
    if (ja(20)) b["garantie_bis"] = datum(heute).text();
    if (ja(20))
      b["verlauf"] = Wert::array({Wert{{"status", "bestellt"}, {"datum", datum(heute).text()}}});
    return b;
  }

 private:
  std::mt19937_64 g_;
};

class Zufallsfolge : public Schreiber {
 protected:
  // An id of an existing entry, or the fixed id 999999 when there are no entries and in 3% of
  // draws otherwise.
  int64_t eintrag(Zufall& z) {
    const auto alle = ids("SELECT id FROM eintraege");
    if (alle.empty() || z.ja(3)) return 999999;
    return alle[z.bis(alle.size())];
  }
  // 20% null; otherwise an existing id of the table, or 999999 when the table is empty and in 5%
  // of draws.
  Wert verweis(Zufall& z, const char* tabelle) {
    if (z.ja(20)) return nullptr;
    const auto alle = ids(std::string("SELECT id FROM ") + tabelle);
    if (alle.empty() || z.ja(5)) return 999999;
    return alle[z.bis(alle.size())];
  }

  // A form of the page: each key present by chance, with a value from the pools.
  std::string form(Zufall& z, bool neu) {
    // A new form almost always has a title (95%) and a change form seldom does (20%), so changes
    // mostly keep the stored title.
    Wert f = Wert::object();
    if (neu ? z.ja(95) : z.ja(20)) f["titel"] = z.titel();
    if (z.ja(40)) f["faellig"] = z.datum_oder_null(heute);
    // 15% null, otherwise an entry id drawn by eintrag.
    if (z.ja(neu ? 40 : 25)) f["eltern_id"] = z.ja(15) ? Wert(nullptr) : Wert(eintrag(z));
    if (z.ja(35)) f["intervall"] = z.intervall(heute);
    if (z.ja(15)) f["prioritaet"] = z.aus<const char*>({"normal", "hoch"});
    if (z.ja(10)) f["link"] = z.aus<const char*>({" ", " https://a.b "});
    if (z.ja(10)) f["beschreibung"] = "Text";
    if (z.ja(15)) f["kategorie_id"] = verweis(z, "kategorien");
    if (z.ja(10)) f["person_id"] = verweis(z, "personen");
    if (z.ja(15))
      f["messwert"] = z.ja(20)
                          ? Wert(nullptr)
                          : Wert{{"name", z.aus<const char*>({"Zähler", " "})}, {"einheit", "kWh"}};
    if (z.ja(15)) f["bestellung"] = z.bestellung(heute);
    // Dumped to text so that it passes through lesen like a page's request body.
    return f.dump();
  }

  std::string import_form(Zufall& z) {
    Wert zeilen = Wert::array();
    // One to four rows.
    const std::size_t n = 1 + z.bis(4);
    for (std::size_t i = 0; i < n; ++i) {
      Wert r{{"titel", z.titel()}};
      if (z.ja(50)) r["faellig"] = z.datum(heute).text();
      if (z.ja(40)) {
        r["intervall_anzahl"] = z.aus<int>({0, 1, 6, 999, 1000});
        if (z.ja(90))
          r["intervall_einheit"] = z.aus<const char*>({"tage", "wochen", "monate", "jahre"});
      }
      if (z.ja(20)) r["zuletzt"] = z.datum(heute).text();
      if (z.ja(20)) r["ab_erledigung"] = true;
      if (z.ja(20)) r["kategorie"] = z.aus<const char*>({"Bad", " Garten ", " "});
      if (z.ja(20)) r["person"] = z.aus<const char*>({"Anna", "Ben", ""});
      if (z.ja(15)) r["link"] = z.aus<const char*>({"https://x.y", "  "});
      if (z.ja(20)) r["hoch"] = true;
      // bis(i) gives 0 to i-1, so a row's parent is always an earlier row of the same import.
      if (i > 0 && z.ja(30)) r["eltern"] = z.bis(i);
      zeilen.push_back(std::move(r));
    }
    return Wert{{"format", z.aus<const char*>({"csv", "ics"})}, {"eintraege", std::move(zeilen)}}
        .dump();
  }

  // The tools' English keys. A change always names an id, and only creation may carry parent_id.
  Wert agent_argumente(Zufall& z, bool neu) {
    Wert a = Wert::object();
    if (!neu) a["id"] = eintrag(z);
    if (neu ? z.ja(95) : z.ja(30)) a["title"] = z.titel();
    if (z.ja(40)) a["due"] = z.datum_oder_null(heute);
    if (z.ja(30))
      a["repeat"] = z.ja(20)
                        ? Wert(nullptr)
                        : Wert{{"every", z.aus<int>({0, 1, 3, 999, 1000})},
                               {"unit", z.aus<const char*>({"days", "weeks", "months", "years"})},
                               {"from", z.aus<const char*>({"due", "completion"})}};
    if (z.ja(15)) a["priority"] = z.aus<const char*>({"normal", "high"});
    if (z.ja(15))
      a["category"] = z.ja(30) ? Wert(nullptr) : Wert(z.aus<const char*>({"Haus", "Nichts"}));
    if (z.ja(10))
      a["person"] = z.ja(30) ? Wert(nullptr) : Wert(z.aus<const char*>({"Anna", "Niemand"}));
    if (z.ja(15)) a["link"] = z.ja(30) ? Wert(nullptr) : Wert(" https://c.d ");
    if (neu && z.ja(35)) a["parent_id"] = eintrag(z);
    return a;
  }

  // The completion date, when present, is the step's drawn day; the value may be far negative.
  Wert erledigen_form(Zufall& z, Datum tag) {
    Wert e = Wert::object();
    if (z.ja(50)) e["datum"] = tag.text();
    if (z.ja(30)) e["wert"] = z.aus<double>({4.5, 0, -1e300});
    if (z.ja(10)) e["person_id"] = verweis(z, "personen");
    return e;
  }
  Wert vorlage_form(Zufall& z) {
    // Counts include negative, zero and the largest 32-bit signed integer.
    Wert abstand{{"anzahl", z.aus<int>({-3, 0, 2147483647})},
                 {"einheit", z.aus<const char*>({"tage", "wochen", "monate"})}};
    Wert punkte = Wert::array(
        {Wert{{"titel", z.titel()}, {"abstand", abstand}}, Wert{{"titel", "Ohne Abstand"}}});
    return Wert{
        {"name", z.titel()}, {"kategorie_id", verweis(z, "kategorien")}, {"punkte", punkte}};
  }
  // A category's or person's form: name and the limits with their edges.
  Wert stammdaten_form(Zufall& z, bool kategorie) {
    Wert f = Wert::object();
    if (z.ja(70)) f["name"] = z.titel();
    // A person's form gets only a name and the archived flag.
    if (!kategorie) {
      if (z.ja(30)) f["archiviert"] = z.ja(50);
      return f;
    }
    // Includes the largest 32-bit unsigned integer.
    if (z.ja(40)) f["eskalation_tage"] = z.aus<Wert>({nullptr, 0, 14, 4294967295u});
    if (z.ja(40)) f["tageslimit"] = z.aus<Wert>({nullptr, 0, 2});
    if (z.ja(20)) f["sortierung"] = z.aus<int>({-5, 3});
    if (z.ja(20)) f["farbe"] = z.aus<Wert>({nullptr, "#ff0000"});
    return f;
  }
  // 40% nullopt, which creates a new row; otherwise the existing or missing id drawn by verweis,
  // with a null reference turned into id 1.
  std::optional<int64_t> neu_oder(Zufall& z, const char* tabelle) {
    if (z.ja(40)) return std::nullopt;
    const Wert v = verweis(z, tabelle);
    return v.is_null() ? int64_t{1} : v.get<int64_t>();
  }

  // One writer picked by its weight, with random arguments.
  void zufaellig(Zufall& z) {
    // One day is drawn per step and shared by the completion date, the snooze date and the
    // template due date.
    const Datum tag = z.datum(heute);
    const auto termin = [&] { return z.ja(40) ? std::nullopt : std::optional<Datum>(tag); };
    // A template id drawn by verweis; a null reference becomes id 1.
    const auto vorlage = [&] {
      const Wert v = verweis(z, "vorlagen");
      return v.is_null() ? int64_t{1} : v.get<int64_t>();
    };
    struct Art {
      unsigned gewicht;
      std::function<void()> los;
    };
    // The weights add up to 23: creating counts 3, changing and completing 2 each, and every other
    // writer 1.
    const std::vector<Art> arten = {
        {3, [&] { anlegen(form(z, true)); }},
        {2, [&] { aendern(eintrag(z), form(z, false)); }},
        {2, [&] { erledigen(eintrag(z), erledigen_form(z, tag).dump()); }},
        {1, [&] { zuruecknehmen(eintrag(z)); }},
        {1,
         [&] { zurueckstellen(eintrag(z), z.ja(20) ? std::nullopt : std::optional<Datum>(tag)); }},
        {1, [&] { z.ja(50) ? pausieren(eintrag(z)) : fortsetzen(eintrag(z)); }},
        {1, [&] { wegwerfen(eintrag(z)); }},
        {1, [&] { wiederherstellen(eintrag(z)); }},
        {1,
         [&] {
           // Only 30% of these picks delete; in the rest no step runs, yet the draws are still
           // consumed, so repeatability is kept.
           if (z.ja(30)) loeschen(eintrag(z));
         }},
        {1, [&] { vorlage_anwenden(eintrag(z), vorlage(), termin()); }},
        {1, [&] { neu_aus_vorlage(vorlage(), termin()); }},
        {1, [&] { z.ja(50) ? vorlage_aus(eintrag(z)) : vorlage_neu(vorlage_form(z).dump()); }},
        {1, [&] { importieren(import_form(z)); }},
        {1, [&] { werkzeug("create_task", agent_argumente(z, true)); }},
        {1, [&] { werkzeug("update_task", agent_argumente(z, false)); }},
        {1,
         [&] {
           Wert a{{"id", eintrag(z)}};
           if (z.ja(50)) a["date"] = tag.text();
           if (z.ja(20)) a["value"] = 7.25;
           werkzeug("complete_task", a);
         }},
        {1,
         [&] {
           werkzeug("snooze_task", Wert{{"id", eintrag(z)}, {"until", z.datum_oder_null(heute)}});
         }},
        {1, [&] { kategorie(neu_oder(z, "kategorien"), stammdaten_form(z, true).dump()); }},
        {1, [&] { person(neu_oder(z, "personen"), stammdaten_form(z, false).dump()); }},
    };
    unsigned summe = 0;
    for (const Art& a : arten) summe += a.gewicht;
    // Draws a number from 0 to 22 and subtracts the weights until it falls inside one. For
    // example, 4 is not below 3, leaves 1, and 1 is below 2, so a change runs.
    std::size_t wahl = z.bis(summe);
    for (const Art& a : arten) {
      if (wahl < a.gewicht) return a.los();
      wahl -= a.gewicht;
    }
  }
};

// Small in the test command (a few seeds under AddressSanitizer, where reading the snapshot
// after every step is some twenty times slower). By hand: `MERIVO_SAAT` repeats one seed (or
// starts at it), `MERIVO_SAATEN` and `MERIVO_SCHRITTE` run more and longer sequences.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t SAATEN = 4;
#else
constexpr uint64_t SAATEN = 12;
#endif
TEST_F(Zufallsfolge, JedeGeschriebeneZeileNimmtDerAbgleichAn) {
  // The number from the environment variable, or the default when it is unset; std::stoull throws
  // on text that is not a number.
  const auto zahl = [](const char* name, uint64_t vorgabe) {
    const char* t = std::getenv(name);
    return t ? std::stoull(t) : vorgabe;
  };
  const uint64_t erste = zahl("MERIVO_SAAT", 1);
  // When only the seed variable is set, exactly that one seed runs, so a reported failure can be
  // repeated alone.
  const uint64_t saaten = zahl("MERIVO_SAATEN", std::getenv("MERIVO_SAAT") ? 1 : SAATEN);
  const uint64_t laenge = zahl("MERIVO_SCHRITTE", 60);
  for (uint64_t saat = erste; saat < erste + saaten; ++saat) {
    SCOPED_TRACE("seed " + std::to_string(saat) + " (MERIVO_SAAT=" + std::to_string(saat) + ")");
    // Entries, templates with mitgeliefert = 0 and sync_geloescht are cleared for each seed;
    // categories and people carry over from earlier seeds.
    sql("DELETE FROM eintraege; DELETE FROM vorlagen WHERE mitgeliefert = 0; DELETE FROM "
        "sync_geloescht");
    schritte.clear();
    kaputt = false;
    Zufall z(saat);
    // A sequence ends early once a check has failed.
    for (uint64_t i = 0; i < laenge && !kaputt; ++i) zufaellig(z);
  }
}

}  // namespace
