// How the sync thread writes a run's status back: its own facts always, a field the sync route
// changed while the run went on never.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "laufzeit/abgleich.h"

namespace {

namespace sync = kh_server::sync;

sync::Zustand an() {
  sync::Zustand z;
  z.ein = true;
  z.aktiv = true;
  z.geraet = "abc";
  z.name = "Test";
  z.geraete = {sync::Geraet{"abc", "Test", "test", "0.1.0", "2027-03-15T10:00:00+01:00", true}};
  return z;
}

TEST(StatusZurueckschreiben, TheRunsFactsAlwaysTheRoutesChangesDuringTheRunStay) {
  struct Fall {
    const char* name;
    std::function<void(sync::Zustand&)> route;  // what the route changed while the run went on
  };
  const auto lauf = [](sync::Zustand& z) {
    z.letzter = "2027-03-15T10:05:00+01:00";
    z.fehler = "Abgleich mit Küche: kaputt";
    z.eingelesen = 3;
    z.ordner = "/sync";
    z.hinweis.reset();
    z.geraete.push_back(sync::Geraet{"def", "Küche", "test", "0.1.0", "2027-03-15T09:00:00+01:00", false});
  };
  const Fall faelle[] = {
      {"nothing changed", [](sync::Zustand&) {}},
      {"switched off",
       [](sync::Zustand& z) {
         z.ein = false;
         z.aktiv = false;
         z.hinweis = sync::TEXT_AUS;
       }},
      {"renamed",
       [](sync::Zustand& z) {
         z.name = "Büro";
         z.geraete[0].name = "Büro";
       }},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    const sync::Zustand vorher = an();
    sync::Zustand ergebnis = vorher;
    lauf(ergebnis);
    sync::Zustand jetzt = vorher;
    f.route(jetzt);
    // The run's result with the route's changes on top.
    sync::Zustand erwartet = ergebnis;
    f.route(erwartet);

    kh_server::status_zurueckschreiben(vorher, ergebnis, jetzt);
    EXPECT_EQ(sync::als_json(jetzt), sync::als_json(erwartet));
  }
}

}  // namespace
