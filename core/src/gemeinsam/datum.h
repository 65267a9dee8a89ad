// Datum: a calendar date without time of day (proleptic Gregorian), limited to the supported
// range 0001-01-01 .. 9999-12-31. Every constructor checks the range, so a Datum is always valid.
// Plain value, safe to copy and share between threads.
#pragma once

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace kh_core {

class Datum {
 public:
  // Builds a date from year, month (1-12) and day; none when it is no real calendar day or lies
  // outside the supported range.
  static std::optional<Datum> aus(int64_t jahr, int64_t monat, int64_t tag);
  // Reads exactly "YYYY-MM-DD" (four, two and two digits, nothing else around them).
  static std::optional<Datum> lesen(std::string_view text);
  // Date from a day number (days since 1970-01-01); none outside the range.
  static std::optional<Datum> aus_tagnummer(int64_t tage);

  static Datum kleinstes();  // 0001-01-01
  static Datum groesstes();  // 9999-12-31

  // Today's date in the local time zone of the process.
  static Datum heute_lokal();

  // Writes "YYYY-MM-DD".
  std::string text() const;

  int jahr() const;
  int monat() const;  // 1..12
  int tag() const;    // 1..31
  int64_t tagnummer() const { return tage_; }

  // Date arithmetic; none when the result leaves the supported range.
  std::optional<Datum> plus_tage(int64_t tage) const;
  std::optional<Datum> plus_wochen(int64_t wochen) const;
  // Calendar months with the day clamped to the target month's last day
  // (31 January + 1 month = 28/29 February).
  std::optional<Datum> plus_monate(int64_t monate) const;
  // 12 months per year, clamped the same way (29 February + 1 year = 28 February).
  std::optional<Datum> plus_jahre(int64_t jahre) const;

  friend auto operator<=>(const Datum&, const Datum&) = default;
  friend bool operator==(const Datum&, const Datum&) = default;

 private:
  explicit Datum(int64_t tage) : tage_(static_cast<int32_t>(tage)) {}
  int32_t tage_;
};

// Days from `von` to `bis` (negative when `bis` lies before `von`).
inline int64_t tage_zwischen(Datum von, Datum bis) { return bis.tagnummer() - von.tagnummer(); }

// Writes "YYYY-MM-DD" (readable test failures and log lines).
std::ostream& operator<<(std::ostream& aus, const Datum& d);

// Number of days in a month (1..12) of a year.
int tage_im_monat(int64_t jahr, int monat);

// The years a date given by a person or a caller may name (a due date, a completion day, a
// reference date). A year outside is a slip ("27" read as the year 27), never a meant date.
inline constexpr int EINGABE_JAHR_MIN = 1900;
inline constexpr int EINGABE_JAHR_MAX = 2200;
inline bool im_eingabebereich(Datum d) {
  return d.jahr() >= EINGABE_JAHR_MIN && d.jahr() <= EINGABE_JAHR_MAX;
}

}  // namespace kh_core
