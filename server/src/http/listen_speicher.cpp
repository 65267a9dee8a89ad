#include "http/listen_speicher.h"

#include <algorithm>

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
  std::lock_guard sperre(mutex_);
  for (const Platz& p : plaetze_)
    if (dieselbe(p.verbindung, verbindung) && p.heute == heute && p.stand == stand &&
        gleich(p.filter, filter))
      return p.text;
  return nullptr;
}

void ListenSpeicher::ablegen(const std::shared_ptr<Gesperrt<db::Verbindung>>& verbindung,
                             const store::Filter& filter, kh_core::Datum heute,
                             const Datenstand& stand, Text text) {
  std::lock_guard sperre(mutex_);
  // Answers of closed connections and older states of the same list are of no use any more.
  std::erase_if(plaetze_, [&](const Platz& p) {
    return p.verbindung.expired() || (dieselbe(p.verbindung, verbindung) && gleich(p.filter, filter));
  });
  if (plaetze_.size() >= PLAETZE) plaetze_.erase(plaetze_.begin());
  plaetze_.push_back(Platz{verbindung, filter, heute, stand, std::move(text)});
}

void ListenSpeicher::leeren() {
  std::vector<Platz> weg;
  {
    std::lock_guard sperre(mutex_);
    weg.swap(plaetze_);
  }
}

ListenSpeicher& ListenSpeicher::prozess() {
  // Never destroyed: sessions may still use it while the process ends.
  static ListenSpeicher* speicher = new ListenSpeicher;
  return *speicher;
}

}  // namespace kh_server
