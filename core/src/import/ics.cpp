#include "import/ics.h"

#include <optional>
#include <string>
#include <vector>

#include "gemeinsam/text.h"
#include "import/daten.h"
#include "import/serie.h"
#include "import/wiederholung.h"
#include "import/zeichen.h"

namespace kh_core::import {

std::string ics_unescape(std::string_view wert) {
  std::string aus;
  aus.reserve(wert.size());
  for (std::size_t i = 0; i < wert.size(); ++i) {
    char c = wert[i];
    if (c == '\\' && i + 1 < wert.size()) {
      char n = wert[i + 1];
      if (n == 'n' || n == 'N') {
        aus.push_back('\n');
        ++i;
        continue;
      }
      if (n == ',' || n == ';' || n == '\\') {
        aus.push_back(n);
        ++i;
        continue;
      }
    }
    aus.push_back(c);
  }
  return aus;
}

namespace {

// The text without white space at its ends, trimmed in place: a value may be megabytes long.
std::string getrimmt(std::string t) {
  const std::string_view kern = text::trimmen(t);
  const std::size_t anfang = static_cast<std::size_t>(kern.data() - t.data()), laenge = kern.size();
  t.resize(anfang + laenge);
  t.erase(0, anfang);
  return t;
}

// The ':' that ends a content line's name and parameters. A parameter value may be quoted, and a
// quoted one may hold ':' (Outlook writes TZID="(UTC+01:00) Amsterdam, Berlin, ...").
std::size_t wert_anfang(std::string_view z) {
  bool in_anfuehrung = false;
  for (std::size_t i = 0; i < z.size(); ++i) {
    if (z[i] == '"') in_anfuehrung = !in_anfuehrung;
    else if (z[i] == ':' && !in_anfuehrung) return i;
  }
  return std::string_view::npos;
}

// The value of parameter `name` ("TZID") in a content line's name and parameters, without its
// quotes; "" when it is not there.
std::string_view parameter(std::string_view eigenschaft, std::string_view name) {
  for (std::size_t pos = eigenschaft.find(';'); pos != std::string_view::npos;) {
    std::size_t ende = pos + 1;
    bool in_anfuehrung = false;
    for (; ende < eigenschaft.size(); ++ende) {
      if (eigenschaft[ende] == '"') in_anfuehrung = !in_anfuehrung;
      else if (eigenschaft[ende] == ';' && !in_anfuehrung) break;
    }
    const std::string_view teil = eigenschaft.substr(pos + 1, ende - pos - 1);
    const std::size_t gleich = teil.find('=');
    if (gleich != std::string_view::npos &&
        text::ascii_gleich_ohne_fall(teil.substr(0, gleich), name)) {
      std::string_view wert = teil.substr(gleich + 1);
      if (wert.size() >= 2 && wert.front() == '"' && wert.back() == '"')
        wert = wert.substr(1, wert.size() - 2);
      return wert;
    }
    pos = ende < eigenschaft.size() ? ende : std::string_view::npos;
  }
  return {};
}

// The state of the reader between two unfolded lines.
class KalenderLeser {
 public:
  KalenderLeser(Leseergebnis& ergebnis, Datum heute, std::size_t hoechstens)
      : sammler_(ergebnis, heute, hoechstens), heute_(heute) {}

  void zeile(std::string_view z) {
    const std::size_t doppelpunkt = wert_anfang(z);
    if (doppelpunkt == std::string_view::npos) return;
    std::string_view eigenschaft = z.substr(0, doppelpunkt);
    std::string_view wert = z.substr(doppelpunkt + 1);
    std::string name = zeichen::gross(eigenschaft.substr(0, eigenschaft.find(';')));
    if (name == "BEGIN") {
      if (wert == "VEVENT" || wert == "VTODO") {
        eintrag_.emplace();
        erledigt_ = false;
        beginn_.reset();
        regeln_.clear();
      } else if (wert == "VALARM") {
        im_alarm_ = true;
      }
      return;
    }
    if (name == "END") {
      if (wert == "VALARM") {
        im_alarm_ = false;
      } else if (wert == "VEVENT" || wert == "VTODO") {
        beenden();
      }
      return;
    }
    if (im_alarm_ || !eintrag_) return;
    if (name == "DTSTART") {
      beginn_ = serienbeginn(wert, parameter(eigenschaft, "TZID"));
      if (!eintrag_->faellig && beginn_) eintrag_->faellig = beginn_->datum;
      return;
    }
    eigenschaft_setzen(name, wert);
  }

