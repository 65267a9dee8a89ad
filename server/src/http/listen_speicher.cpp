#include "http/listen_speicher.h"

#include <algorithm>
#include <utility>

namespace kh_server {

namespace {

bool gleich(const store::Filter& a, const store::Filter& b) {
  return a.ansicht == b.ansicht && a.suche == b.suche && a.kategorie == b.kategorie &&
         a.person == b.person && a.hoch == b.hoch;
}

// The same connection object, not just one at the same address: a kept weak handle of a closed
// connection never matches again.
bool dieselbe(const std::weak_ptr<Gesperrt<db::Verbindung>>& kept,
              const std::shared_ptr<Gesperrt<db::Verbindung>>& verbindung) {
  return !kept.owner_before(verbindung) && !verbindung.owner_before(kept) && !kept.expired();
}

}  // namespace

ListenSpeicher::Text ListenSpeicher::suchen(
    const std::shared_ptr<Gesperrt<db::Verbindung>>& verbindung, const store::Filter& filter,
    kh_core::Datum heute, const Datenstand& stand) {
  return plaetze_.gesperrt([&](const std::vector<Platz>& plaetze) -> Text {
    for (const Platz& p : plaetze)
      if (dieselbe(p.verbindung, verbindung) && p.heute == heute && p.stand == stand &&
          gleich(p.filter, filter))
        return p.text;
    return nullptr;
  });
}

void ListenSpeicher::ablegen(const std::shared_ptr<Gesperrt<db::Verbindung>>& verbindung,
                             const store::Filter& filter, kh_core::Datum heute,
                             const Datenstand& stand, Text text) {
  plaetze_.gesperrt([&](std::vector<Platz>& plaetze) {
    // Answers of closed connections and older states of the same list are of no use any more.
    std::erase_if(plaetze, [&](const Platz& p) {
      return p.verbindung.expired() || (dieselbe(p.verbindung, verbindung) && gleich(p.filter, filter));
    });
    if (plaetze.size() >= PLAETZE) plaetze.erase(plaetze.begin());
    plaetze.push_back(Platz{verbindung, filter, heute, stand, std::move(text)});
  });
}

void ListenSpeicher::leeren() {
  // The texts are let go after the lock is given back.
  std::vector<Platz> weg = plaetze_.gesperrt([](std::vector<Platz>& plaetze) { return std::exchange(plaetze, {}); });
}

std::size_t ListenSpeicher::anzahl() {
  return plaetze_.gesperrt([](const std::vector<Platz>& plaetze) { return plaetze.size(); });
}

ListenSpeicher& ListenSpeicher::prozess() {
  // Never destroyed: sessions may still use it while the process ends.
  static ListenSpeicher* speicher = new ListenSpeicher;
  return *speicher;
}

}  // namespace kh_server
