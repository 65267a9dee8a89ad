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

// A series as this reader can follow it: from its first date in plain steps of `abstand`
// units, each date within `spielraum` days of its step (a weekly rule's BYDAY adds dates within
// the week of its step).
struct Serie {
  Datum beginn;
  Einheit einheit;
  uint64_t abstand;
  int64_t spielraum;
};

// Beyond this many steps (or a step of this many units) a series leaves the calendar anyway.
constexpr uint64_t kGrenze = 4'000'000;

// The series of the rule's parts, or none where its dates are not certain: a zero or huge step,
// BY parts this reader does not follow (they may thin the series out or move its dates).
std::optional<Serie> serie(const std::vector<std::string_view>& teile, Einheit einheit,
                           uint64_t abstand, Datum beginn) {
  if (abstand == 0 || abstand > kGrenze) return std::nullopt;
  Serie s{beginn, einheit, abstand, 0};
  for (std::string_view teil : teile) {
    if (!beginnt(teil, "BY")) continue;
    if (einheit != Einheit::Wochen || !beginnt(teil, "BYDAY=") || !nur_wochentage(teil.substr(6)))
      return std::nullopt;
    s.spielraum = 6;
  }
  return s;
}

uint64_t monate_je_schritt(const Serie& s) {
  return s.einheit == Einheit::Jahre ? s.abstand * 12 : s.abstand;
}

// Whether a monthly or yearly series' step `k` lies in a year past the calendar.
bool hinter_kalender(const Serie& s, uint64_t k) {
  const uint64_t m = static_cast<uint64_t>(s.beginn.monat() - 1) + k * monate_je_schritt(s);
  return static_cast<uint64_t>(s.beginn.jahr()) + m / 12 >
         static_cast<uint64_t>(Datum::groesstes().jahr());
}

// The date of a monthly or yearly series' step `k` (within the calendar); none when that month
// lacks the day (the 31st skips April, 29 February skips common years).
std::optional<Datum> monatsschritt(const Serie& s, uint64_t k) {
  const uint64_t m = static_cast<uint64_t>(s.beginn.monat() - 1) + k * monate_je_schritt(s);
  return Datum::aus(s.beginn.jahr() + static_cast<int64_t>(m / 12),
                    static_cast<int64_t>(m % 12) + 1, s.beginn.tag());
}

// The first step of the series on or after `ab`; none when it would lie past the calendar.
std::optional<Datum> erster_schritt_ab(const Serie& s, Datum ab) {
  if (s.einheit == Einheit::Tage || s.einheit == Einheit::Wochen) {
    const auto tage = static_cast<int64_t>(s.abstand) * (s.einheit == Einheit::Wochen ? 7 : 1);
    const int64_t noch = tage_zwischen(s.beginn, ab);
    const int64_t k = noch <= 0 ? 0 : (noch + tage - 1) / tage;
    return s.beginn.plus_tage(k * tage);
  }
  const uint64_t monate = monate_je_schritt(s);
  const int64_t abstand_monate =
      (int64_t{ab.jahr()} - s.beginn.jahr()) * 12 + ab.monat() - s.beginn.monat();
  // Steps before the month of `ab` lie before it; start with the last of them.
  uint64_t k = abstand_monate <= 0 ? 0 : static_cast<uint64_t>(abstand_monate) / monate;
  for (;; ++k) {
    if (hinter_kalender(s, k)) return std::nullopt;
    const auto d = monatsschritt(s, k);
    if (d && *d >= ab) return d;
  }
}

// Whether a monthly or yearly series counted `anzahl` dates (months without the day not
// counted) before `heute`.
bool monatsserie_beendet(const Serie& s, uint64_t anzahl, Datum heute) {
  uint64_t gezaehlt = 0;
  for (uint64_t k = 0;; ++k) {
    if (hinter_kalender(s, k)) return false;
    const auto d = monatsschritt(s, k);
    if (!d) continue;
    if (*d >= heute) return false;
    if (++gezaehlt == anzahl) return true;
  }
}

// Whether a series limited by COUNT had its last date before `heute`, counted from its first
// date. False where that is not certain: no or a zero COUNT, an end beyond the calendar.
bool nach_anzahl_beendet(const std::vector<std::string_view>& teile, const Serie& s,
                         Datum heute) {
  const auto wert = regelwert(teile, "COUNT=");
  const std::optional<uint64_t> anzahl = wert ? zeichen::zahl(*wert) : std::nullopt;
  if (!anzahl || *anzahl == 0 || s.beginn >= heute) return false;
  const uint64_t schritte = *anzahl - 1;
  if (schritte > kGrenze) return false;
  const auto n = static_cast<int64_t>(schritte * s.abstand);
  std::optional<Datum> letzter;
  switch (s.einheit) {
    case Einheit::Tage:
      letzter = s.beginn.plus_tage(n);
      break;
    case Einheit::Wochen:
      letzter = s.beginn.plus_tage(n * 7 + s.spielraum);
      break;
    case Einheit::Monate:
    case Einheit::Jahre:
      return monatsserie_beendet(s, *anzahl, heute);
  }
  return letzter && *letzter < heute;
}

// Whether a series that ends at `ende` (UNTIL) has no date left from `heute` on: its next step
// lies past the end, or past the calendar.
bool serie_nach_ende_beendet(const Serie& s, Datum ende, Datum heute) {
  const auto ab = heute.plus_tage(-s.spielraum);
  const auto naechster = erster_schritt_ab(s, ab.value_or(heute));
  if (!naechster) return true;
  const auto fruehester = naechster->plus_tage(-s.spielraum);
  return fruehester.value_or(*naechster) > ende;
}

// The same for the row `e` (its recurrence already set): by the series where it is certain;
// where BY parts make it uncertain, by the due date the row itself would move on to, which must
// not lie past the series' end.
bool nach_ende_beendet(const ImportEintrag& e, const std::optional<Serie>& folge, Datum ende,
                       Datum heute) {
  if (folge) return serie_nach_ende_beendet(*folge, ende, heute);
  if (!e.faellig) return false;
  ImportEintrag zeile;
  zeile.faellig = e.faellig;
  zeile.intervall_anzahl = e.intervall_anzahl;
  zeile.intervall_einheit = e.intervall_einheit;
  vorruecken(zeile, heute);
  return *zeile.faellig > ende;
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
  const auto folge = beginn ? serie(teile, *einheit, anzahl.value_or(1), *beginn) : std::nullopt;
  if ((ende && (*ende < heute || nach_ende_beendet(e, folge, *ende, heute))) ||
      (folge && nach_anzahl_beendet(teile, *folge, heute))) {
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
