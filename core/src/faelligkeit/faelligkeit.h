// Due-ness of open entries: groups, days overdue and the one rule that gives an active entry its
// group and effective priority (the list's row reader and the counters both use it). Pure
// functions; `heute` is handed in.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "gemeinsam/datum.h"
#include "prioritaet/prioritaet.h"

namespace kh_core::faelligkeit {

// Ordered: the list's sections follow this order, and values below Demnaechst count as due.
enum class Gruppe { Ueberfaellig, Heute, Demnaechst, Spaeter, OhneTermin, Zurueckgestellt };

// "ueberfaellig", "heute", "demnaechst", "spaeter", "ohne_termin", "zurueckgestellt"
std::string_view text(Gruppe g);

Gruppe gruppe(std::optional<Datum> faellig, std::optional<Datum> zurueckgestellt_bis, Datum heute);
// Days from the due date to today; never negative, 0 without a due date.
int64_t tage_ueberfaellig(std::optional<Datum> faellig, Datum heute);
// Overdue or due today.
bool ist_faellig(Gruppe g);

// What the rule reads of an active entry (open, not a paused recurrence).
struct Termine {
  std::optional<Datum> faellig;
  std::optional<Datum> zurueckgestellt_bis;
  prioritaet::Prioritaet prioritaet = prioritaet::Prioritaet::Normal;
  bool stichtag = false;  // a reference date: sub-items count their dates from it
};

struct Stand {
  Gruppe gruppe = Gruppe::OhneTermin;
  prioritaet::Prioritaet wirksam = prioritaet::Prioritaet::Normal;
  int64_t tage_ueberfaellig = 0;
};

// The group, effective priority and days overdue of an active entry. A reference date is
// "ohne_termin", keeps its own priority and is never overdue: its date only anchors its
// sub-items, so the category's `eskalation_tage` does not count for it (eskalation_zaehlt()
// says when it counts, for callers that read it only then).
Stand stand(const Termine& termine, std::optional<uint32_t> eskalation_tage, Datum heute);
inline bool eskalation_zaehlt(const Termine& termine) { return !termine.stichtag; }

}  // namespace kh_core::faelligkeit
