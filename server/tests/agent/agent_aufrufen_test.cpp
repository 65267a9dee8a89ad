// The seven tools against a real database: result shapes, list order and limits, and the store's
// rules and messages coming through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/aufrufen.h"
#include "agent/kurz.h"
#include "store/eintrag_schreiben.h"
#include "store/erledigen.h"
#include "store/kategorien.h"
#include "store/lesen.h"
#include "store/personen.h"
#include "test_hilfe.h"

namespace {

using json = nlohmann::json;
namespace agent = kh_server::agent;
namespace store = kh_server::store;
using kh_test::datum;

// Fixture that calls the tools by name on the fixture's fixed day, which the results show as
// 2027-03-15, so groups, windows and overdue days are stable.
class AgentWerkzeuge : public kh_test::DatenbankTest {
 protected:
  agent::Ausgang rufen(const std::string& name, const json& argumente = json::object()) {
    return agent::aufrufen(db, name, argumente, heute);
  }
  // On failure the failure is recorded and null JSON is returned, so the test keeps running and
  // its later checks fail instead of crashing.
  json ok(const std::string& name, const json& argumente = json::object()) {
    auto r = rufen(name, argumente);
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.fehler());
    return r ? json(r.wert()) : json();
  }
  // Returns the tool's message, or an empty string after recording a failure if the call
  // unexpectedly succeeded.
  std::string fehler(const std::string& name, const json& argumente) {
    auto r = rufen(name, argumente);
    EXPECT_FALSE(r) << name << " " << argumente.dump();
    return r ? "" : r.fehler();
  }
  // Creates entries straight through the store rather than the create tool, so their source is the
  // store default ("manuell" in UpdateTaskChangesOnlyGivenFields) and not "Agent".
  int64_t anlegen(const std::string& titel, std::optional<std::string> faellig = std::nullopt,
                  bool hoch = false) {
    store::EintragEingabe e;
    e.titel = titel;
    if (faellig) e.faellig = std::optional<kh_core::Datum>(datum(faellig->c_str()));
    if (hoch) e.prioritaet = kh_core::prioritaet::Prioritaet::Hoch;
    auto r = store::eintrag_anlegen(db, e, heute);
    EXPECT_TRUE(r) << r.fehler().text();
    return r->id;
  }
  // Titles of the "tasks" array, in the order the tool returned them.
  std::vector<std::string> titel(const json& liste) {
    std::vector<std::string> t;
    for (const auto& a : liste["tasks"]) t.push_back(a["title"]);
    return t;
  }
};

// With no view, only overdue entries and those due today are listed, high priority first, then by
// due date. "heute hoch" (today, high) comes before "älter" (02-01) and "alt" (03-01). Upcoming
// adds "bald" five days ahead but not "später" in May, urgent keeps only the high one, and all
// puts undated entries last.
TEST_F(AgentWerkzeuge, DueListsOverdueAndTodayHighPriorityFirst) {
  anlegen("später", "2027-05-01");
  anlegen("bald", "2027-03-20");
  anlegen("alt", "2027-03-01");
  anlegen("heute hoch", "2027-03-15", true);
  anlegen("ohne Datum");
  anlegen("älter", "2027-02-01");
  json r = ok("list_tasks");
  EXPECT_EQ(titel(r), (std::vector<std::string>{"heute hoch", "älter", "alt"}));
  EXPECT_EQ(r["today"], "2027-03-15");
  EXPECT_EQ(r["total"], 3);

  EXPECT_EQ(titel(ok("list_tasks", {{"view", "upcoming"}})),
            (std::vector<std::string>{"heute hoch", "älter", "alt", "bald"}));
  EXPECT_EQ(titel(ok("list_tasks", {{"view", "urgent"}})), (std::vector<std::string>{"heute hoch"}));
  EXPECT_EQ(titel(ok("list_tasks", {{"view", "all"}})),
            (std::vector<std::string>{"heute hoch", "älter", "alt", "bald", "später", "ohne Datum"}));
  // An unknown view lists all open entries in the store's order (by group).
  EXPECT_EQ(titel(ok("list_tasks", {{"view", "Alles"}})),
            (std::vector<std::string>{"älter", "alt", "heute hoch", "bald", "später", "ohne Datum"}));
  // The search is trimmed and matches "alt" but not "älter", whose letters after ä do not contain
  // "alt".
  EXPECT_EQ(titel(ok("list_tasks", {{"view", "all"}, {"search", "  alt "}})),
            (std::vector<std::string>{"alt"}));
}

