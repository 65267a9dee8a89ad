/*
 * Turns free recurrence phrases and iCalendar RRULEs into an interval count and unit on an import
 * row, and moves past due dates forward. intervall tries exact table phrases first, then rewrites
 * "every other" forms to a number, then reads "every/jeden/jede" forms in nach_jede, and finally
 * reads a number followed by a unit. rrule_setzen uses serie when a rule's dates are certain, so
 * serie_beendet can judge COUNT and UNTIL and move the due date. Otherwise it checks only UNTIL
 * against the date vorruecken would reach. vorruecken steps a due date by schritt until it reaches
 * today.
 */
#include "import/wiederholung.h"

#include <array>
#include <limits>
#include <string>
#include <vector>

#include "gemeinsam/text.h"
#include "import/daten.h"
#include "import/zeichen.h"

namespace kh_core::import {

namespace {

using intervall::Einheit;
using zeichen::beginnt;
using zeichen::enthaelt;

// woerter has room for seven phrases; unused slots stay empty, and fuer_jede_phrase skips them.
struct Phrase {
  std::array<std::string_view, 7> woerter;
  uint32_t anzahl;
  Einheit einheit;
};

// The rows are tried in order and the first match wins. nach_jede also matches their phrases as
// prefixes of the text after "every", so "every month on the 1st" gives one month through the
// "every month" row.
const std::array<Phrase, 7> kPhrasen = {{
    {{"täglich", "taeglich", "daily", "jeden tag", "every day"}, 1, Einheit::Tage},
    {{"wöchentlich", "woechentlich", "weekly", "jede woche", "every week"}, 1, Einheit::Wochen},
    {{"zweiwöchentlich", "14-tägig", "14 tägig", "biweekly", "fortnightly"}, 2, Einheit::Wochen},
    {{"monatlich", "monthly", "jeden monat", "every month"}, 1, Einheit::Monate},
    {{"quartalsweise", "vierteljährlich", "quarterly", "jedes quartal"}, 3, Einheit::Monate},
    {{"halbjährlich", "halbjaehrlich", "semiannually", "semi-annually", "biannually",
      "twice a year"},
     6,
     Einheit::Monate},
    {{"jährlich", "jaehrlich", "yearly", "annually", "annual", "jedes jahr", "every year"},
     1,
     Einheit::Jahre},
}};

template <class F>
void fuer_jede_phrase(const Phrase& p, F&& f) {
  for (std::string_view w : p.woerter) {
    if (!w.empty()) f(w);
  }
}

bool beginnt_mit_einem(std::string_view t, std::initializer_list<std::string_view> anfaenge) {
  for (std::string_view a : anfaenge) {
    if (beginnt(t, a)) return true;
  }
  return false;
}

bool ist_ziffer(char c) { return c >= '0' && c <= '9'; }

std::string_view ohne_fuehrend(std::string_view t, std::string_view vorsatz) {
  while (beginnt(t, vorsatz)) t.remove_prefix(vorsatz.size());
  return t;
}

std::optional<Wiederholung> aus_tabelle(std::string_view t) {
  for (std::size_t i = 0; i < kPhrasen.size(); ++i) {
    bool treffer = false;
    fuer_jede_phrase(kPhrasen[i], [&](std::string_view w) { treffer = treffer || w == t; });
    if (treffer) return Wiederholung{kPhrasen[i].anzahl, kPhrasen[i].einheit};
  }
  return std::nullopt;
}

// "every …", "jeden …", "jede …": week days, days of the month and single units.
std::optional<Wiederholung> nach_jede(std::string_view rest) {
  std::vector<std::string_view> w = text::woerter(rest);
  std::string_view erstes = w.empty() ? std::string_view{} : w.front();
  if (beginnt_mit_einem(erstes, {"weekday", "workday", "werktag", "arbeitstag"})) {
    return Wiederholung{1, Einheit::Tage};
  }
  // "mon" would also catch "month" and "monat", which the second test excludes; "every monday" and
  // "jeden dienstag" each give one week.
  if (beginnt_mit_einem(erstes, {"mon", "tue", "wed", "thu", "fri", "sat", "sun", "dienstag",
                                 "mittwoch", "donnerstag", "freitag", "samstag", "sonntag"}) &&
      !beginnt_mit_einem(erstes, {"month", "monat"})) {
    return Wiederholung{1, Einheit::Wochen};
  }
  // An ordinal such as "15th" or "15." means a day of the month, so "every 15th" gives one month;
  // "every 3rd month" is not taken here.
  if (!erstes.empty() && ist_ziffer(erstes.front()) &&
      (zeichen::endet(erstes, "st") || zeichen::endet(erstes, "nd") ||
       zeichen::endet(erstes, "rd") || zeichen::endet(erstes, "th") ||
       zeichen::endet(erstes, ".")) &&
      !enthaelt(rest, "month") && !enthaelt(rest, "monat") && !enthaelt(rest, "year") &&
      !enthaelt(rest, "jahr")) {
    return Wiederholung{1, Einheit::Monate};
  }
  // A rest starting with a digit skips the table, and then cannot match the unit words either, so
  // anzahl_und_einheit in intervall reads it.
  if (rest.empty() || !ist_ziffer(rest.front())) {
    for (std::size_t i = 0; i < kPhrasen.size(); ++i) {
      bool treffer = false;
      fuer_jede_phrase(kPhrasen[i], [&](std::string_view p) {
        // Table phrases are compared without a leading "every ", "jeden " or "jede ", since the
        // rest has already lost that word.
        p = ohne_fuehrend(ohne_fuehrend(ohne_fuehrend(p, "every "), "jeden "), "jede ");
        treffer = treffer || beginnt(rest, p);
      });
      if (treffer) return Wiederholung{kPhrasen[i].anzahl, kPhrasen[i].einheit};
    }
  }
  // A bare unit is matched by prefix, so "days" or "tage" also gives a step of one.
  if (beginnt_mit_einem(erstes, {"day", "tag"})) return Wiederholung{1, Einheit::Tage};
  if (beginnt_mit_einem(erstes, {"week", "woche"})) return Wiederholung{1, Einheit::Wochen};
  if (beginnt_mit_einem(erstes, {"month", "monat"})) return Wiederholung{1, Einheit::Monate};
  if (beginnt_mit_einem(erstes, {"year", "jahr"})) return Wiederholung{1, Einheit::Jahre};
  return std::nullopt;
}

// "2 Wochen", "alle 3 monate", "4w": the first run of digits and the unit text after it.
std::optional<Wiederholung> anzahl_und_einheit(std::string_view t) {
  std::size_t anfang = 0;
  while (anfang < t.size() && !ist_ziffer(t[anfang])) ++anfang;
  if (anfang == t.size()) return std::nullopt;
  std::size_t ende = anfang;
  while (ende < t.size() && ist_ziffer(t[ende])) ++ende;
  std::string_view ziffern = t.substr(anfang, ende - anfang);
  auto anzahl = zeichen::zahl(ziffern);
  // A count of 0 or above 999, or digits that zeichen::zahl cannot read, give no interval.
  if (!anzahl || *anzahl < 1 || *anzahl > 999) return std::nullopt;
  std::size_t naechste = zeichen::finden_linear(t, ziffern, ende);
  std::string_view einheit = text::trimmen(
      t.substr(ende, naechste == std::string_view::npos ? std::string_view::npos : naechste - ende));
  auto n = static_cast<uint32_t>(*anzahl);
  // "alle 3 monate" gives the digits "3" and the unit "monate", so three months; "4w" gives four
  // weeks.
  if (einheit == "d" || einheit == "t" || beginnt_mit_einem(einheit, {"tag", "day"})) {
    return Wiederholung{n, Einheit::Tage};
  }
  if (einheit == "w" || beginnt_mit_einem(einheit, {"woche", "week", "wk"})) {
    return Wiederholung{n, Einheit::Wochen};
  }
  if (einheit == "m" || beginnt_mit_einem(einheit, {"monat", "month", "mo"})) {
    return Wiederholung{n, Einheit::Monate};
  }
  if (einheit == "j" || einheit == "y" || beginnt_mit_einem(einheit, {"jahr", "year", "yr"})) {
    return Wiederholung{n, Einheit::Jahre};
  }
  return std::nullopt;
}

// The value after `schluessel` in the first part that begins with it.
std::optional<std::string_view> regelwert(const std::vector<std::string_view>& teile,
                                          std::string_view schluessel) {
  for (std::string_view teil : teile) {
    // The first part with the key wins; a repeated key is ignored.
    if (beginnt(teil, schluessel)) return teil.substr(schluessel.size());
  }
  return std::nullopt;
}

// Whether a rule whose dates are not certain has no date left from `heute` on by the due date
// the row itself would move on to, which must not lie past the series' end.
bool nach_ende_beendet(const ImportEintrag& e, Datum ende, Datum heute) {
  if (!e.faellig) return false;
  // A scratch row copies only the due date and interval, so vorruecken leaves e untouched.
  // Example: due 10 January, monthly, today 15 March, end 20 March. It steps to 10 April, which
  // lies past the end, so the rule has ended.
  ImportEintrag zeile;
  zeile.faellig = e.faellig;
  zeile.intervall_anzahl = e.intervall_anzahl;
  zeile.intervall_einheit = e.intervall_einheit;
  vorruecken(zeile, heute);
  return *zeile.faellig > ende;
}

// Whether a series whose dates are certain has ended, judged by its first date from today on;
// when it runs, the row's due date moves to that date (a DUE apart from DTSTART keeps its
// distance). COUNT 0 counts as no COUNT; a series whose next date lies past the calendar ends
// only by an UNTIL.
bool serie_beendet(ImportEintrag& e, const Serie& s, const std::optional<uint64_t>& anzahl,
                   const std::optional<Wandzeit>& ende, Datum heute) {
  const auto naechster = erster_termin_ab(s, heute);
  // With no next date within the calendar, only an UNTIL counts as an end.
  if (!naechster) return ende.has_value();
  // Example: a daily series from 1 January with COUNT=3 and today 5 January gives the fifth date
  // next. That is past the count, so the series has ended.
  if ((anzahl && *anzahl > 0 && naechster->nummer > *anzahl) || (ende && naechster->zeit > *ende)) {
    return true;
  }
  if (e.faellig) {
    const int64_t versatz = tage_zwischen(s.beginn, *e.faellig);
    // DTSTART 1 January, DUE 3 January and a next date of 5 January give the due date 7 January;
    // if that day cannot be formed, the next date itself is used.
    e.faellig = naechster->zeit.datum.plus_tage(versatz).value_or(naechster->zeit.datum);
  }
  return false;
}

}  // namespace

std::optional<Wiederholung> intervall(std::string_view eingabe) {
  std::string t = zeichen::klein(text::trimmen(eingabe));
  if (t.empty() || t == "einmalig" || t == "never" || t == "nie" || t == "once" ||
      t == "keine" || t == "none" || t == "-") {
    return std::nullopt;
  }
  if (auto w = aus_tabelle(t)) return w;
  // "every other week" becomes "every 2 week", which nach_jede rejects because its rest starts
  // with a digit, so anzahl_und_einheit reads two weeks. The German forms become "alle 2 …" for
  // the same reading.
  t = zeichen::ersetzen(t, "every other ", "every 2 ");
  t = zeichen::ersetzen(t, "jede zweite ", "alle 2 ");
  t = zeichen::ersetzen(t, "jeden zweiten ", "alle 2 ");
  std::string_view sicht = t;
  std::optional<std::string_view> rest;
  if (beginnt(sicht, "every ") || beginnt(sicht, "jeden ")) {
    rest = sicht.substr(6);
  } else if (beginnt(sicht, "jede ")) {
    rest = sicht.substr(5);
  }
  if (rest) {
    if (auto w = nach_jede(*rest)) return w;
  }
  return anzahl_und_einheit(sicht);
}

void rrule_setzen(ImportEintrag& e, std::string_view regel, Datum heute,
                  const std::optional<Serienbeginn>& beginn) {
  std::string_view t = text::trimmen(regel);
  while (beginnt(t, "RRULE:")) t.remove_prefix(6);
  // The rule is split at every ";", and empty parts are kept.
  std::vector<std::string_view> teile;
  for (std::size_t pos = 0;;) {
    std::size_t ende = t.find(';', pos);
    teile.push_back(t.substr(pos, ende == std::string_view::npos ? ende : ende - pos));
    if (ende == std::string_view::npos) break;
    pos = ende + 1;
  }
  auto freq = regelwert(teile, "FREQ=");
  std::optional<Einheit> einheit;
  // FREQ is compared as written, upper case only; any other value, such as HOURLY, leaves the row
  // unchanged apart from the hint.
  if (freq == "DAILY") einheit = Einheit::Tage;
  if (freq == "WEEKLY") einheit = Einheit::Wochen;
  if (freq == "MONTHLY") einheit = Einheit::Monate;
  if (freq == "YEARLY") einheit = Einheit::Jahre;
  if (!einheit) {
    e.hinweise.emplace_back("Wiederholungsregel nicht erkannt – wird einmalig");
    return;
  }
  auto abstand = regelwert(teile, "INTERVAL=");
  std::optional<uint64_t> anzahl = abstand ? zeichen::zahl(*abstand) : std::nullopt;
  e.intervall_einheit = einheit;
  e.intervall_anzahl = static_cast<uint32_t>(anzahl.value_or(1));
  const auto bis = regelwert(teile, "UNTIL=");
  // UNTIL is read in DTSTART's zone, or as local time when there is no DTSTART.
  const auto ende = bis ? serienende(*bis, beginn ? std::string_view(beginn->zone) : "")
                        : std::nullopt;
  // Certain dates need DTSTART and a rule that serie accepts; otherwise only UNTIL can end the
  // series.
  const auto folge = beginn ? serie(teile, *einheit, anzahl.value_or(1), *beginn) : std::nullopt;
  const auto zahl = regelwert(teile, "COUNT=");
  bool beendet = false;
  if (folge) {
    beendet = serie_beendet(e, *folge, zahl ? zeichen::zahl(*zahl) : std::nullopt, ende, heute);
  } else if (ende) {
    const Datum letzter = ende->datum;
    // With uncertain dates, the series has ended when UNTIL's day lies before today or when the
    // date the row would move to lies past it.
    beendet = letzter < heute || nach_ende_beendet(e, letzter, heute);
  }
  // An ended rule loses its interval but keeps its due date, so the row imports as a one-time
  // entry.
  if (beendet) {
    e.intervall_anzahl.reset();
    e.intervall_einheit.reset();
    e.hinweise.emplace_back("Wiederholung bereits beendet");
  }
}

std::optional<Datum> schritt(Datum von, uint32_t anzahl, Einheit einheit) {
  // A count of 0 gives none, as does a step whose days or months exceed int32: 400 000 000 weeks
  // are 2 800 000 000 days, which is above 2 147 483 647.
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  int64_t n = anzahl;
  switch (einheit) {
    case Einheit::Tage:
      return n == 0 || n > kMax ? std::nullopt : von.plus_tage(n);
    case Einheit::Wochen:
      return n == 0 || n * 7 > kMax ? std::nullopt : von.plus_tage(n * 7);
    case Einheit::Monate:
      return n == 0 || n > kMax ? std::nullopt : von.plus_monate(n);
    case Einheit::Jahre:
      return n == 0 || n * 12 > kMax ? std::nullopt : von.plus_monate(n * 12);
  }
  return std::nullopt;
}

void vorruecken(ImportEintrag& e, Datum heute) {
  if (!e.faellig || !e.wiederkehrend() || *e.faellig >= heute) return;
  Datum d = *e.faellig;
  // At most 5000 steps are taken, so a daily row more than 5000 days behind still ends before
  // today.
  for (int i = 0; i < 5000 && d < heute; ++i) {
    auto weiter = schritt(d, *e.intervall_anzahl, *e.intervall_einheit);
    // A step that cannot be taken now cannot be taken later either: the date stays.
    if (!weiter) break;
    d = *weiter;
  }
  e.faellig = d;
}

}  // namespace kh_core::import
