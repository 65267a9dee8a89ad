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
#include "import/serie.h"
#include "intervall/intervall.h"

namespace kh_core::import {

using Wiederholung = std::pair<uint32_t, intervall::Einheit>;

// A recurrence phrase; none for no-recurrence words and for anything unreadable.
std::optional<Wiederholung> intervall(std::string_view text);

// Sets or clears the row's recurrence from an iCalendar rule; an unknown frequency or a rule
// that already ended adds a hint to the row. Where the series' dates are certain (see serie.h)
// they decide: the series has ended when it has no date from today on within its COUNT and
// UNTIL, and a running series moves the row's due date to its next date. Where BY parts make
// them uncertain, or without `beginn`, only UNTIL ends it: when it lies before today or before
// the due date the row itself would move on to.
void rrule_setzen(ImportEintrag& e, std::string_view regel, Datum heute,
                  const std::optional<Serienbeginn>& beginn = std::nullopt);

// Moves the due date of a recurring row that lies before today forward in whole steps
// (at most 5,000) until it is today or later.
void vorruecken(ImportEintrag& e, Datum heute);

// One recurrence step from `von`; none when the step is zero, its size does not fit a signed
// 32-bit count, or the result leaves the calendar.
std::optional<Datum> schritt(Datum von, uint32_t anzahl, intervall::Einheit einheit);

}  // namespace kh_core::import