// A missing limit, or one that is not a non-negative integer (-3, 2.5, "10"), falls back to 50.
// Zero still returns one entry, and 1000 returns all 60. `total` always counts every match, not
// just those returned.
TEST_F(AgentWerkzeuge, LimitAndTotal) {
  for (int i = 0; i < 60; ++i) anlegen("Aufgabe " + std::to_string(i), "2027-03-01");
  struct Fall {
    json limit;
    size_t anzahl;
  } faelle[] = {
      {json(), 50}, {0, 1}, {7, 7}, {1000, 60}, {-3, 50}, {2.5, 50}, {"10", 50},
  };
  for (const auto& f : faelle) {
    json args = f.limit.is_null() ? json::object() : json{{"limit", f.limit}};
    json r = ok("list_tasks", args);
    EXPECT_EQ(r["tasks"].size(), f.anzahl) << f.limit.dump();
    EXPECT_EQ(r["total"], 60) << f.limit.dump();
  }
}

// Both entries are due before today; completing them moves them to the done view, which keeps the
// store's order.
TEST_F(AgentWerkzeuge, PausedAndDoneKeepTheStoreOrder) {
  const int64_t a = anlegen("A erledigt", "2027-03-01", true);
  const int64_t b = anlegen("B erledigt", "2027-03-05");
  ok("complete_task", {{"id", a}, {"date", "2027-03-10"}});
  ok("complete_task", {{"id", b}, {"date", "2027-03-12"}});
  // Newest completion first (store order), not sorted by priority and due date.
  EXPECT_EQ(titel(ok("list_tasks", {{"view", "done"}})), (std::vector<std::string>{"B erledigt", "A erledigt"}));
  // Nothing has been paused, so the paused view is empty.
  EXPECT_EQ(ok("list_tasks", {{"view", "paused"}})["total"], 0);
}

TEST_F(AgentWerkzeuge, FiltersByCategoryAndPersonName) {
  const int64_t id = anlegen("Hecke", "2027-03-01");
  anlegen("Steuer", "2027-03-01");
  ok("update_task", {{"id", id}, {"category", "garten"}});
  // The category filter is trimmed and case-folded like the argument reader, and unknown names
  // fail with the reader's message listing what exists.
  EXPECT_EQ(titel(ok("list_tasks", {{"category", " GARTEN"}})), (std::vector<std::string>{"Hecke"}));
  EXPECT_TRUE(fehler("list_tasks", {{"category", "Keller"}}).starts_with("Unknown category 'Keller'. Available: Haus"));
  EXPECT_EQ(fehler("list_tasks", {{"person", "Anna"}}), "Unknown person 'Anna'. Available: ");
}

