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

struct Phrase {
  std::array<std::string_view, 7> woerter;
  uint32_t anzahl;
  Einheit einheit;
};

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
  if (beginnt_mit_einem(erstes, {"mon", "tue", "wed", "thu", "fri", "sat", "sun", "dienstag",
                                 "mittwoch", "donnerstag", "freitag", "samstag", "sonntag"}) &&
      !beginnt_mit_einem(erstes, {"month", "monat"})) {
    return Wiederholung{1, Einheit::Wochen};
  }
  if (!erstes.empty() && ist_ziffer(erstes.front()) &&
      (zeichen::endet(erstes, "st") || zeichen::endet(erstes, "nd") ||
       zeichen::endet(erstes, "rd") || zeichen::endet(erstes, "th") ||
       zeichen::endet(erstes, ".")) &&
      !enthaelt(rest, "month") && !enthaelt(rest, "monat") && !enthaelt(rest, "year") &&
      !enthaelt(rest, "jahr")) {
    return Wiederholung{1, Einheit::Monate};
  }
  if (rest.empty() || !ist_ziffer(rest.front())) {
    for (std::size_t i = 0; i < kPhrasen.size(); ++i) {
      bool treffer = false;
      fuer_jede_phrase(kPhrasen[i], [&](std::string_view p) {
        p = ohne_fuehrend(ohne_fuehrend(ohne_fuehrend(p, "every "), "jeden "), "jede ");
        treffer = treffer || beginnt(rest, p);
      });
      if (treffer) return Wiederholung{kPhrasen[i].anzahl, kPhrasen[i].einheit};
    }
  }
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
  if (!anzahl || *anzahl < 1 || *anzahl > 999) return std::nullopt;
  std::size_t naechste = zeichen::finden_linear(t, ziffern, ende);
  std::string_view einheit = text::trimmen(
      t.substr(ende, naechste == std::string_view::npos ? std::string_view::npos : naechste - ende));
  auto n = static_cast<uint32_t>(*anzahl);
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
    if (beginnt(teil, schluessel)) return teil.substr(schluessel.size());
  }
  return std::nullopt;
}

// "MO,WE,FR": week days without an ordinal, as a weekly rule's BYDAY lists them.
bool nur_wochentage(std::string_view liste) {
  static constexpr std::array<std::string_view, 7> kTage = {"MO", "TU", "WE", "TH",
                                                            "FR", "SA", "SU"};
  for (std::size_t pos = 0;;) {
    const std::size_t ende = std::min(liste.find(',', pos), liste.size());
    const std::string_view tag = liste.substr(pos, ende - pos);
    bool bekannt = false;
    for (std::string_view t : kTage) bekannt = bekannt || t == tag;
    if (!bekannt) return false;
    if (ende == liste.size()) return true;
    pos = ende + 1;
  }
}

// A series every `monate` months from `beginn` counts only the months that have its day (the
// 31st skips April, 29 February skips common years); whether its `anzahl`-th date lies before
// `heute`.
bool monatsserie_beendet(Datum beginn, uint64_t anzahl, uint64_t monate, Datum heute) {
  uint64_t gezaehlt = 0;
  for (uint64_t k = 0;; ++k) {
    const uint64_t m = static_cast<uint64_t>(beginn.monat() - 1) + k * monate;
    const int64_t jahr = beginn.jahr() + static_cast<int64_t>(m / 12);
    if (jahr > Datum::groesstes().jahr()) return false;
    const auto d = Datum::aus(jahr, static_cast<int64_t>(m % 12) + 1, beginn.tag());
    if (!d) continue;
    if (*d >= heute) return false;
    if (++gezaehlt == anzahl) return true;
  }
}

// Whether a series limited by COUNT had its last date before `heute`, counted from `beginn`
// (which is its first date). False where that is not certain: no or a zero COUNT, a zero step,
// BY parts this reader does not follow (they may thin the series out and so lengthen it), an
// end beyond the calendar. A weekly rule's BYDAY adds dates within the week, so its last date
// lies at most six days after the plain count.
bool nach_anzahl_beendet(const std::vector<std::string_view>& teile, Einheit einheit,
                         uint64_t abstand, Datum beginn, Datum heute) {
  const auto wert = regelwert(teile, "COUNT=");
  const std::optional<uint64_t> anzahl = wert ? zeichen::zahl(*wert) : std::nullopt;
  if (!anzahl || *anzahl == 0 || abstand == 0 || beginn >= heute) return false;
  int64_t zugabe = 0;
  for (std::string_view teil : teile) {
    if (!beginnt(teil, "BY")) continue;
    if (einheit != Einheit::Wochen || !beginnt(teil, "BYDAY=") || !nur_wochentage(teil.substr(6)))
      return false;
    zugabe = 6;
  }
  // Beyond this many steps of a day the end lies past the calendar anyway.
  constexpr uint64_t kGrenze = 4'000'000;
  const uint64_t schritte = *anzahl - 1;
  if (schritte > kGrenze || abstand > kGrenze) return false;
  const auto n = static_cast<int64_t>(schritte * abstand);
  std::optional<Datum> letzter;
  switch (einheit) {
    case Einheit::Tage:
      letzter = beginn.plus_tage(n);
      break;
    case Einheit::Wochen:
      letzter = beginn.plus_tage(n * 7 + zugabe);
      break;
    case Einheit::Monate:
      return monatsserie_beendet(beginn, *anzahl, abstand, heute);
    case Einheit::Jahre:
      return monatsserie_beendet(beginn, *anzahl, abstand * 12, heute);
  }
  return letzter && *letzter < heute;
}

}  // namespace

std::optional<Wiederholung> intervall(std::string_view eingabe) {
  std::string t = zeichen::klein(text::trimmen(eingabe));
  if (t.empty() || t == "einmalig" || t == "never" || t == "nie" || t == "once" ||
      t == "keine" || t == "none" || t == "-") {
    return std::nullopt;
  }
  if (auto w = aus_tabelle(t)) return w;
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
                  std::optional<Datum> beginn) {
  std::string_view t = text::trimmen(regel);
  while (beginnt(t, "RRULE:")) t.remove_prefix(6);
  std::vector<std::string_view> teile;
  for (std::size_t pos = 0;;) {
    std::size_t ende = t.find(';', pos);
    teile.push_back(t.substr(pos, ende == std::string_view::npos ? ende : ende - pos));
    if (ende == std::string_view::npos) break;
    pos = ende + 1;
  }
  auto freq = regelwert(teile, "FREQ=");
  std::optional<Einheit> einheit;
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
  const auto ende = bis ? datum(*bis) : std::nullopt;
  if ((ende && *ende < heute) ||
      (beginn && nach_anzahl_beendet(teile, *einheit, anzahl.value_or(1), *beginn, heute))) {
    e.intervall_anzahl.reset();
    e.intervall_einheit.reset();
    e.hinweise.emplace_back("Wiederholung bereits beendet");
  }
}

std::optional<Datum> schritt(Datum von, uint32_t anzahl, Einheit einheit) {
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
  for (int i = 0; i < 5000 && d < heute; ++i) {
    auto weiter = schritt(d, *e.intervall_anzahl, *e.intervall_einheit);
    // A step that cannot be taken now cannot be taken later either: the date stays.
    if (!weiter) break;
    d = *weiter;
  }
  e.faellig = d;
}

}  // namespace kh_core::import
