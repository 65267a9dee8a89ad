// The records every import reader produces: one import row (`ImportEintrag`), the format that
// was read (`Format`) and the whole result (`Leseergebnis`), with their JSON forms, and the row
// completion every reader applies to a finished row. Plain values; no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gemeinsam/datum.h"
#include "gemeinsam/json.h"
#include "intervall/intervall.h"

namespace kh_core::import {

enum class Format { Csv, Ics, Todoist, Evernote };

// "csv", "ics", "todoist", "evernote"
std::string_view text(Format f);
std::optional<Format> format_aus(std::string_view text);

struct ImportEintrag {
  std::string titel;
  std::string beschreibung;
  std::optional<Datum> faellig;
  std::optional<uint32_t> intervall_anzahl;
  std::optional<intervall::Einheit> intervall_einheit;
  std::optional<std::string> kategorie;
  std::optional<std::string> person;
  bool hoch = false;
  std::optional<std::string> link;
  std::optional<Datum> zuletzt;
  // One-time row whose due date lies before today.
  bool vergangen = false;
  std::vector<std::string> hinweise;
  // Position of the parent row in the same list; always an earlier row without a parent.
  std::optional<std::size_t> eltern;
  // The recurrence counts from the day of completion.
  bool ab_erledigung = false;

  bool wiederkehrend() const { return intervall_anzahl && intervall_einheit; }
  friend bool operator==(const ImportEintrag&, const ImportEintrag&) = default;
};

// Compact object with all fourteen keys in declared order; absent values are null.
json::Wert als_json(const ImportEintrag& e);
json::Wert als_json(Format f);

struct Leseergebnis {
  Format format = Format::Csv;
  std::vector<ImportEintrag> eintraege;
  // Generic CSV only: (trimmed column header, label of the field it feeds).
  std::vector<std::pair<std::string, std::string>> spalten;
  std::vector<std::string> hinweise;
  // Rows the reader produced. Equals eintraege.size() unless the caller capped the rows kept,
  // in which case the rows past the cap are counted but not stored.
  std::size_t anzahl = 0;
};

inline constexpr std::size_t kein_limit = std::numeric_limits<std::size_t>::max();

// Completes a finished row in place: due date from the last completion for a recurring row
// without one, and the `vergangen` flag.
void abschliessen(ImportEintrag& e, Datum heute);

// The longest text a row keeps in any field (title, description, category, person, link).
inline constexpr std::size_t TEXT_HOECHSTENS = 1024 * 1024;

// Collects finished rows for a reader: completes each row (a text past TEXT_HOECHSTENS is cut,
// with a hint on the row), keeps at most `hoechstens` rows and counts them all, so a huge file
// costs no memory for rows that will be refused anyway.
class Sammler {
 public:
  Sammler(Leseergebnis& ergebnis, Datum heute, std::size_t hoechstens)
      : ergebnis_(ergebnis), heute_(heute), hoechstens_(hoechstens) {}

  // Completes and adds the row; returns its position in the list.
  std::size_t hinzufuegen(ImportEintrag e);
  // The last row added, or nullptr when there is none or it was not kept.
  ImportEintrag* letzter();
  std::size_t anzahl() const { return ergebnis_.anzahl; }
  // True once `hoechstens` rows are kept: later rows need only be counted.
  bool voll() const { return ergebnis_.eintraege.size() >= hoechstens_; }
  // Counts a row that would not be kept anyway, without reading it.
  void zaehlen() { ++ergebnis_.anzahl; }

 private:
  Leseergebnis& ergebnis_;
  Datum heute_;
  std::size_t hoechstens_;
};

}  // namespace kh_core::import

namespace kh_core::json {
template <>
struct Leser<import::Format> {
  static FormErgebnis<import::Format> lesen(const Wert& w, const std::string& pfad);
};
// `titel` is required; every other key may be missing and takes its default.
template <>
struct Leser<import::ImportEintrag> {
  static FormErgebnis<import::ImportEintrag> lesen(const Wert& w, const std::string& pfad);
};
}  // namespace kh_core::json
