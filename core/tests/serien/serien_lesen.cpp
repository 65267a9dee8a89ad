// Reads calendar series through the import's calendar reader, one per input line:
// "<today>\t<DTSTART line>\t<RRULE value>". Writes one line per series: "laeuft <due date>" or
// "beendet". The checker beside it compares these with the dates python-dateutil gives.
#include <iostream>
#include <string>

#include "gemeinsam/datum.h"
#include "import/ics.h"

int main() {
  std::string zeile;
  while (std::getline(std::cin, zeile)) {
    const std::size_t a = zeile.find('\t'), b = zeile.find('\t', a + 1);
    const auto heute = kh_core::Datum::lesen(zeile.substr(0, a));
    if (a == std::string::npos || b == std::string::npos || !heute) {
      std::cout << "unlesbar\n";
      continue;
    }
    const std::string text = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:Serie\r\n" +
                             zeile.substr(a + 1, b - a - 1) + "\r\nRRULE:" + zeile.substr(b + 1) +
                             "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    const auto r = kh_core::import::ics_lesen(text, *heute);
    if (r.eintraege.size() != 1) {
      std::cout << "keine Zeile\n";
    } else if (const auto& e = r.eintraege[0]; e.wiederkehrend() && e.faellig) {
      std::cout << "laeuft " << e.faellig->text() << "\n";
    } else {
      std::cout << "beendet\n";
    }
  }
  return 0;
}
