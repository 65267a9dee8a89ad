/*
 * Reads, checks and writes the device card `geraet.json`, and turns clock gaps between devices
 * into German warnings. A card is a device as JSON plus an optional `voraus` object that maps
 * device ids to whole minutes. `karte_lesen` parses a card through `ablage` within KARTE_GRENZE,
 * and `geraet_text` writes one back. `rfc3339_sekunden` turns the card's `zuletzt` text into epoch
 * seconds. `voraus_sekunden` compares those seconds with now, and the two warning functions word
 * any gap beyond ZEIT_TOLERANZ with `dauer_text`.
 */
#include "sync/karte.h"

#include <sys/stat.h>

#include <chrono>

#include "gemeinsam/besitz.h"
#include "gemeinsam/text.h"
#include "sync/ablage.h"

namespace kh_server::sync {

using kh_core::json::Wert;

namespace {

// Ten years in minutes: a longer span is no clock's error.
constexpr int64_t VORAUS_GRENZE = 10LL * 366 * 24 * 60;

// A missing or non-object `voraus` gives an empty map, and members that are not integers are
// skipped.
std::map<std::string, int64_t> voraus_lesen(const Wert& karte) {
  std::map<std::string, int64_t> voraus;
  const auto it = karte.find("voraus");
  if (it == karte.end() || !it->is_object()) return voraus;
  for (const auto& member : it->items()) {
    const Wert& minuten = member.value();
    if (!minuten.is_number_integer()) continue;
    if (minuten.is_number_unsigned() && minuten.get<uint64_t>() > static_cast<uint64_t>(VORAUS_GRENZE)) continue;
    const int64_t m = minuten.get<int64_t>();
    // Zero, negative values and values above ten years are dropped, so every kept value lies in
    // 1..VORAUS_GRENZE.
    if (m > 0 && m <= VORAUS_GRENZE) voraus[member.key()] = m;
  }
  return voraus;
}

}  // namespace

// The map writes its ids in sorted order; an empty map leaves `voraus` out of the card altogether.
std::string geraet_text(const Geraet& geraet, const std::map<std::string, int64_t>& voraus) {
  Wert w = als_json(geraet);
  if (!voraus.empty()) {
    Wert liste = Wert::object();
    for (const auto& [id, minuten] : voraus) liste[id] = minuten;
    w["voraus"] = std::move(liste);
  }
  return kh_core::json::schreiben(w, 2);
}

// Every failure gives none without a reason: unreadable file, over KARTE_GRENZE, bad JSON or a
// device that `geraet_aus_json` refuses. `karte_pruefen` words the owner and size cases.
std::optional<Karte> karte_lesen(const std::filesystem::path& pfad) {
  auto inhalt = ablage::lesen(pfad, KARTE_GRENZE, ablage::Verknuepfung::folgen);
  if (!inhalt) return std::nullopt;
  auto w = kh_core::json::parsen(inhalt->bytes);
  if (!w) return std::nullopt;
  auto g = geraet_aus_json(w.wert());
  if (!g) return std::nullopt;
  return Karte{std::move(*g), voraus_lesen(w.wert())};
}

// Gives a message only for a file owned by another user or a regular file above KARTE_GRENZE; a
// missing file gives none. The size in KiB rounds up, so 1025 bytes show as 2 KiB.
std::optional<std::string> karte_pruefen(const std::filesystem::path& pfad) {
  struct stat st {};
  if (::stat(pfad.c_str(), &st) != 0) return std::nullopt;
  if (!kh_core::besitz::eigen_oder_root(st.st_uid))
    return "geraet.json gehört einem anderen Benutzer (" + std::to_string(st.st_uid) + ") – nicht übernommen.";
  if (!S_ISREG(st.st_mode) || st.st_size <= static_cast<off_t>(KARTE_GRENZE)) return std::nullopt;
  return "geraet.json ist zu groß (" + std::to_string((st.st_size + 1023) / 1024) + " KiB, höchstens " +
         std::to_string(KARTE_GRENZE / 1024) + " KiB) – übersprungen.";
}

namespace {

// Reads exactly `laenge` decimal digits starting at `von`; a short text, a sign or a space gives
// none.
std::optional<int> zahl(std::string_view text, std::size_t von, std::size_t laenge) {
  if (von + laenge > text.size()) return std::nullopt;
  int n = 0;
  for (std::size_t i = von; i < von + laenge; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

}  // namespace

// Takes YYYY-MM-DD, then T, t or a space, then HH:MM:SS, an optional fraction that is skipped, and
// a required Z or ±HH:MM. The six digit reads ensure at least 19 characters, so the separator
// checks stay in range.
std::optional<int64_t> rfc3339_sekunden(std::string_view t) {
  const auto jahr = zahl(t, 0, 4), monat = zahl(t, 5, 2), tag = zahl(t, 8, 2);
  const auto stunde = zahl(t, 11, 2), minute = zahl(t, 14, 2), sekunde = zahl(t, 17, 2);
  if (!jahr || !monat || !tag || !stunde || !minute || !sekunde || t[4] != '-' || t[7] != '-' ||
      (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  if (*monat < 1 || *monat > 12 || *tag < 1 || *tag > 31 || *stunde > 23 || *minute > 59 || *sekunde > 60)
    return std::nullopt;
  std::size_t i = 19;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  }
  int64_t versatz = 0;
  if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) {
    ++i;
  } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    const auto h = zahl(t, i + 1, 2), m = zahl(t, i + 4, 2);
    if (!h || !m || t[i + 3] != ':') return std::nullopt;
    // The offset is subtracted to give UTC: with "+02:00" it is 7200, and the local time is moved
    // back two hours.
    versatz = (t[i] == '-' ? -1 : 1) * (int64_t{*h} * 3600 + int64_t{*m} * 60);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  // `ok()` refuses day 31 of a 30-day month and 29 February outside leap years, which the plain
  // range check lets through.
  const std::chrono::year_month_day datum{std::chrono::year{*jahr}, std::chrono::month{static_cast<unsigned>(*monat)},
                                          std::chrono::day{static_cast<unsigned>(*tag)}};
  if (!datum.ok()) return std::nullopt;
  const int64_t tage = std::chrono::sys_days(datum).time_since_epoch().count();
  return tage * 86400 + *stunde * 3600 + *minute * 60 + *sekunde - versatz;
}

// Rounds to the nearest unit. 2940 s gives (2940+30)/60 = 49, so "49 Minuten". 5400 s gives 90
// minutes, so hours are used: (5400+1800)/3600 = 2, "2 Stunden".
std::string dauer_text(int64_t sekunden) {
  const auto gerundet = [](int64_t n, int64_t einheit) { return (n + einheit / 2) / einheit; };
  const auto mit = [](int64_t n, const char* eins, const char* mehr) {
    return std::to_string(n) + " " + (n == 1 ? eins : mehr);
  };
  const int64_t minuten = gerundet(sekunden, 60);
  if (minuten < 50) return mit(minuten, "Minute", "Minuten");
  const int64_t stunden = gerundet(sekunden, 3600);
  if (stunden < 24) return mit(stunden, "Stunde", "Stunden");
  return mit(gerundet(sekunden, 86400), "Tag", "Tage");
}

// Positive when the card's `zuletzt` lies ahead of now; now is floored to whole seconds first.
std::optional<int64_t> voraus_sekunden(const Geraet& karte, std::chrono::system_clock::time_point jetzt) {
  const auto zeit = rfc3339_sekunden(karte.zuletzt);
  if (!zeit) return std::nullopt;
  return *zeit - std::chrono::floor<std::chrono::seconds>(jetzt).time_since_epoch().count();
}

namespace {

constexpr int64_t TOLERANZ_SEKUNDEN = std::chrono::duration_cast<std::chrono::seconds>(ZEIT_TOLERANZ).count();
constexpr const char* FOLGE =
    ": Änderungen und Löschungen können deshalb verloren gehen – bitte auf beiden Geräten Datum und Uhrzeit "
    "prüfen.";

}  // namespace

std::optional<std::string> uhr_abweichung(const std::string& name, int64_t voraus) {
  // Only a gap above the tolerance is reported.
  if (voraus <= TOLERANZ_SEKUNDEN) return std::nullopt;
  return "Die Uhr von „" + kh_core::text::gueltiges_utf8(name) + "“ geht etwa " + dauer_text(voraus) +
         " vor (oder die Uhr dieses Geräts nach)" + FOLGE;
}

std::optional<std::string> eigene_uhr_abweichung(const Karte& karte, const std::string& ich,
                                                 std::chrono::system_clock::time_point jetzt) {
  const auto bericht = karte.voraus.find(ich);
  const auto voraus = voraus_sekunden(karte.geraet, jetzt);
  if (bericht == karte.voraus.end() || !voraus) return std::nullopt;
  // `gemeldet` is the other device's report for `ich` in seconds, and `zurueck` is how far its
  // card time lies behind this clock.
  const int64_t gemeldet = bericht->second * 60, zurueck = -*voraus;
  // The warning needs a report above the tolerance and `zurueck` within gemeldet − tolerance ..
  // gemeldet + KARTE_ERNEUERN + tolerance.
  if (gemeldet <= TOLERANZ_SEKUNDEN || zurueck < gemeldet - TOLERANZ_SEKUNDEN ||
      zurueck > gemeldet + KARTE_ERNEUERN.count() + TOLERANZ_SEKUNDEN)
    return std::nullopt;
  return "Die Uhr dieses Geräts geht etwa " + dauer_text(gemeldet) + " vor (oder die Uhr von „" +
         kh_core::text::gueltiges_utf8(karte.geraet.name) + "“ nach)" + FOLGE;
}

// Writes under the fixed name `geraet.json`; a failure comes back as the text from
// `EigenerOrdner::schreiben`.
kh_core::Ergebnis<void, std::string> karte_schreiben(const EigenerOrdner& eigen, const Geraet& geraet,
                                                     const std::map<std::string, int64_t>& voraus) {
  return eigen.schreiben("geraet.json", geraet_text(geraet, voraus));
}

}  // namespace kh_server::sync
