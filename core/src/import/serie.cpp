#include "import/serie.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <array>
#include <bit>
#include <memory>

#include "gemeinsam/text.h"
#include "import/daten.h"
#include "import/zeichen.h"

namespace kh_core::import {

namespace {

using intervall::Einheit;
using zeichen::beginnt;

constexpr int64_t kTag = 86'400;

// Beyond this many steps (or a step of this many units) a series leaves the calendar anyway.
constexpr uint64_t kGrenze = 4'000'000;

constexpr std::array<std::string_view, 7> kWochentage = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};

bool ist_ziffer(char c) { return c >= '0' && c <= '9'; }

// The time of day after the "T" of "20260108T003000" (colons allowed, seconds optional) and
// whether a "Z" marks it as UTC; none without a readable time.
struct Uhrzeit {
  int32_t sekunde;
  bool utc;
};
std::optional<Uhrzeit> uhrzeit(std::string_view wert) {
  const std::size_t t = wert.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  std::string ziffern;
  std::size_t i = t + 1;
  for (; i < wert.size() && (ist_ziffer(wert[i]) || wert[i] == ':'); ++i) {
    if (wert[i] != ':') ziffern.push_back(wert[i]);
  }
  if (ziffern.size() != 4 && ziffern.size() != 6) return std::nullopt;
  const auto zwei = [&](std::size_t p) { return (ziffern[p] - '0') * 10 + (ziffern[p + 1] - '0'); };
  const int h = zwei(0), m = zwei(2), s = ziffern.size() == 6 ? zwei(4) : 0;
  if (h > 23 || m > 59 || s > 60) return std::nullopt;
  const bool utc = i < wert.size() && (wert[i] == 'Z' || wert[i] == 'z');
  return Uhrzeit{h * 3600 + m * 60 + std::min(s, 59), utc};
}

// The zone of a TZID: an IANA name, else a Windows name (Outlook writes "W. Europe Standard
// Time"), else the local zone; "" is the local zone.
std::unique_ptr<icu::TimeZone> zeitzone(std::string_view tzid) {
  if (tzid.empty()) return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
  const auto name = icu::UnicodeString::fromUTF8(
      icu::StringPiece(tzid.data(), static_cast<int32_t>(tzid.size())));
  std::unique_ptr<icu::TimeZone> z(icu::TimeZone::createTimeZone(name));
  icu::UnicodeString gefunden;
  if (z && z->getID(gefunden) != icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID)) return z;
  UErrorCode fehler = U_ZERO_ERROR;
  icu::UnicodeString iana;
  icu::TimeZone::getIDForWindowsID(name, nullptr, iana, fehler);
  if (U_SUCCESS(fehler) && !iana.isEmpty()) {
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(iana));
  }
  return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
}

// A UTC time as the wall time of `tzid`; none when it leaves the calendar.
std::optional<Wandzeit> aus_utc(Wandzeit utc, std::string_view tzid) {
  int64_t sekunden = utc.datum.tagnummer() * kTag + utc.sekunde;
  if (tzid != "UTC") {
    int32_t roh = 0, sommer = 0;
    UErrorCode fehler = U_ZERO_ERROR;
    zeitzone(tzid)->getOffset(static_cast<UDate>(sekunden) * 1000.0, false, roh, sommer, fehler);
    if (U_SUCCESS(fehler)) sekunden += (roh + sommer) / 1000;
  }
  const int64_t tag = sekunden >= 0 ? sekunden / kTag : -((-sekunden + kTag - 1) / kTag);
  const auto datum = Datum::aus_tagnummer(tag);
  if (!datum) return std::nullopt;
  return Wandzeit{*datum, static_cast<int32_t>(sekunden - tag * kTag)};
}

int wochentag(Datum d) {  // 0 Monday .. 6 Sunday; 1970-01-01 was a Thursday
  return static_cast<int>(((d.tagnummer() + 3) % 7 + 7) % 7);
}

std::optional<int> tag_nummer(std::string_view kuerzel) {
  for (std::size_t i = 0; i < kWochentage.size(); ++i) {
    if (kWochentage[i] == kuerzel) return static_cast<int>(i);
  }
  return std::nullopt;
}

// "MO,WE,FR": week days without an ordinal, as a bit set; none for anything else.
std::optional<uint8_t> wochentage(std::string_view liste) {
  uint8_t bits = 0;
  for (std::size_t pos = 0;;) {
    const std::size_t ende = std::min(liste.find(',', pos), liste.size());
    const auto tag = tag_nummer(liste.substr(pos, ende - pos));
    if (!tag) return std::nullopt;
    bits = static_cast<uint8_t>(bits | 1u << *tag);
    if (ende == liste.size()) return bits;
    pos = ende + 1;
  }
}

// Whether a BY part's value is the one number `soll`.
bool genau(std::string_view wert, int soll) {
  const auto n = zeichen::zahl(wert);
  return n && !wert.empty() && ist_ziffer(wert.front()) && *n == static_cast<uint64_t>(soll);
}

uint64_t monate_je_schritt(const Serie& s) {
  return s.einheit == Einheit::Jahre ? s.abstand * 12 : s.abstand;
}

