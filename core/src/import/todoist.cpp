// Todoist CSV exports: TYPE rows of "section", "task" and "note", nesting by INDENT, due dates
// and recurrences as Todoist's free date phrases.
#include <array>

#include "gemeinsam/text.h"
#include "import/csv.h"
#include "import/daten.h"
#include "import/wiederholung.h"
#include "import/zeichen.h"

namespace kh_core::import {

namespace {

using zeichen::beginnt;

// These values follow the order of kKoepfe and index Koepfe::spalte; kSpalten counts them and must
// stay last.
enum Spalte { kTyp, kInhalt, kBeschreibung, kPrioritaet, kEinzug, kZustaendig, kDatum, kSpalten };
constexpr std::array<std::string_view, kSpalten> kKoepfe = {
    "type", "content", "description", "priority", "indent", "responsible", "date"};

struct Koepfe {
  std::array<std::optional<std::size_t>, kSpalten> spalte;

  // For each known header, this takes the first column whose trimmed name equals it regardless of
  // ASCII case. A header the file lacks leaves its slot empty, so its cells read as empty.
  explicit Koepfe(const std::vector<std::string>& kopf) {
    for (std::size_t s = 0; s < kSpalten; ++s) {
      for (std::size_t i = 0; i < kopf.size(); ++i) {
        if (text::ascii_gleich_ohne_fall(text::trimmen(kopf[i]), kKoepfe[s])) {
          spalte[s] = i;
          break;
        }
      }
    }
  }

