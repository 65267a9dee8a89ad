// The clock, read in one place: today's local date for each piece of database work, and the
// local time stamps the store writes into rows. Safe from any thread.
#pragma once

#include <chrono>
#include <string>

#include "gemeinsam/datum.h"

namespace kh_server {

// Today's calendar date in the local time zone.
kh_core::Datum heute();

namespace store {

// Local wall-clock time "%Y-%m-%dT%H:%M:%S" (no fraction, no zone).
std::string jetzt();
// Local time in RFC 3339 with fraction and offset, e.g. "2026-12-16T09:05:03.123456+01:00".
std::string jetzt_rfc3339();
// The same for the time point `zeit`.
std::string rfc3339(std::chrono::system_clock::time_point zeit);

}  // namespace store
}  // namespace kh_server
