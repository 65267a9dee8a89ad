// The entry of the window module: the functions of fenster.h as one table.
#include "fenster/modul.h"

#include "fenster/fenster.h"

extern "C" __attribute__((visibility("default"))) const kh_app::FensterModul*
merivo_fenster_modul() {
  static const kh_app::FensterModul modul{kh_app::anzeige_oeffnen, kh_app::mit_fenster,
                                          kh_app::vor_neustart};
  return &modul;
}