  // A missing column, or a row shorter than the header, gives an empty cell instead of indexing
  // past the row.
  std::string_view zelle(const std::vector<std::string>& zeile, Spalte s) const {
    if (!spalte[s] || *spalte[s] >= zeile.size()) return {};
    return text::trimmen(zeile[*spalte[s]]);
  }
};

// Labels ("@garten") are dropped from the title; a title of labels only stays as written.
std::string titel_ohne_labels(std::string_view inhalt) {
  std::string titel;
  for (std::string_view wort : text::woerter(inhalt)) {
    if (wort.front() == '@') continue;
    if (!titel.empty()) titel.push_back(' ');
    titel.append(wort);
  }
  // For example, "Beete @garten gießen" becomes "Beete gießen", while "@garten" alone is kept as
  // written.
  return titel.empty() ? std::string(inhalt) : titel;
}

void wiederkehrend_lesen(ImportEintrag& e, std::string d, std::string_view zelle, Datum heute) {
  // The "!" forms, which count the recurrence from completion, are tested before the exclamation
  // marks are erased below.
  e.ab_erledigung = beginnt(d, "every!") || beginnt(d, "jeden!") || beginnt(d, "ev! ");
  std::erase(d, '!');
  std::string_view regel = d;
  // The rule is cut at each of these words in turn, so "every 2 weeks starting jan 5" leaves
  // "every 2 weeks".
  for (std::string_view wort : {" starting ", " from ", " ab ", " at ", " um "}) {
    regel = zeichen::vor(regel, wort);
  }
  if (auto w = intervall(regel)) {
    e.intervall_anzahl = w->first;
    e.intervall_einheit = w->second;
  } else {
    e.hinweise.push_back("Wiederholung „" + std::string(zelle) + "“ nicht erkannt – wird einmalig");
  }
  std::optional<std::string_view> start;
  std::string_view sicht = d;
  // A start after " starting " wins over " from " and " ab "; 10 is the length of " starting ",
  // and the start text ends before any second one.
  if (std::size_t p = sicht.find(" starting "); p != std::string_view::npos) {
    std::string_view rest = sicht.substr(p + 10);
    start = rest.substr(0, rest.find(" starting "));
  } else {
    for (std::string_view wort : {" from ", " ab "}) {
      if (std::size_t q = sicht.find(wort); q != std::string_view::npos) {
        start = sicht.substr(q + wort.size());
        break;
      }
    }
  }
  std::optional<Datum> ab = start ? datum_frei(*start, heute) : std::nullopt;
  // Without a readable start the due date is today, and vorruecken moves a start that lies in the
  // past forward by the interval.
  e.faellig = ab.value_or(heute);
  vorruecken(e, heute);
}

void datum_lesen(ImportEintrag& e, std::string_view zelle, Datum heute) {
  // An empty cell leaves the due date unset. These prefixes mark a recurrence; anything else is
  // one date, and its time after " at " is ignored.
  if (zelle.empty()) return;
  std::string d = zeichen::klein(zelle);
  if (beginnt(d, "every") || beginnt(d, "jede") || beginnt(d, "alle ") || beginnt(d, "ev ") ||
      beginnt(d, "ev! ")) {
    wiederkehrend_lesen(e, std::move(d), zelle, heute);
    return;
  }
  e.faellig = datum_frei(zeichen::vor(zelle, " at "), heute);
  if (!e.faellig) e.hinweise.push_back("Datum „" + std::string(zelle) + "“ nicht erkannt");
}

}  // namespace

Leseergebnis todoist_lesen(std::string_view text, Datum heute, std::size_t hoechstens) {
  Leseergebnis ergebnis;
  ergebnis.format = Format::Todoist;
  Sammler sammler(ergebnis, heute, hoechstens);
  std::optional<Koepfe> koepfe;
  // The current section's name becomes each task's category; a section row with empty content
  // clears it.
  std::optional<std::string> abschnitt;
  // Holds the position of the last top-level task, which is the parent of the indented tasks after
  // it. A section row clears it, so indented tasks right after a section get no parent.
  std::optional<std::size_t> letzte_oberste;
  std::size_t gekuerzt = 0;
  csv_zeilen_einzeln(text, ',', [&](std::vector<std::string>& zeile) {
    // The first row is the header; when the text has no rows at all, koepfe stays empty and the
    // file is reported as empty below.
    if (!koepfe) {
      koepfe.emplace(zeile);
      return;
    }
    std::string typ = text::ascii_klein(koepfe->zelle(zeile, kTyp));
    std::string_view inhalt = koepfe->zelle(zeile, kInhalt);
    if (typ == "section") {
      abschnitt = inhalt.empty() ? std::nullopt : std::optional<std::string>(inhalt);
      letzte_oberste.reset();
    } else if (typ == "note") {
      // A note is appended to the last collected row, with a blank line after any description it
      // already has; a note with no row before it is dropped.
      if (ImportEintrag* letzter = sammler.letzter()) {
        if (!letzter->beschreibung.empty()) letzter->beschreibung += "\n\n";
        letzter->beschreibung += inhalt;
      }
    } else if (typ == "task" && !inhalt.empty()) {
      ImportEintrag e;
      e.titel = titel_ohne_labels(inhalt);
      e.beschreibung = std::string(koepfe->zelle(zeile, kBeschreibung));
      e.kategorie = abschnitt;
      std::string_view person = text::trimmen(zeichen::vor(koepfe->zelle(zeile, kZustaendig), " ("));
      if (!person.empty()) e.person = std::string(person);
      e.hoch = koepfe->zelle(zeile, kPrioritaet) == "1";
      auto einzug = zeichen::zahl(koepfe->zelle(zeile, kEinzug));
      // A missing or unreadable INDENT, or one of at most 1, makes a top-level task.
      bool oberste = !(einzug && *einzug > 1);
      if (!oberste) e.eltern = letzte_oberste;
      datum_lesen(e, koepfe->zelle(zeile, kDatum), heute);
      std::size_t position = sammler.hinzufuegen(std::move(e));
      if (oberste) letzte_oberste = position;
    }
  }, &gekuerzt);
  if (gekuerzt > 0) ergebnis.hinweise.push_back(zellen_hinweis(gekuerzt));
  if (!koepfe) {
    ergebnis.hinweise.emplace_back("Die Datei ist leer.");
    return ergebnis;
  }
  if (ergebnis.anzahl == 0) ergebnis.hinweise.emplace_back("Keine Aufgaben gefunden.");
  return ergebnis;
}

}  // namespace kh_core::import
