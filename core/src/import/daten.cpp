/*
 * Turns date texts from imported files into Datum values. datum tries the strict forms in a fixed
 * order: dash-separated year-month-day, then exactly eight digits as YYYYMMDD, then three numbers
 * split by dots or slashes, each handing its numbers to Datum::aus. datum_frei lowercases the
 * input, then tries a strict date, the words for today and tomorrow, a strict date in any single
 * word, and finally a month name with a day and maybe a year.
 */
#include "import/daten.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gemeinsam/text.h"
#include "import/zeichen.h"

namespace kh_core::import {

namespace {

using zeichen::zahl;

// "%Y-%m-%d" with one or two digits for month and day; the whole text must be used.
std::optional<Datum> iso_datum(std::string_view t) {
  std::size_t erster = t.find('-');
  if (erster == std::string_view::npos) return std::nullopt;
  std::size_t zweiter = t.find('-', erster + 1);
  if (zweiter == std::string_view::npos) return std::nullopt;
  std::string_view j = t.substr(0, erster);
  std::string_view m = t.substr(erster + 1, zweiter - erster - 1);
  std::string_view d = t.substr(zweiter + 1);
  auto nur_ziffern = [](std::string_view s, std::size_t min, std::size_t max) {
    if (s.size() < min || s.size() > max) return false;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
  // The year takes one to nine digits, month and day one or two, so "2024-3-5" passes while
  // "-03-05" and "2024-03-05x" fail.
  if (!nur_ziffern(j, 1, 9) || !nur_ziffern(m, 1, 2) || !nur_ziffern(d, 1, 2)) return std::nullopt;
  return Datum::aus(*zahl(j), *zahl(m), *zahl(d));
}

// Called only with exactly eight digits, which datum checks first; "20240305" gives year 2024,
// month 3, day 5.
std::optional<Datum> acht_ziffern(std::string_view t) {
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return Datum::aus(*zahl(t.substr(0, 4)), *zahl(t.substr(4, 2)), *zahl(t.substr(6, 2)));
}

std::optional<Datum> mit_trenner(std::string_view t) {
  char trenner;
  // A dot wins over a slash, so a text holding both is split only at dots.
  if (t.find('.') != std::string_view::npos) {
    trenner = '.';
  } else if (t.find('/') != std::string_view::npos) {
    trenner = '/';
  } else {
    return std::nullopt;
  }
  std::vector<uint64_t> zahlen;
  std::size_t pos = 0;
  while (pos <= t.size()) {
    std::size_t ende = t.find(trenner, pos);
    if (ende == std::string_view::npos) ende = t.size();
    std::string_view stueck = t.substr(pos, ende - pos);
    pos = ende + 1;
    // Empty pieces are skipped, so a trailing or doubled separator as in "05.03.2024." still gives
    // three numbers; a fourth number fails at once.
    if (stueck.empty()) continue;
    auto n = zahl(text::trimmen(stueck));
    if (!n || zahlen.size() == 3) return std::nullopt;
    zahlen.push_back(*n);
  }
  if (zahlen.size() != 3) return std::nullopt;
  // With slashes a first number up to 12 is the month: "3/5/24" gives 5 March 2024, while
  // "25/12/23" gives 25 December 2023. Dots always put the day first. Two-digit years are moved
  // into the 2000s.
  bool monat_zuerst = trenner == '/' && zahlen[0] <= 12;
  uint64_t tag = monat_zuerst ? zahlen[1] : zahlen[0];
  uint64_t monat = monat_zuerst ? zahlen[0] : zahlen[1];
  uint64_t jahr = zahlen[2];
  if (monat > 12 || tag > 31) return std::nullopt;
  if (jahr < 100) jahr += 2000;
  return Datum::aus(static_cast<int64_t>(jahr), static_cast<int64_t>(monat),
                    static_cast<int64_t>(tag));
}

// Rows with fewer than six names are filled with empty views, which monat_aus skips.
constexpr std::array<std::array<std::string_view, 6>, 12> kMonate = {{
    {"jan", "jän", "jaen", "januar", "jänner", "january"},
    {"feb", "februar", "february"},
    {"mar", "mär", "maer", "märz", "march"},
    {"apr", "april"},
    {"mai", "may"},
    {"jun", "juni", "june"},
    {"jul", "juli", "july"},
    {"aug", "august"},
    {"sep", "sept", "september"},
    {"okt", "oct", "oktober", "october"},
    {"nov", "november"},
    {"dez", "dec", "dezember", "december"},
}};

std::optional<int> monat_aus(std::string_view wort) {
  for (std::size_t m = 0; m < kMonate.size(); ++m) {
    for (std::string_view name : kMonate[m]) {
      if (!name.empty() && name == wort) return static_cast<int>(m) + 1;
    }
  }
  return std::nullopt;
}

// Words split at Unicode white space, commas and full stops.
std::vector<std::string_view> woerter(std::string_view t) {
  std::vector<std::string_view> aus;
  std::size_t anfang = 0, pos = 0;
  while (pos < t.size()) {
    std::size_t vorher = pos;
    char32_t c = zeichen::naechstes(t, pos);
    if (c == U',' || c == U'.' || text::ist_leerraum(c)) {
      if (vorher > anfang) aus.push_back(t.substr(anfang, vorher - anfang));
      anfang = pos;
    }
  }
  if (t.size() > anfang) aus.push_back(t.substr(anfang));
  return aus;
}

// The word without its trailing letters ("15th" -> "15").
std::string_view ohne_endbuchstaben(std::string_view wort) {
  std::size_t ende = 0, pos = 0;
  while (pos < wort.size()) {
    char32_t c = zeichen::naechstes(wort, pos);
    if (!zeichen::ist_buchstabe(c)) ende = pos;
  }
  return wort.substr(0, ende);
}

}  // namespace

std::optional<Datum> datum(std::string_view eingabe) {
  std::string_view t = text::trimmen(eingabe);
  if (t.empty()) return std::nullopt;
  // Cuts at the first capital T or space, so "20240305T120000Z" and "2024-03-05 10:00" keep only
  // their date part.
  t = t.substr(0, t.find_first_of("T "));
  if (auto d = iso_datum(t)) return d;
  if (t.size() == 8 && t.find_first_not_of("0123456789") == std::string_view::npos) {
    return acht_ziffern(t);
  }
  return mit_trenner(t);
}

std::optional<Datum> datum_frei(std::string_view eingabe, Datum heute) {
  std::string t = zeichen::klein(text::trimmen(eingabe));
  if (auto d = datum(t)) return d;
  if (t == "tod" || t == "today" || t == "heute") return heute;
  if (t == "tom" || t == "tomorrow" || t == "morgen") return heute.plus_tage(1);
  // A strict date inside a longer text, as in "bis 2024-03-05", is found word by word.
  std::vector<std::string_view> w = woerter(t);
  for (std::string_view wort : w) {
    if (auto d = datum(wort)) return d;
  }
  std::optional<int> monat;
  for (std::string_view wort : w) {
    if ((monat = monat_aus(wort))) break;
  }
  if (!monat) return std::nullopt;
  std::optional<uint64_t> tag, jahr;
  // Trailing letters are stripped ("15th" -> 15). The first number from 1 to 31 is the day and the
  // first above 1900 the year; the ranges do not overlap, so one word never fills both.
  for (std::string_view wort : w) {
    auto n = zahl(ohne_endbuchstaben(wort));
    if (!n) continue;
    if (!tag && *n >= 1 && *n <= 31) tag = n;
    if (!jahr && *n > 1900) jahr = n;
  }
  if (!tag) return std::nullopt;
  if (jahr) return Datum::aus(static_cast<int64_t>(*jahr), *monat, static_cast<int64_t>(*tag));
  // Without a year the date falls in the current year, or in the next when already past: with
  // today 2024-04-01, "15. märz" gives 2024-03-15, which is before today, so 2025-03-15.
  auto d = Datum::aus(heute.jahr(), *monat, static_cast<int64_t>(*tag));
  if (!d) return std::nullopt;
  if (*d >= heute) return d;
  return Datum::aus(heute.jahr() + 1, *monat, static_cast<int64_t>(*tag));
}

}  // namespace kh_core::import
