/*
 * Converts between calendar dates and day numbers counted from 1970-01-01 through std::chrono's
 * civil calendar, and implements Datum's construction, parsing, formatting and arithmetic on top
 * of that. Datum stores only the day number; year, month and day are recomputed from it on each
 * call. The factory functions and the arithmetic check the range before calling the private
 * constructor. Month and year arithmetic work on a linear month index and clamp the day to the
 * target month's length.
 */
#include "gemeinsam/datum.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <ostream>

namespace kh_core {
namespace {

namespace chr = std::chrono;

// Callers pass only dates already checked as real calendar days; sys_days of an invalid
// year_month_day gives no meaningful count.
int64_t tagnummer_von(int64_t jahr, int64_t monat, int64_t tag) {
  const chr::year_month_day ymd{chr::year{static_cast<int>(jahr)},
                                chr::month{static_cast<unsigned>(monat)},
                                chr::day{static_cast<unsigned>(tag)}};
  return chr::sys_days{ymd}.time_since_epoch().count();
}

chr::year_month_day zivil(int64_t tage) {
  return chr::year_month_day{chr::sys_days{chr::days{tage}}};
}

// Bounds as day numbers: 1970-01-01 is 0, so the lower bound is a large negative number.
const int64_t kKleinsteNummer = tagnummer_von(1, 1, 1);
const int64_t kGroessteNummer = tagnummer_von(9999, 12, 31);

bool ziffer(char c) { return c >= '0' && c <= '9'; }

// Used only on text already checked to be digits, at most four of them, so the sum cannot
// overflow.
int64_t zahl(std::string_view s) {
  int64_t n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

int tage_im_monat(int64_t jahr, int monat) {
  static constexpr int kTage[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (monat < 1 || monat > 12) return 0;
  if (monat == 2) {
    // Gregorian leap rule: 2024 and 2000 are leap years, 1900 is not (divisible by 100 but not by
    // 400).
    const bool schalt = (jahr % 4 == 0 && jahr % 100 != 0) || jahr % 400 == 0;
    return schalt ? 29 : 28;
  }
  return kTage[monat - 1];
}

std::optional<Datum> Datum::aus(int64_t jahr, int64_t monat, int64_t tag) {
  if (jahr < 1 || jahr > 9999 || monat < 1 || monat > 12) return std::nullopt;
  if (tag < 1 || tag > tage_im_monat(jahr, static_cast<int>(monat))) return std::nullopt;
  return Datum(tagnummer_von(jahr, monat, tag));
}

std::optional<Datum> Datum::lesen(std::string_view text) {
  // Checks only the shape, e.g. "2023-02-29" passes here and is rejected by aus.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!ziffer(text[i])) return std::nullopt;
  }
  return aus(zahl(text.substr(0, 4)), zahl(text.substr(5, 2)), zahl(text.substr(8, 2)));
}

std::optional<Datum> Datum::aus_tagnummer(int64_t tage) {
  if (tage < kKleinsteNummer || tage > kGroessteNummer) return std::nullopt;
  return Datum(tage);
}

Datum Datum::kleinstes() { return Datum(kKleinsteNummer); }
Datum Datum::groesstes() { return Datum(kGroessteNummer); }

Datum Datum::heute_lokal() {
  const std::time_t jetzt = std::time(nullptr);
  std::tm lokal{};
  // If local time cannot be determined, the UTC day is used instead.
  if (localtime_r(&jetzt, &lokal) == nullptr) {
    return Datum(chr::floor<chr::days>(chr::system_clock::now()).time_since_epoch().count());
  }
  auto d = aus(lokal.tm_year + 1900, lokal.tm_mon + 1, lokal.tm_mday);
  return d ? *d : kleinstes();
}

std::string Datum::text() const {
  // Called for every date of every listed entry: one calendar conversion, no format parsing.
  // A date lies in the years 1 to 9999, so the year always has four digits.
  const chr::year_month_day z = zivil(tage_);
  const auto zwei = [](char* ziel, unsigned n) {
    ziel[0] = static_cast<char>('0' + n / 10);
    ziel[1] = static_cast<char>('0' + n % 10);
  };
  const auto jahr = static_cast<unsigned>(static_cast<int>(z.year()));
  char puffer[10];
  // Year printed as two two-digit halves: 2024 gives "20" and "24", year 7 gives "00" and "07".
  zwei(puffer, jahr / 100);
  zwei(puffer + 2, jahr % 100);
  puffer[4] = '-';
  zwei(puffer + 5, static_cast<unsigned>(z.month()));
  puffer[7] = '-';
  zwei(puffer + 8, static_cast<unsigned>(z.day()));
  return std::string(puffer, sizeof puffer);
}

int Datum::jahr() const { return static_cast<int>(zivil(tage_).year()); }
int Datum::monat() const { return static_cast<int>(static_cast<unsigned>(zivil(tage_).month())); }
int Datum::tag() const { return static_cast<int>(static_cast<unsigned>(zivil(tage_).day())); }

std::ostream& operator<<(std::ostream& aus, const Datum& d) { return aus << d.text(); }

std::optional<Datum> Datum::plus_tage(int64_t tage) const {
  // Compared before adding, so that no sum can overflow.
  if (tage > kGroessteNummer - tage_ || tage < kKleinsteNummer - tage_) return std::nullopt;
  return Datum(tage_ + tage);
}

std::optional<Datum> Datum::plus_wochen(int64_t wochen) const {
  // 10000 * 366 / 7 + 1 = 522858 weeks; bounding first keeps wochen * 7 from overflowing before
  // plus_tage checks the range.
  constexpr int64_t kGrenze = 10000LL * 366 / 7 + 1;  // beyond any distance inside the range
  if (wochen > kGrenze || wochen < -kGrenze) return std::nullopt;
  return plus_tage(wochen * 7);
}

std::optional<Datum> Datum::plus_monate(int64_t monate) const {
  // 120000 months bounds the index sum so it cannot overflow.
  constexpr int64_t kGrenze = 10000LL * 12;
  if (monate > kGrenze || monate < -kGrenze) return std::nullopt;
  const auto ymd = zivil(tage_);
  const int64_t index = static_cast<int64_t>(static_cast<int>(ymd.year())) * 12 +
                        (static_cast<unsigned>(ymd.month()) - 1) + monate;
  // Floor division, so negative indices do not round toward zero. Example: 2024-01-31 plus 1 month
  // gives index 2024 * 12 + 0 + 1 = 24289, which is year 2024, month 2.
  const int64_t jahr = index >= 0 ? index / 12 : (index - 11) / 12;
  const int monat = static_cast<int>(index - jahr * 12) + 1;
  if (jahr < 1 || jahr > 9999) return std::nullopt;
  // Continuing the example: min(31, 29) gives 2024-02-29.
  const int64_t tag = std::min<int64_t>(static_cast<unsigned>(ymd.day()), tage_im_monat(jahr, monat));
  return aus(jahr, monat, tag);
}

std::optional<Datum> Datum::plus_jahre(int64_t jahre) const {
  // Keeps jahre * 12 within the limit of plus_monate.
  if (jahre > 10000 || jahre < -10000) return std::nullopt;
  return plus_monate(jahre * 12);
}

}  // namespace kh_core
