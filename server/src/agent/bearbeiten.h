// The agent tool protocol (JSON-RPC 2.0 with "initialize", "ping", "tools/list" and
// "tools/call"), free of any transport: one decoded message in, the reply object or nothing out.
// No state is kept between messages. Objects are built in any order; the writers below put every
// object's members in ascending byte order of their names (kh_core::json::sortieren).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/verbindung.h"
#include "gemeinsam/datum.h"
#include "gemeinsam/json.h"

namespace kh_server::agent {

// The reply to a request (an object with "id"); nothing for a notification (no "id") or a value
// that is not an object. Never fails: every problem becomes a reply. `version` is the server
// version that "initialize" reports. The caller holds the connection exclusively.
std::optional<kh_core::json::Wert> bearbeiten(db::Verbindung& verbindung,
                                              const kh_core::json::Wert& nachricht,
                                              kh_core::Datum heute, std::string_view version);

// A message read by the strict JSON reader, as a sorted map of the members the protocol reads; a
// key given twice counts with its last value. A sequence of very many small values is left unbuilt
// (ist_zu_gross): it is never a value the protocol takes, and an "id" that is one is answered
// -32600 with a null id instead of being copied.
kh_core::json::Wert als_nachricht(const kh_core::json::Wert& wert);
// Whether a value of a message was left unbuilt by als_nachricht; such a value is never written.
bool ist_zu_gross(const kh_core::json::Wert& wert);

// The pretty text form of a tool result: two blanks per level, members sorted, texts in UTF-8
// with only quotes, backslashes and control characters escaped, no line break at the end.
std::string schoen(kh_core::json::Wert wert);

// The compact text of a reply (invalid UTF-8 replaced).
std::string kompakt(kh_core::json::Wert wert);

}  // namespace kh_server::agent
