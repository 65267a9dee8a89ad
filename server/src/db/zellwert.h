// A column of the current row read as it is stored, whatever its storage class: for readers that
// copy rows as they are (the sync snapshot) rather than read a column of a known type (those use
// Anweisung::spalte, which refuses any other storage class).
//
// Plain value; a text is a view into the statement's row, valid until the statement steps,
// resets or ends.
#pragma once

#include <cstdint>
#include <string_view>

#include "db/verbindung.h"

namespace kh_server::db {

enum class Speicherart { Null, Ganz, Real, Text };

struct Zellwert {
  Speicherart art = Speicherart::Null;
  int64_t ganz = 0;
  double real = 0;
  std::string_view text;
};

// Column `index` of the row the statement stands on. A BLOB (this program stores none) and an
// index outside the row read as NULL.
Zellwert zellwert(const Anweisung& zeile, int index);

}  // namespace kh_server::db
