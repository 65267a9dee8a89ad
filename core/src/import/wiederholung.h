// Recurrences as foreign task lists write them: phrases in German and English ("wöchentlich",
// "every other week", "alle 3 Monate"), iCalendar rules ("FREQ=WEEKLY;INTERVAL=2"), and moving
// a past due date of a recurring row forward. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "gemeinsam/datum.h"
#include "import/eintrag.h"
#include "intervall/intervall.h"

namespace kh_core::import {

using Wiederholung = std::pair<uint32_t, intervall::Einheit>;

// A recurrence phrase; none for no-recurrence words and for anything unreadable.
std::optional<Wiederholung> intervall(std::string_view text);

// Sets or clears the row's recurrence from an iCalendar rule; an unknown frequency or a rule
// that already ended adds a hint to the row. A rule has ended when its UNTIL leaves no date from
// today on (its dates counted from the series' first date `beginn`; where BY parts make them
// uncertain, or without `beginn`, the due date the row itself would move on to) or when its COUNT,
// counted from `beginn`, ran out before today. A series whose end by COUNT is not certain stays
// recurring.
void rrule_setzen(ImportEintrag& e, std::string_view regel, Datum heute,
                  std::optional<Datum> beginn = std::nullopt);

// Moves the due date of a recurring row that lies before today forward in whole steps
// (at most 5,000) until it is today or later.
void vorruecken(ImportEintrag& e, Datum heute);

// One recurrence step from `von`; none when the step is zero, its size does not fit a signed
// 32-bit count, or the result leaves the calendar.
std::optional<Datum> schritt(Datum von, uint32_t anzahl, intervall::Einheit einheit);

}  // namespace kh_core::import