// Whether a monthly or yearly series' step `k` lies in a year past the calendar.
bool hinter_kalender(const Serie& s, uint64_t k) {
  if (k > kGrenze) return true;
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

std::optional<Termin> taeglich_ab(const Serie& s, Datum ab) {
  const auto schritt = static_cast<int64_t>(s.abstand);
  const int64_t noch = tage_zwischen(s.beginn, ab);
  const int64_t k = noch <= 0 ? 0 : (noch + schritt - 1) / schritt;
  const auto d = s.beginn.plus_tage(k * schritt);
  if (!d) return std::nullopt;
  return Termin{{*d, s.sekunde}, static_cast<uint64_t>(k) + 1};
}

// Weeks begin on the rule's WKST; period k is the week k * INTERVAL weeks after the first
// date's week, and holds the listed days of that week (the first one only those from the
// first date on).
std::optional<Termin> woechentlich_ab(const Serie& s, Datum ab) {
  const uint8_t tage =
      s.wochentage != 0 ? s.wochentage : static_cast<uint8_t>(1u << wochentag(s.beginn));
  const int64_t versatz_beginn = (wochentag(s.beginn) - s.wochenbeginn + 7) % 7;
  const int64_t woche0 = s.beginn.tagnummer() - versatz_beginn;
  // The listed days as offsets into a week, in the week's order.
  std::array<int64_t, 7> versatz{};
  std::size_t je_woche = 0, in_erster = 0;
  for (int i = 0; i < 7; ++i) {
    if ((tage >> ((s.wochenbeginn + i) % 7) & 1u) == 0) continue;
    versatz[je_woche++] = i;
    if (i >= versatz_beginn) ++in_erster;
  }
  const auto schritt = static_cast<int64_t>(s.abstand) * 7;
  const int64_t noch = ab.tagnummer() - woche0;
  int64_t k = noch <= 0 ? 0 : noch / schritt;
  for (const int64_t letzte = k + 1; k <= letzte; ++k) {
    uint64_t vorher = k == 0 ? 0 : in_erster + static_cast<uint64_t>(k - 1) * je_woche;
    for (std::size_t i = 0; i < je_woche; ++i) {
      if (k == 0 && versatz[i] < versatz_beginn) continue;
      ++vorher;
      const auto d = Datum::aus_tagnummer(woche0 + k * schritt + versatz[i]);
      if (!d) return std::nullopt;
      if (*d >= ab) return Termin{{*d, s.sekunde}, vorher};
    }
  }
  return std::nullopt;
}

std::optional<Termin> monatlich_ab(const Serie& s, Datum ab) {
  const uint64_t monate = monate_je_schritt(s);
  const int64_t abstand_monate =
      (int64_t{ab.jahr()} - s.beginn.jahr()) * 12 + ab.monat() - s.beginn.monat();
  // Steps before the month of `ab` lie before it; start with the last of them.
  uint64_t k = abstand_monate <= 0 ? 0 : static_cast<uint64_t>(abstand_monate) / monate;
  for (;; ++k) {
    if (hinter_kalender(s, k)) return std::nullopt;
    const auto d = monatsschritt(s, k);
    if (d && *d >= ab) break;
  }
  // Every month has days up to the 28th; later days are counted where their month has them.
  uint64_t nummer = k + 1;
  if (s.beginn.tag() > 28) {
    nummer = 0;
    for (uint64_t i = 0; i <= k; ++i) nummer += monatsschritt(s, i).has_value();
  }
  return Termin{{*monatsschritt(s, k), s.sekunde}, nummer};
}

}  // namespace

std::optional<Serienbeginn> serienbeginn(std::string_view wert, std::string_view tzid) {
  wert = text::trimmen(wert);
  const auto d = datum(wert);
  if (!d) return std::nullopt;
  Serienbeginn b{*d, std::nullopt, std::string(tzid)};
  if (auto u = uhrzeit(wert)) {
    b.sekunde = u->sekunde;
    if (u->utc) b.zone = "UTC";
  }
  return b;
}

std::optional<Wandzeit> serienende(std::string_view wert, std::string_view zone) {
  wert = text::trimmen(wert);
  const auto d = datum(wert);
  if (!d) return std::nullopt;
  const auto u = uhrzeit(wert);
  if (!u) return Wandzeit{*d, static_cast<int32_t>(kTag - 1)};
  if (!u->utc) return Wandzeit{*d, u->sekunde};
  return aus_utc(Wandzeit{*d, u->sekunde}, zone);
}

std::optional<Serie> serie(const std::vector<std::string_view>& teile, Einheit einheit,
                           uint64_t abstand, const Serienbeginn& beginn) {
  if (abstand == 0 || abstand > kGrenze) return std::nullopt;
  Serie s{beginn.datum, beginn.sekunde.value_or(0), einheit, abstand, 0, 0};
  bool monatstag = false, monat = false;
  for (std::string_view teil : teile) {
    if (beginnt(teil, "WKST=")) {
      s.wochenbeginn = tag_nummer(teil.substr(5)).value_or(0);
    } else if (beginnt(teil, "BYDAY=") && einheit == Einheit::Wochen) {
      const auto tage = wochentage(teil.substr(6));
      if (!tage) return std::nullopt;
      s.wochentage = *tage;
    } else if (beginnt(teil, "BYMONTH=") && einheit == Einheit::Jahre &&
               genau(teil.substr(8), beginn.datum.monat())) {
      monat = true;
    } else if (beginnt(teil, "BYMONTHDAY=") &&
               (einheit == Einheit::Monate || einheit == Einheit::Jahre) &&
               genau(teil.substr(11), beginn.datum.tag())) {
      monatstag = true;
    } else if (beginnt(teil, "BY")) {
      return std::nullopt;
    }
  }
  // A yearly rule with a day of the month but no month means that day in every month.
  if (einheit == Einheit::Jahre && monatstag && !monat) return std::nullopt;
  return s;
}

std::optional<Termin> erster_termin_ab(const Serie& s, Datum ab) {
  switch (s.einheit) {
    case Einheit::Tage:
      return taeglich_ab(s, ab);
    case Einheit::Wochen:
      return woechentlich_ab(s, ab);
    case Einheit::Monate:
    case Einheit::Jahre:
      return monatlich_ab(s, ab);
  }
  return std::nullopt;
}

}  // namespace kh_core::import
