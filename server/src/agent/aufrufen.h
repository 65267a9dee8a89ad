// One tool call of the agent protocol: the seven tools (list_tasks, get_task, list_categories,
// create_task, update_task, complete_task, snooze_task) run through the store's own operations,
// so they inherit its rules and German messages. None deletes anything; created tasks carry the
// source "Agent".
//
// Categories and people are loaded first for every call (also for an unknown name). A tool
// makes at most one changing store call, as its last step, so a refused argument changes
// nothing. The caller holds the connection exclusively for the call.
#pragma once

#include <string>
#include <string_view>

#include "db/verbindung.h"
#include "gemeinsam/datum.h"
#include "gemeinsam/ergebnis.h"
#include "gemeinsam/json.h"

namespace kh_server::agent {

// The tool's result, or the message of its failure (English, or the store's German text).
using Ausgang = kh_core::Ergebnis<kh_core::json::Wert, std::string>;

Ausgang aufrufen(db::Verbindung& verbindung, std::string_view name,
                 const kh_core::json::Wert& argumente, kh_core::Datum heute);

}  // namespace kh_server::agent
