/*
 * Reads one cell of the statement's current row as SQLite stores it, integer, real or text, into a
 * Zellwert; a BLOB, a NULL or an out-of-range index gives the default, a NULL value.
 */
#include "db/zellwert.h"

#include <sqlite3.h>

namespace kh_server::db {

Zellwert zellwert(const Anweisung& zeile, int index) {
  sqlite3_stmt* st = zeile.roh();
  if (index < 0 || index >= zeile.spalten_zahl()) return {};
  switch (sqlite3_column_type(st, index)) {
    case SQLITE_INTEGER: return {Speicherart::Ganz, sqlite3_column_int64(st, index), 0, {}};
    case SQLITE_FLOAT: return {Speicherart::Real, 0, sqlite3_column_double(st, index), {}};
    case SQLITE_TEXT: {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, index));
      // The length comes from sqlite3_column_bytes, read after the text pointer, so a text holding
      // zero bytes is kept whole.
      return {Speicherart::Text, 0, 0, std::string_view(t, static_cast<size_t>(sqlite3_column_bytes(st, index)))};
    }
    default: return {};
  }
}

}  // namespace kh_server::db