TEST_F(AgentWerkzeuge, CreateTask) {
  // The title is trimmed to "Filter", and the `source` argument is ignored. The result is the
  // short form, and a due date five days after today falls into the next_14_days group.
  json neu = ok("create_task", {{"title", "  Filter  "}, {"source", "Fremd"}, {"due", "2027-03-20"},
                                {"priority", "high"}, {"next_step", "bestellen"}});
  EXPECT_EQ(neu, json::parse(R"({"due":"2027-03-20","group":"next_14_days","id":1,"next_step":"bestellen",
      "priority":"high","status":"offen","title":"Filter"})"));
  // Every entry created through the tool is stored with the source "Agent".
  EXPECT_EQ(wert("SELECT quelle FROM eintraege WHERE id = 1"), "Agent");

  json unter = ok("create_task", {{"title", "Teil"}, {"parent_id", 1}});
  EXPECT_EQ(unter["parent"], json::parse(R"({"id":1,"title":"Filter"})"));
  // The parent's detail counts the new open subtask.
  EXPECT_EQ(ok("get_task", {{"id", 1}})["open_subtasks"], 1);

  // A blank title is rejected in English by the tool before the store is called, while the
  // missing-parent message comes from the store in German.
  EXPECT_EQ(fehler("create_task", {{"title", "   "}}), "title is required");
  EXPECT_EQ(fehler("create_task", json::object()), "title is required");
  EXPECT_EQ(fehler("create_task", {{"title", "x"}, {"parent_id", 99}}), "Hauptvorgang nicht gefunden.");
  EXPECT_EQ(fehler("create_task", {{"title", "x"}, {"due", "bald"}}), "due: date must be YYYY-MM-DD, got 'bald'");
  EXPECT_EQ(fehler("create_task", {{"title", "x"}, {"due", "0027-10-03"}}),
            "due: the year must lie within 1900 and 2200, got '0027-10-03'");
  // The year bound from the date reader applies to every date argument: due on update, date on
  // complete, until on snooze, each named in its message.
  EXPECT_EQ(fehler("update_task", {{"id", 1}, {"due", "0027-10-03"}}),
            "due: the year must lie within 1900 and 2200, got '0027-10-03'");
  EXPECT_EQ(fehler("complete_task", {{"id", 1}, {"date", "1027-10-03"}}),
            "date: the year must lie within 1900 and 2200, got '1027-10-03'");
  EXPECT_EQ(fehler("snooze_task", {{"id", 1}, {"until", "3027-10-03"}}),
            "until: the year must lie within 1900 and 2200, got '3027-10-03'");
  // Only "Filter" and "Teil" exist, so none of the failed calls wrote a row.
  EXPECT_EQ(wert("SELECT count(*) FROM eintraege"), "2");
}

TEST_F(AgentWerkzeuge, RepeatingTaskGetsTodayWithoutDueAndAlsoWithNull) {
  const json monatlich = {{"every", 1}, {"unit", "months"}};
  json ohne = ok("create_task", {{"title", "Ohne"}, {"repeat", monatlich}});
  EXPECT_EQ(ohne["due"], "2027-03-15");
  // A repeat read without `from` counts from the due date and starts unpaused.
  EXPECT_EQ(ohne["repeat"], json::parse(R"({"every":1,"from":"due","paused":false,"unit":"months"})"));
  // The store's rule holds: a recurring entry needs a due date.
  EXPECT_EQ(ok("create_task", {{"title", "Null"}, {"repeat", monatlich}, {"due", nullptr}})["due"], "2027-03-15");
  // Without a repeat, an explicit null due date stays empty.
  EXPECT_EQ(ok("create_task", {{"title", "Einmal"}, {"due", nullptr}})["due"], nullptr);
}

TEST_F(AgentWerkzeuge, UpdateTaskChangesOnlyGivenFields) {
  const int64_t id = anlegen("Reifen", "2027-04-01");
  ok("update_task", {{"id", id}, {"category", "Fahrzeuge"}, {"link", "https://a"}});
  // Only the keys given change. Category null clears the category, so the short form drops it,
  // while the link set before stays.
  json r = ok("update_task", {{"id", id}, {"status_note", "angerufen"}, {"category", nullptr}});
  EXPECT_EQ(r["title"], "Reifen");
  EXPECT_EQ(r["due"], "2027-04-01");
  EXPECT_FALSE(r.contains("category"));
  json d = ok("get_task", {{"id", id}});
  EXPECT_EQ(d["status_note"], "angerufen");
  EXPECT_EQ(d["link"], "https://a");
  // The source stays the store's default, because update_task never changes it.
  EXPECT_EQ(d["source"], "manuell");
  // The id is checked first. A missing entry and a blank title then fail with the store's German
  // messages, unlike create_task's English title check.
  EXPECT_EQ(fehler("update_task", {{"title", "x"}}), "id (integer) is required");
  EXPECT_EQ(fehler("update_task", {{"id", 99}, {"title", "x"}}), "Eintrag nicht gefunden.");
  EXPECT_EQ(fehler("update_task", {{"id", id}, {"title", " "}}), "Bitte einen Titel eingeben.");
}

