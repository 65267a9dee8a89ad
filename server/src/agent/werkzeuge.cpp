/*
 * Builds the JSON tool descriptors for tools/list out of small schema helpers. typ makes a type or
 * a two-type union. mit and beschrieben set one member on a schema taken by value. schema wraps
 * properties into an object schema with an optional required list, and werkzeug assembles the
 * name, texts, input schema and optional annotations. felder supplies the property set shared by
 * create_task and update_task. werkzeuge pushes the seven descriptors in a fixed order, which
 * becomes the catalogue order.
 */
#include "agent/werkzeuge.h"

#include <initializer_list>
#include <string>

namespace kh_server::agent {

namespace {

using kh_core::json::Wert;

Wert typ(const char* name) { return Wert{{"type", name}}; }
// A union type such as ["string","null"], used where null is an accepted value that clears or
// removes a field.
Wert typ(const char* a, const char* b) { return Wert{{"type", Wert::array({a, b})}}; }
// Takes the schema by value and returns the changed copy, so calls nest:
// beschrieben(typ("string"), "x") yields {"type":"string","description":"x"}.
Wert mit(Wert schema, const char* name, Wert wert) {
  schema[name] = std::move(wert);
  return schema;
}
Wert beschrieben(Wert schema, const char* text) { return mit(std::move(schema), "description", text); }

// An empty pflicht list leaves "required" out entirely instead of writing an empty array;
// schema(Wert::object()) thus gives {"type":"object","properties":{}}, as list_categories uses.
Wert schema(Wert eigenschaften, std::initializer_list<const char*> pflicht = {}) {
  Wert s{{"type", "object"}, {"properties", std::move(eigenschaften)}};
  if (pflicht.size() > 0) {
    Wert liste = Wert::array();
    for (const char* n : pflicht) liste.push_back(n);
    s["required"] = std::move(liste);
  }
  return s;
}

// hinweise defaults to null, and a null leaves "annotations" out, so create_task and complete_task
// get none.
Wert werkzeug(const char* name, const char* titel, const char* beschreibung, Wert eingabe,
              Wert hinweise = nullptr) {
  Wert w{{"name", name}, {"title", titel}, {"description", beschreibung},
         {"inputSchema", std::move(eingabe)}};
  if (!hinweise.is_null()) w["annotations"] = std::move(hinweise);
  return w;
}

Wert wiederholung() {
  // The object-or-null union lets one property both set a rule (an object) and remove it (null).
  Wert s = beschrieben(typ("object", "null"), "Repeat rule; null removes it");
  s["properties"] = Wert{
      {"every", Wert{{"type", "integer"}, {"minimum", 1}}},
      {"unit", Wert{{"type", "string"}, {"enum", {"days", "weeks", "months", "years"}}}},
      {"from", Wert{{"type", "string"},
                    {"enum", {"due", "completion"}},
                    {"description", "due: fixed schedule; completion: counts from the day it was actually done"}}},
  };
  // Only every and unit are required inside a rule; "from" may be left out.
  s["required"] = Wert::array({"every", "unit"});
  return s;
}

}  // namespace

// No property here is marked required; each caller adds its own list: title for create_task, id
// for update_task.
Wert felder(bool anlegen) {
  Wert f{
      {"title", typ("string")},
      {"due", beschrieben(typ("string", "null"), "YYYY-MM-DD, null clears it")},
      {"category", beschrieben(typ("string", "null"), "Category name (see list_categories)")},
      {"person", beschrieben(typ("string", "null"), "Responsible person name")},
      {"priority", mit(typ("string"), "enum", Wert::array({"normal", "high"}))},
      {"description", typ("string")},
      {"status_note", beschrieben(typ("string"), "What has happened so far")},
      {"next_step", beschrieben(typ("string"), "Next concrete step")},
      {"link", typ("string", "null")},
      {"repeat", wiederholung()},
  };
  // Creating adds parent_id, and updating adds id, so the two schemas differ only in this member.
  if (anlegen)
    f["parent_id"] = beschrieben(typ("integer"), "Create as subtask of this task");
  else
    f["id"] = typ("integer");
  return f;
}

Wert werkzeuge() {
  // Each hint object is passed by value to werkzeug, so every descriptor that takes one gets its
  // own copy.
  const Wert lesend{{"readOnlyHint", true}};
  const Wert idempotent{{"idempotentHint", true}};
  Wert liste = Wert::array();
  // The view and limit defaults exist only as schema text for the assistant; nothing in this
  // function applies them.
  liste.push_back(werkzeug(
      "list_tasks", "List tasks",
      "Open tasks of a view, sorted by urgency. Views: due (overdue and today), urgent (due and "
      "high priority), upcoming (next 14 days), all (all open), paused, done.",
      schema(Wert{
          {"view", Wert{{"type", "string"},
                        {"enum", {"due", "urgent", "upcoming", "all", "paused", "done"}},
                        {"default", "due"}}},
          {"category", typ("string")},
          {"person", typ("string")},
          {"search", typ("string")},
          {"limit", Wert{{"type", "integer"}, {"default", 50}}},
      }),
      lesend));
  liste.push_back(werkzeug("get_task", "Get task",
                           "One task with description, subtasks and completion history.",
                           schema(Wert{{"id", typ("integer")}}, {"id"}), lesend));
  liste.push_back(werkzeug("list_categories", "List categories and people",
                           "Categories and people that tasks can be assigned to.",
                           schema(Wert::object()), lesend));
  liste.push_back(werkzeug("create_task", "Create task",
                           "Create a task (optionally recurring, or as a subtask).",
                           schema(felder(true), {"title"})));
  liste.push_back(werkzeug("update_task", "Update task",
                           "Change fields of a task. Only given fields change. Use status_note "
                           "and next_step to prepare work for the user.",
                           schema(felder(false), {"id"}), idempotent));
  liste.push_back(werkzeug(
      "complete_task", "Complete task",
      "Mark a task as done. Recurring tasks are logged and move to their next due date.",
      schema(Wert{
                 {"id", typ("integer")},
                 {"date", beschrieben(typ("string"), "Day it was done (YYYY-MM-DD), default today")},
                 {"note", typ("string")},
                 {"value", beschrieben(typ("number"), "Measured value, for tasks that record one")},
             },
             {"id"})));
  // until is required even though it may be null, so showing a task again takes an explicit
  // until=null.
  liste.push_back(werkzeug(
      "snooze_task", "Hide task until",
      "Hide a task from the lists until a day (e.g. waiting for a call back). Due date and repeat "
      "rule stay unchanged. until=null shows it again.",
      schema(Wert{{"id", typ("integer")}, {"until", typ("string", "null")}}, {"id", "until"}),
      idempotent));
  return liste;
}

}  // namespace kh_server::agent
