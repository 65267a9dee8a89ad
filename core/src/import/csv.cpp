#include "import/csv.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>

#include "gemeinsam/text.h"
#include "gemeinsam/wortweise.h"
#include "import/daten.h"
#include "import/wiederholung.h"
#include "import/zeichen.h"

namespace kh_core::import {

namespace {

using zeichen::enthaelt;

constexpr std::size_t kFelder = 10;
constexpr std::size_t kSpaltenHoechstens = 1000;
constexpr std::array<std::string_view, kFelder> kBezeichnungen = {
    "Titel",     "Beschreibung", "Fällig", "Intervall",        "Kategorie",
    "Zuständig", "Priorität",    "Link",   "Zuletzt erledigt", "Status (Erledigte werden übersprungen)",
};

bool enthaelt_eins(std::string_view t, std::initializer_list<std::string_view> woerter) {
  for (std::string_view w : woerter) {
    if (enthaelt(t, w)) return true;
  }
  return false;
}

bool ist_eins(std::string_view t, std::initializer_list<std::string_view> woerter) {
  for (std::string_view w : woerter) {
    if (t == w) return true;
  }
  return false;
}

// Cells nearly always begin and end with a visible ASCII character, which is never white space:
// those need no look-up of the character's properties.
bool sichtbar_ascii(char c) { return c > 0x20 && c < 0x7F; }

std::string_view trimmen(std::string_view t) {
  if (!t.empty() && sichtbar_ascii(t.front()) && sichtbar_ascii(t.back())) return t;
  return text::trimmen(t);
}

bool ist_leer(std::string_view t) {
  if (!t.empty() && sichtbar_ascii(t.front())) return false;
  return text::ist_leer(t);
}

constexpr std::size_t KEINS = std::numeric_limits<std::size_t>::max();

bool fortsetzung(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Puts the rows of a text together cell by cell and hands on each that is not empty. A cell is one
// stretch of the text, or, when it is joined from pieces (a doubled quote, a cell quoted only in
// part), a string of `gebaut_`; those are reused from row to row.
class Zeilenbauer {
 public:
  using JeZeile = std::function<void(const std::vector<std::string_view>&)>;

  Zeilenbauer(const JeZeile& je_zeile, std::size_t* gekuerzt) : je_zeile_(je_zeile), gekuerzt_(gekuerzt) {}

  // A stretch of unquoted text: a cell that is one stretch of the text, the common case, needs no
  // joining.
  void lauf(std::string_view lauf) {
    if (zelle_.gebaut == KEINS && zelle_.stueck.empty() && !zelle_voll_ && lauf.size() <= ZELLE_HOECHSTENS)
      zelle_.stueck = lauf;
    else
      anhaengen(lauf);
  }

  // Keeps a cell's first ZELLE_HOECHSTENS bytes (never splitting a character) and counts the cut.
  void anhaengen(std::string_view stueck) {
    if (zelle_voll_ || stueck.empty()) return;
    const std::size_t bisher = inhalt(zelle_).size();
    const std::size_t platz = ZELLE_HOECHSTENS - std::min(bisher, ZELLE_HOECHSTENS);
    const std::string_view dazu = stueck.substr(0, platz);
    if (zelle_.gebaut == KEINS && bisher == 0) {
      zelle_.stueck = dazu;
    } else {
      gebaut_anhaengen(dazu);
    }
    if (dazu.size() == stueck.size()) return;
    // A continuation byte next means the last character is incomplete: it goes as well.
    if (fortsetzung(stueck[platz])) letztes_zeichen_weg();
    zelle_voll_ = true;
    if (gekuerzt_) ++*gekuerzt_;
  }

  // Cells past the last one kept are skipped: a line of nothing but separators would otherwise
  // cost a record per byte.
  void zelle_ende() {
    if (zeile_.size() < kSpaltenHoechstens) {
      if (zelle_.gebaut != KEINS) gebaute_.emplace_back(zeile_.size(), zelle_.gebaut);
      zeile_.push_back(zelle_.stueck);
    } else if (zelle_.gebaut != KEINS) {
      std::string().swap(gebaut_[--gebaut_belegt_]);
    }
    zelle_ = {};
    zelle_voll_ = false;
  }

  void zeile_ende() {
    zelle_ende();
    // A joined cell's view is set once its row is complete: its string may have moved before.
    for (const auto& [z, g] : gebaute_) zeile_[z] = gebaut_[g];
    gebaute_.clear();
    for (std::string_view z : zeile_) {
      if (!ist_leer(z)) {
        je_zeile_(zeile_);
        break;
      }
    }
    gebautes_freigeben();
    zeile_.clear();
  }

 private:
  struct Zelle {
    std::string_view stueck;
    std::size_t gebaut = KEINS;
  };

  std::string_view inhalt(const Zelle& z) const {
    return z.gebaut == KEINS ? z.stueck : std::string_view(gebaut_[z.gebaut]);
  }

  void gebaut_anhaengen(std::string_view dazu) {
    if (zelle_.gebaut == KEINS) {
      if (gebaut_belegt_ == gebaut_.size()) gebaut_.emplace_back();
      zelle_.gebaut = gebaut_belegt_++;
      gebaut_[zelle_.gebaut].assign(zelle_.stueck);
    }
    gebaut_[zelle_.gebaut].append(dazu);
  }

  void letztes_zeichen_weg() {
    const std::string_view t = inhalt(zelle_);
    std::size_t anfang = t.size();
    while (anfang > 0 && fortsetzung(t[anfang - 1])) --anfang;
    const std::size_t rest = anfang > 0 ? anfang - 1 : 0;
    if (zelle_.gebaut == KEINS)
      zelle_.stueck = zelle_.stueck.substr(0, rest);
    else
      gebaut_[zelle_.gebaut].resize(rest);
  }

  // Long joined cells give their memory back; short ones keep it for the next row.
  void gebautes_freigeben() {
    for (std::size_t k = 0; k < gebaut_belegt_; ++k) {
      if (gebaut_[k].capacity() > 4096)
        std::string().swap(gebaut_[k]);
      else
        gebaut_[k].clear();
    }
    gebaut_belegt_ = 0;
  }

  const JeZeile& je_zeile_;
  std::size_t* gekuerzt_;
  std::vector<std::string_view> zeile_;
  std::vector<std::pair<std::size_t, std::size_t>> gebaute_;  // (cell, its string in `gebaut_`)
  std::vector<std::string> gebaut_;
  std::size_t gebaut_belegt_ = 0;
  Zelle zelle_;
  bool zelle_voll_ = false;
};

// Reads quoted text from `i` up to its closing quote (a doubled quote stands for one); returns where
// reading goes on. The character after the closing quote is read as outside quotes.
std::size_t angefuehrt_lesen(std::string_view text, std::size_t i, Zeilenbauer& zeilen, bool& in_anfuehrung) {
  const std::size_t n = text.size();
  std::size_t zu = text.find('"', i);
  if (zu == std::string_view::npos) zu = n;
  zeilen.anhaengen(text.substr(i, zu - i));
  if (zu + 1 < n && text[zu + 1] == '"') {
    zeilen.anhaengen(text.substr(zu, 1));
    return zu + 2;
  }
  in_anfuehrung = false;
  return zu + 1;
}

// Reads unquoted text from `i` up to the next quote, separator or line end and acts on that
// character; returns where reading goes on.
std::size_t offen_lesen(std::string_view text, std::size_t i, char trenner, Zeilenbauer& zeilen,
                        bool& in_anfuehrung) {
  const std::size_t n = text.size();
  const std::size_t ende = wortweise::suchen(text, i, '"', trenner, '\n', '\r');
  zeilen.lauf(text.substr(i, ende - i));
  if (ende == n) return n;
  const char c = text[ende];
  i = ende + 1;
  if (c == '"') {
    in_anfuehrung = true;
  } else if (c == trenner) {
    zeilen.zelle_ende();
  } else if (c == '\n') {
    zeilen.zeile_ende();
  } else {
    zeilen.zeile_ende();
    if (i < n && text[i] == '\n') ++i;
  }
  return i;
}

bool ist_keine_wiederholung(std::string_view klein) {
  return ist_eins(klein, {"-", "nie", "once", "none", "never", "keine", "einmalig"});
}

// The first line of the text, without the carriage return before its line feed.
std::string_view erste_zeile(std::string_view text) {
  std::string_view z = text.substr(0, text.find('\n'));
  if (z.size() < text.size() && !z.empty() && z.back() == '\r') z.remove_suffix(1);
  return z;
}

char trenner_waehlen(std::string_view text) {
  std::string_view z = erste_zeile(text);
  char bester = ';';
  std::size_t beste_zahl = 0;
  for (char kandidat : {';', '\t', ','}) {
    std::size_t n = 0;
    for (char c : z) n += c == kandidat;
    // On a tie the later candidate wins.
    if (n >= beste_zahl) {
      bester = kandidat;
      beste_zahl = n;
    }
  }
  return bester;
}

// Which column feeds each field, after the header (or its absence) was read.
struct Spaltenplan {
  std::array<std::optional<std::size_t>, kFelder> spalte_von;
  bool mit_kopf = false;

  std::optional<std::size_t> spalte(Feld f) const { return spalte_von[static_cast<int>(f)]; }
};

Spaltenplan spalten_zuordnen(const std::vector<std::string_view>& kopf, Leseergebnis& ergebnis) {
  Spaltenplan plan;
  std::vector<std::optional<Feld>> feld_der_spalte(kopf.size());
  for (std::size_t i = 0; i < kopf.size(); ++i) {
    auto f = feld_fuer(kopf[i]);
    if (f && !plan.spalte(*f)) {
      plan.spalte_von[static_cast<int>(*f)] = i;
      feld_der_spalte[i] = f;
      plan.mit_kopf = true;
    }
  }
  if (!plan.mit_kopf) {
    plan.spalte_von[static_cast<int>(Feld::Titel)] = 0;
    feld_der_spalte[0] = Feld::Titel;
  } else if (!plan.spalte(Feld::Titel)) {
    // A header that maps every column elsewhere leaves no title column: every row is left out.
    for (std::size_t i = 0; i < kopf.size(); ++i) {
      if (feld_der_spalte[i]) continue;
      plan.spalte_von[static_cast<int>(Feld::Titel)] = i;
      feld_der_spalte[i] = Feld::Titel;
      ergebnis.hinweise.push_back("Keine Spalte „Titel“ gefunden – verwende „" +
                                  std::string(text::trimmen(kopf[i])) + "“.");
      break;
    }
  }
  std::string ungenutzt;
  for (std::size_t i = 0; i < kopf.size(); ++i) {
    std::string_view name = text::trimmen(kopf[i]);
    if (feld_der_spalte[i]) {
      ergebnis.spalten.emplace_back(std::string(name), std::string(bezeichnung(*feld_der_spalte[i])));
    } else if (plan.mit_kopf && !name.empty()) {
      if (!ungenutzt.empty()) ungenutzt += ", ";
      ungenutzt += name;
    }
  }
  if (!ungenutzt.empty()) ergebnis.hinweise.push_back("Nicht übernommen: " + ungenutzt);
  return plan;
}

std::optional<std::string> nicht_leer(std::string_view t) {
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::string datum_hinweis(std::size_t nummer, std::string_view zelle) {
  return "Zeile " + std::to_string(nummer) + ": Datum „" + std::string(zelle) + "“ nicht lesbar";
}

// The cell of field `f` in the row, trimmed; empty when the row has no such cell.
std::string_view zelle_von(const std::vector<std::string_view>& zeile, const Spaltenplan& plan, Feld f) {
  auto s = plan.spalte(f);
  if (!s || *s >= zeile.size()) return {};
  return trimmen(zeile[*s]);
}

// A row is left out without a title or when its status says it is done.
bool uebernehmen(const std::vector<std::string_view>& zeile, const Spaltenplan& plan) {
  if (zelle_von(zeile, plan, Feld::Titel).empty()) return false;
  return !plan.spalte(Feld::Status) ||
         !ist_eins(zeichen::klein(zelle_von(zeile, plan, Feld::Status)),
                   {"done", "fertig", "complete", "erledigt", "completed", "abgeschlossen"});
}

// Reads one data row; none when it is left out.
std::optional<ImportEintrag> zeile_lesen(const std::vector<std::string_view>& zeile, std::size_t nummer,
                                         const Spaltenplan& plan) {
  if (!uebernehmen(zeile, plan)) return std::nullopt;
  auto zelle = [&](Feld f) { return zelle_von(zeile, plan, f); };
  ImportEintrag e;
  e.titel = std::string(zelle(Feld::Titel));
  e.beschreibung = std::string(zelle(Feld::Beschreibung));
  std::string_view kategorie = zelle(Feld::Kategorie);
  e.kategorie = nicht_leer(text::trimmen(kategorie.substr(0, kategorie.find_first_of(";,"))));
  e.person = nicht_leer(zelle(Feld::Zustaendig));
  e.hoch = ist_eins(zeichen::klein(zelle(Feld::Prioritaet)),
                    {"!", "x", "!!", "ja", "!!!", "yes", "hoch", "high", "urgent", "wichtig",
                     "dringend", "important"});
  e.link = nicht_leer(zelle(Feld::Link));
  if (std::string_view f = zelle(Feld::Faellig); !f.empty()) {
    e.faellig = datum(f);
    if (!e.faellig) e.hinweise.push_back(datum_hinweis(nummer, f));
  }
  if (std::string_view z = zelle(Feld::ZuletztErledigt); !z.empty()) {
    e.zuletzt = datum(z);
    if (!e.zuletzt) e.hinweise.push_back(datum_hinweis(nummer, z));
  }
  std::string_view iv = zelle(Feld::Intervall);
  if (auto w = intervall(iv)) {
    e.intervall_anzahl = w->first;
    e.intervall_einheit = w->second;
  } else if (!iv.empty() && !ist_keine_wiederholung(zeichen::klein(iv))) {
    e.hinweise.push_back("Zeile " + std::to_string(nummer) + ": Intervall „" + std::string(iv) +
                         "“ nicht erkannt – wird einmalig");
  }
  return e;
}

}  // namespace

std::string zellen_hinweis(std::size_t gekuerzt) {
  return std::to_string(gekuerzt) + (gekuerzt == 1 ? " Zelle" : " Zellen") +
         " länger als 1 MiB – nach 1 MiB abgeschnitten.";
}

std::string_view bezeichnung(Feld f) { return kBezeichnungen[static_cast<std::size_t>(f)]; }

std::vector<std::vector<std::string>> csv_zeilen(std::string_view text, char trenner) {
  std::vector<std::vector<std::string>> zeilen;
  csv_zeilen_einzeln(text, trenner,
                     [&](std::vector<std::string>& zeile) { zeilen.push_back(std::move(zeile)); });
  return zeilen;
}

void csv_zeilen_einzeln(std::string_view text, char trenner,
                        const std::function<void(std::vector<std::string>&)>& je_zeile,
                        std::size_t* gekuerzt) {
  std::vector<std::string> zeile;
  csv_zeilen_sichten(
      text, trenner,
      [&](const std::vector<std::string_view>& sichten) {
        zeile.assign(sichten.begin(), sichten.end());
        je_zeile(zeile);
      },
      gekuerzt);
}

void csv_zeilen_sichten(std::string_view text, char trenner,
                        const std::function<void(const std::vector<std::string_view>&)>& je_zeile,
                        std::size_t* gekuerzt) {
  Zeilenbauer zeilen(je_zeile, gekuerzt);
  bool in_anfuehrung = false;
  std::size_t i = 0;
  while (i < text.size()) {
    i = in_anfuehrung ? angefuehrt_lesen(text, i, zeilen, in_anfuehrung)
                      : offen_lesen(text, i, trenner, zeilen, in_anfuehrung);
  }
  zeilen.zeile_ende();
}

std::optional<Feld> feld_fuer(std::string_view kopf) {
  std::string k = zeichen::klein(text::trimmen(kopf));
  for (char& c : k) {
    if (c == '-' || c == '_') c = ' ';
  }
  if (enthaelt_eins(k, {"zuletzt", "letzte", "last done", "last completed", "last service",
                        "erledigt am", "durchgeführt am", "completed"})) {
    return Feld::ZuletztErledigt;
  }
  if (enthaelt_eins(k, {"fällig", "faellig", "due", "nächste", "naechste", "next"}) ||
      ist_eins(k, {"date", "datum", "frist", "termin", "deadline"})) {
    return Feld::Faellig;
  }
  if (enthaelt_eins(k, {"intervall", "interval", "wiederhol", "repeat", "recurr", "frequen",
                        "häufigkeit", "rhythmus", "zyklus", "cycle"})) {
    return Feld::Intervall;
  }
  if (enthaelt_eins(k, {"kategorie", "category", "bereich", "area", "raum", "room", "gruppe",
                        "group", "liste", "list", "ort", "location"})) {
    return Feld::Kategorie;
  }
  if (enthaelt_eins(k, {"zuständig", "zustaendig", "verantwortlich", "assigned", "assignee",
                        "owner", "person", "wer"})) {
    return Feld::Zustaendig;
  }
  if (enthaelt_eins(k, {"priorit", "prio", "wichtig", "importance", "urgent"})) {
    return Feld::Prioritaet;
  }
  if (ist_eins(k, {"link", "url", "web", "website"})) return Feld::Link;
  if (enthaelt_eins(k, {"beschreibung", "description", "notiz", "note", "details", "bemerkung",
                        "kommentar", "comment", "info"})) {
    return Feld::Beschreibung;
  }
  if (k == "status") return Feld::Status;
  if (enthaelt_eins(k, {"titel", "title", "name", "aufgabe", "task", "bezeichnung", "eintrag",
                        "item", "summary", "wartung", "maintenance", "was", "subject",
                        "betreff"})) {
    return Feld::Titel;
  }
  return std::nullopt;
}

Leseergebnis csv_lesen(std::string_view text, Datum heute, std::size_t hoechstens) {
  Leseergebnis ergebnis;
  ergebnis.format = Format::Csv;
  // Room for the rows kept, guessed from the size (a row of a real list takes some 30 bytes or
  // more): growing past the limit by doubling would hold the old rows and the new room at once.
  ergebnis.eintraege.reserve(std::min(hoechstens, text.size() / 32 + 1));
  Sammler sammler(ergebnis, heute, hoechstens);
  std::optional<Spaltenplan> plan;
  std::size_t nummer = 0;
  std::size_t gekuerzt = 0;
  csv_zeilen_sichten(
      text, trenner_waehlen(text),
      [&](const std::vector<std::string_view>& zeile) {
        ++nummer;
        if (!plan) {
          plan = spalten_zuordnen(zeile, ergebnis);
          if (plan->mit_kopf) return;
        }
        // Rows past those kept are only counted: the file is refused anyway.
        if (sammler.voll()) {
          if (uebernehmen(zeile, *plan)) sammler.zaehlen();
        } else if (auto e = zeile_lesen(zeile, nummer, *plan)) {
          sammler.hinzufuegen(std::move(*e));
        }
      },
      &gekuerzt);
  if (gekuerzt > 0) ergebnis.hinweise.push_back(zellen_hinweis(gekuerzt));
  if (nummer == 0) {
    ergebnis.hinweise.emplace_back("Die Datei ist leer.");
    return ergebnis;
  }
  if (ergebnis.anzahl == 0) ergebnis.hinweise.emplace_back("Keine Einträge gefunden.");
  return ergebnis;
}

}  // namespace kh_core::import