TEST_F(AgentWerkzeuge, CompleteTaskRecordsNumbersOnly) {
  store::EintragEingabe e;
  e.titel = "Zähler";
  e.messwert = std::optional<store::Messwert>(store::Messwert{"Stand", "kWh"});
  const int64_t id = store::eintrag_anlegen(db, e, heute)->id;
  const int64_t zweiter = anlegen("Zweiter");
  // The note is trimmed and the given date is stored instead of today. The value is stored as a
  // real number, which the query shows as 7.000000.
  json r = ok("complete_task", {{"id", id}, {"value", 7}, {"note", " gelesen "}, {"date", "2027-03-14"}});
  EXPECT_EQ(r["status"], "erledigt");
  EXPECT_EQ(wert("SELECT wert FROM erledigungen WHERE eintrag_id = " + std::to_string(id)), "7.000000");
  EXPECT_EQ(wert("SELECT datum || '|' || notiz FROM erledigungen WHERE eintrag_id = " + std::to_string(id)),
            "2027-03-14|gelesen");
  json d = ok("get_task", {{"id", id}});
  EXPECT_EQ(d["records_value"], json::parse(R"({"last":7.0,"name":"Stand","unit":"kWh"})"));

  // A value that is not a JSON number is dropped silently: the completion succeeds and stores
  // NULL.
  ok("complete_task", {{"id", zweiter}, {"value", "7"}});
  EXPECT_EQ(wert("SELECT wert FROM erledigungen WHERE eintrag_id = " + std::to_string(zweiter)), "NULL");
  // The entry is not recurring, so after one completion it is no longer open and cannot be
  // completed again.
  EXPECT_EQ(fehler("complete_task", {{"id", id}}), "Nur offene Einträge können erledigt werden.");
  EXPECT_EQ(fehler("complete_task", {{"id", zweiter}, {"date", 3}}), "date: expected a date string, got 3");
}

// Thirty daily completions are made, taking back each one where i % 6 == 5 (5, 11, 17, 23, 29).
// That leaves 25 kept, of which the history shows the newest 20, down to "6". Each history row
// holds today as its date and the current due date as next_due.
TEST_F(AgentWerkzeuge, HistoryShowsTheTwentyNewestKeptCompletions) {
  json neu = ok("create_task", {{"title", "Gießen"}, {"due", "2027-01-01"}, {"repeat", {{"every", 1}, {"unit", "days"}}}});
  const int64_t id = neu["id"];
  for (int i = 0; i < 30; ++i) {
    store::ErledigenEingabe e;
    e.notiz = std::to_string(i);
    ASSERT_TRUE(store::erledigen(db, id, e, heute));
    if (i % 6 == 5) {
      ASSERT_TRUE(store::erledigung_zuruecknehmen(db, id, heute));
    }
  }
  EXPECT_EQ(wert("SELECT count(*) FROM erledigungen WHERE rueckgaengig = 1"), "5");
  json d = ok("get_task", {{"id", id}});
  ASSERT_EQ(d["history"].size(), 20u);
  EXPECT_EQ(d["history"][0]["note"], "28");
  EXPECT_EQ(d["history"][19]["note"], "6");  // 29, 23, 17 and 11 are taken back
  EXPECT_EQ(d["history"][0], (json{{"date", "2027-03-15"}, {"next_due", d["due"]}, {"note", "28"}, {"value", nullptr}}));
  for (const char* k : {"description", "status_note", "source", "link", "subtasks"}) EXPECT_TRUE(d.contains(k)) << k;
  // Without a recorded measurement the detail has no records_value key.
  EXPECT_FALSE(d.contains("records_value"));
}