 private:
  void beenden() {
    if (!eintrag_) return;
    ImportEintrag e = std::move(*eintrag_);
    eintrag_.reset();
    if (e.titel.empty() || erledigt_) return;
    // Only now is DTSTART known, which COUNT and UNTIL count from wherever it stands.
    regeln_anwenden(e);
    vorruecken(e, heute_);
    sammler_.hinzufuegen(std::move(e));
  }

  // Of several RRULEs the one that gives the next date holds: a running rule before an ended or
  // unknown one, of running rules the one with the earliest due date, on a tie the first. Each
  // is tried alone, so the row never mixes two rules.
  void regeln_anwenden(ImportEintrag& e) const {
    std::optional<ImportEintrag> gewaehlt;
    for (const std::string& regel : regeln_) {
      ImportEintrag versuch;
      versuch.faellig = e.faellig;
      const auto beginn =
          beginn_ ? beginn_
                  : (e.faellig ? std::optional<Serienbeginn>({*e.faellig, std::nullopt, ""})
                               : std::nullopt);
      rrule_setzen(versuch, regel, heute_, beginn);
      vorruecken(versuch, heute_);
      if (!gewaehlt || vorzuziehen(versuch, *gewaehlt)) gewaehlt = std::move(versuch);
    }
    if (!gewaehlt) return;
    e.faellig = gewaehlt->faellig;
    e.intervall_anzahl = gewaehlt->intervall_anzahl;
    e.intervall_einheit = gewaehlt->intervall_einheit;
    for (std::string& h : gewaehlt->hinweise) e.hinweise.push_back(std::move(h));
  }

  static bool vorzuziehen(const ImportEintrag& a, const ImportEintrag& b) {
    if (a.wiederkehrend() != b.wiederkehrend()) return a.wiederkehrend();
    return a.wiederkehrend() && a.faellig < b.faellig;
  }

  void eigenschaft_setzen(const std::string& name, std::string_view wert) {
    ImportEintrag& e = *eintrag_;
    if (name == "SUMMARY") {
      e.titel = getrimmt(ics_unescape(wert));
    } else if (name == "DESCRIPTION") {
      e.beschreibung = getrimmt(ics_unescape(wert));
    } else if (name == "DUE") {
      e.faellig = datum(wert);
    } else if (name == "RRULE") {
      regeln_.emplace_back(wert);
    } else if (name == "URL") {
      std::string_view link = text::trimmen(wert);
      e.link = link.empty() ? std::nullopt : std::optional<std::string>(link);
    } else if (name == "CATEGORIES") {
      std::string alle = ics_unescape(wert);
      std::string_view erste = text::trimmen(zeichen::vor(alle, ","));
      e.kategorie = erste.empty() ? std::nullopt : std::optional<std::string>(erste);
    } else if (name == "PRIORITY") {
      auto p = zeichen::zahl(text::trimmen(wert));
      e.hoch = p && *p >= 1 && *p <= 4;
    } else if (name == "STATUS") {
      std::string_view s = text::trimmen(wert);
      erledigt_ = text::ascii_gleich_ohne_fall(s, "completed") ||
                  text::ascii_gleich_ohne_fall(s, "cancelled");
    }
  }

  Sammler sammler_;
  Datum heute_;
  std::optional<ImportEintrag> eintrag_;
  std::optional<Serienbeginn> beginn_;  // DTSTART of the open item
  std::vector<std::string> regeln_;     // its RRULEs, applied when it ends
  bool erledigt_ = false;
  bool im_alarm_ = false;
};

}  // namespace

Leseergebnis ics_lesen(std::string_view text, Datum heute, std::size_t hoechstens) {
  Leseergebnis ergebnis;
  ergebnis.format = Format::Ics;
  KalenderLeser leser(ergebnis, heute, hoechstens);
  // Unfolding: a line that begins with a blank or a tab continues the line before it.
  std::string logisch;
  bool hat_zeile = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t ende = text.find('\n', pos);
    if (ende == std::string_view::npos) ende = text.size();
    std::string_view physisch = text.substr(pos, ende - pos);
    pos = ende + 1;
    if (!physisch.empty() && physisch.back() == '\r') physisch.remove_suffix(1);
    if (hat_zeile && !physisch.empty() && (physisch.front() == ' ' || physisch.front() == '\t')) {
      logisch.append(physisch.substr(1));
      continue;
    }
    if (hat_zeile) leser.zeile(logisch);
    logisch.assign(physisch);
    hat_zeile = true;
  }
  if (hat_zeile) leser.zeile(logisch);
  if (ergebnis.anzahl == 0) ergebnis.hinweise.emplace_back("Keine Termine oder Aufgaben gefunden.");
  return ergebnis;
}

}  // namespace kh_core::import
