// Readers that turn the arguments of a tool call (any JSON value; members are read only when it
// is an object) into store inputs. A reader fails with the English message the assistant sees,
// e.g. "id (integer) is required". Only the two name readers consult the store; callers hold the
// connection exclusively for the call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/verbindung.h"
#include "gemeinsam/datum.h"
#include "gemeinsam/ergebnis.h"
#include "gemeinsam/json.h"
#include "store/eingabe.h"
#include "store/fehler.h"

namespace kh_server::agent {

// A value read from the arguments, or the message for the assistant.
template <class T>
using Gelesen = kh_core::Ergebnis<T, std::string>;

// The member of an object, or nullptr (also when `wert` is not an object).
const kh_core::json::Wert* glied(const kh_core::json::Wert& wert, std::string_view name);

// A JSON integer within the signed 64-bit range; none for any other value.
std::optional<int64_t> ganzzahl(const kh_core::json::Wert& wert);

// "id": a JSON integer within the signed 64-bit range.
Gelesen<int64_t> id(const kh_core::json::Wert& argumente);
// The member's text when it is a JSON string; none otherwise (null included).
std::optional<std::string> text(const kh_core::json::Wert& argumente, std::string_view name);
// Absent (no member, or arguments not an object), null, or a date "YYYY-MM-DD" (blanks around
// it allowed).
Gelesen<kh_core::json::Aenderung<kh_core::Datum>> datum(const kh_core::json::Wert& argumente,
                                                        std::string_view name);
// The category whose name equals `name` (trimmed; ASCII letters compared without case).
Gelesen<int64_t> kategorie_id(db::Verbindung& verbindung, std::string_view name);
// The same among people who are not archived.
Gelesen<int64_t> person_id(db::Verbindung& verbindung, std::string_view name);
// The entry form from the task properties; keys that are not given stay absent. `quelle`,
// `eltern_id`, `messwert` and `bestellung` are never set here.
Gelesen<store::EintragEingabe> eingabe(db::Verbindung& verbindung, const kh_core::json::Wert& argumente);
// The store error as the assistant sees it.
std::string fehler(const store::Fehler& fehler);

}  // namespace kh_server::agent