// Snoozing moves the entry to the hidden_until group, so the default list no longer counts it.
// Null unhides it, and it falls back to "today" because it is due on the fixed day.
TEST_F(AgentWerkzeuge, SnoozeHidesAndShowsAgain) {
  const int64_t id = anlegen("Rückruf", "2027-03-15");
  json r = ok("snooze_task", {{"id", id}, {"until", "2027-03-18"}});
  EXPECT_EQ(r["hidden_until"], "2027-03-18");
  EXPECT_EQ(r["group"], "hidden_until");
  EXPECT_EQ(ok("list_tasks")["total"], 0);
  r = ok("snooze_task", {{"id", id}, {"until", nullptr}});
  EXPECT_FALSE(r.contains("hidden_until"));
  EXPECT_EQ(r["group"], "today");
  // The snooze date must lie after today, so today itself is refused.
  EXPECT_EQ(fehler("snooze_task", {{"id", id}, {"until", "2027-03-15"}}), "Bitte einen Tag nach heute wählen.");
}

TEST_F(AgentWerkzeuge, ListCategoriesLeavesArchivedPeopleOut) {
  for (auto [name, archiv] : {std::pair{"Bert", true}, std::pair{"anna", false}}) {
    store::PersonEingabe p;
    p.name = name;
    const int64_t pid = store::person_anlegen(db, p)->id;
    if (archiv) {
      store::PersonEingabe a;
      a.archiviert = true;
      ASSERT_TRUE(store::person_aendern(db, pid, a));
    }
  }
  // The argument is ignored even when it is not an object. Only the non-archived person is listed,
  // and the seven default categories are returned.
  json r = ok("list_categories", json("ignored"));
  EXPECT_EQ(r["people"], json::parse(R"(["anna"])"));
  EXPECT_EQ(r["categories"].size(), 7u);
}

TEST_F(AgentWerkzeuge, ShortFormOfSpecialEntries) {
  // Paused recurrence: no group, repeat paused.
  json neu = ok("create_task", {{"title", "Pause"}, {"due", "2027-03-01"}, {"repeat", {{"every", 2}, {"unit", "weeks"}, {"from", "completion"}}}});
  // Pausing the recurrence leaves the entry open, but its short form has a null group and the
  // repeat shows paused.
  ASSERT_TRUE(store::pausieren(db, neu["id"], heute));
  auto pausiert = store::eintrag(db, neu["id"], heute);
  auto kategorien = store::kategorien(db).wert();
  auto personen = store::personen(db).wert();
  EXPECT_EQ(json(agent::kurz(*pausiert, kategorien, personen)),
            json::parse(R"({"due":"2027-03-01","group":null,"id":1,"priority":"normal",
                "repeat":{"every":2,"from":"completion","paused":true,"unit":"weeks"},"status":"offen","title":"Pause"})"));

  // Escalated by its category; archived person still shown by name.
  store::KategorieEingabe k;
  // A three-day escalation on the first category, Haus, applies to "Dach", which is ten days
  // overdue (03-05 to 03-15). Its short form therefore reports high priority, although it was
  // created without one.
  k.eskalation_tage = std::optional<uint32_t>(3);
  ASSERT_TRUE(store::kategorie_aendern(db, kategorien[0].id, k));
  store::PersonEingabe p;
  p.name = "Alt";
  p.archiviert = true;
  const int64_t alt = store::person_anlegen(db, p)->id;
  store::PersonEingabe archiv;
  archiv.archiviert = true;
  ASSERT_TRUE(store::person_aendern(db, alt, archiv));
  store::EintragEingabe e;
  e.titel = "Dach";
  e.faellig = std::optional<kh_core::Datum>(datum("2027-03-05"));
  e.kategorie_id = std::optional<int64_t>(kategorien[0].id);
  e.person_id = std::optional<int64_t>(alt);
  auto dach = store::eintrag_anlegen(db, e, heute);
  ASSERT_TRUE(dach);
  // The short form resolves names from the lists passed in, so the archived person is still shown
  // by name.
  EXPECT_EQ(json(agent::kurz(*dach, store::kategorien(db).wert(), store::personen(db).wert())),
            json::parse(R"({"category":"Haus","days_overdue":10,"due":"2027-03-05","group":"overdue","id":2,
                "person":"Alt","priority":"high","status":"offen","title":"Dach"})"));
  // Ids without a match in the lists passed in are left out.
  EXPECT_FALSE(agent::kurz(*dach, {}, {}).contains("category"));
}

}  // namespace
