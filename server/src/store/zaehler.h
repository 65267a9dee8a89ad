// The counters of the open view for the side bar and the badges: entries per due-ness group,
// high-priority and urgent entries, paused recurring entries, and per category. Counted over
// the open view with the list's own condition, daily-limit rule and sort key, so both always
// agree; only the few columns the counts need are read, not whole entries.
#pragma once

#include <cstdint>
#include <vector>

#include "db/verbindung.h"
#include "gemeinsam/datum.h"
#include "gemeinsam/json.h"
#include "store/fehler.h"

namespace kh_server::store {

struct KategorieZahl {
  int64_t id = 0;
  uint64_t offen = 0;    // entries whose group is not "zurueckgestellt"
  uint64_t faellig = 0;  // of those, overdue or due today
  friend bool operator==(const KategorieZahl&, const KategorieZahl&) = default;
};

struct Zaehler {
  uint64_t ueberfaellig = 0;
  uint64_t heute = 0;
  uint64_t demnaechst = 0;
  uint64_t spaeter = 0;
  uint64_t ohne_termin = 0;
  uint64_t zurueckgestellt = 0;  // postponed, or resting because of a daily limit
  int64_t pausiert = 0;          // open paused recurring entries (whatever their parents)
  uint64_t hoch = 0;             // effective priority "hoch", not resting
  uint64_t dringend = 0;         // effective priority "hoch", overdue or due today
  std::vector<KategorieZahl> kategorien;  // in the order of their first entry in the list
};

Ergebnis<Zaehler> zaehler(db::Verbindung& verbindung, kh_core::Datum heute);

// JSON forms, keys in declared order.
kh_core::json::Wert als_json(const KategorieZahl& k);
kh_core::json::Wert als_json(const Zaehler& z);

}  // namespace kh_server::store
