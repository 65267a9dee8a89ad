// The dates of an iCalendar series (RFC 5545) where the rule gives them exactly: plain steps of
// days, weeks, months or years, a weekly rule's list of week days, and BY parts that only repeat
// what the first date already says. Times are wall times in the series' own time zone (DTSTART's
// TZID, UTC for a time written in UTC, else the process's local zone, read through ICU). Pure
// apart from that zone lookup; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gemeinsam/datum.h"
#include "intervall/intervall.h"

namespace kh_core::import {

// A date with its time of day in seconds (0 for a date without time).
struct Wandzeit {
  Datum datum;
  int32_t sekunde = 0;
  friend auto operator<=>(const Wandzeit&, const Wandzeit&) = default;
};

// The first date of a series as DTSTART gives it.
struct Serienbeginn {
  Datum datum;
  std::optional<int32_t> sekunde;  // time of day; none for a whole-day date
  std::string zone;                // TZID; "UTC" for a time written in UTC; "" for local time
};

// DTSTART's value and its TZID parameter ("" when none); none when the value holds no date.
std::optional<Serienbeginn> serienbeginn(std::string_view wert, std::string_view tzid = {});

// UNTIL's value as a wall time of a series in `zone` (as Serienbeginn::zone): a time in UTC
// converted to that zone, a date as the last second of that day; none when it holds no date.
std::optional<Wandzeit> serienende(std::string_view wert, std::string_view zone);

// A series whose dates are certain.
struct Serie {
  Datum beginn;
  int32_t sekunde = 0;
  intervall::Einheit einheit = intervall::Einheit::Tage;
  uint64_t abstand = 1;
  uint8_t wochentage = 0;  // weekly: bit 0 Monday .. bit 6 Sunday
  int wochenbeginn = 0;    // WKST: 0 Monday .. 6 Sunday
};

// The series of a rule's parts ("FREQ=…" split at ";"), or none where its dates are not certain:
// a zero or huge step, or BY parts that may thin the series out or move its dates.
std::optional<Serie> serie(const std::vector<std::string_view>& teile, intervall::Einheit einheit,
                           uint64_t abstand, const Serienbeginn& beginn);

// One date of a series and its number, counted from 1 at the first date.
struct Termin {
  Wandzeit zeit;
  uint64_t nummer;
};

// The first date of the series on or after `ab`; none when it lies past the calendar.
std::optional<Termin> erster_termin_ab(const Serie& s, Datum ab);

}  // namespace kh_core::import
