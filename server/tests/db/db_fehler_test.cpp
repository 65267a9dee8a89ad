// Telling a clash of names apart from other constraint failures: only SQLite's extended code
// for a UNIQUE constraint (2067) counts, a clash of row ids (primary key) does not.
#include <gtest/gtest.h>

#include <string>

#include "test_hilfe.h"

namespace {

class DbFehlerTest : public kh_test::DatenbankTest {};

TEST_F(DbFehlerTest, NurEineVerletzteEindeutigkeitIstEinNamenskonflikt) {
  struct Fall {
    const char* name;
    const char* sql;
    int code;
    bool eindeutig;
  };
  const Fall faelle[] = {
      {"gleicher Name", "INSERT INTO kategorien(name) VALUES('Haus')", 2067, true},
      {"gleiche Zeilennummer", "INSERT INTO kategorien(id, name) VALUES(1, 'Neu')", 1555, false},
      {"NOT NULL", "INSERT INTO kategorien(name) VALUES(NULL)", 1299, false},
      {"CHECK", "UPDATE eintraege SET status = 'x'; INSERT INTO eintraege(uid, titel, erstellt, "
                "geaendert, status) VALUES('u', 't', 'x', 'x', 'weg')", 275, false},
  };
  for (const Fall& f : faelle) {
    auto r = db.ausfuehren(f.sql);
    ASSERT_FALSE(r.ok()) << f.name;
    EXPECT_EQ(r.fehler().code, f.code) << f.name;
    EXPECT_EQ(r.fehler().ist_eindeutig_verletzt(), f.eindeutig) << f.name;
  }
}

}  // namespace
