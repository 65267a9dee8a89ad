// The sync triggers of the schema: stamps, uids from names, tombstones, and their silence while
// foreign rows are applied.
#include <gtest/gtest.h>

#include <regex>

#include "sync/meta.h"
#include "test_hilfe.h"

namespace {

// Rows go in by plain SQL, so only the schema's triggers fill in uid and sync_stand; entries and
// completions get 'x' in date columns these tests never read.
class TriggerTest : public kh_test::DatenbankTest {
 protected:
  std::string geraet() { return *kh_server::sync::meta(db, "geraet").wert(); }
  // A stamp is 17 digits, the UTC date (8), time (6) and milliseconds (3), then a dash and this
  // database's device id.
  bool ist_stempel(const std::string& s) {
    return std::regex_match(s, std::regex("[0-9]{17}-" + geraet()));
  }
  // Inserts an entry under the given uid and optional parent and returns its row id, which the
  // tests use as a parent or completion target.
  int64_t eintrag(const std::string& uid, std::optional<int64_t> eltern = std::nullopt) {
    auto a = db.anweisung(
        "INSERT INTO eintraege(uid, eltern_id, titel, erstellt, geaendert) VALUES(?1, ?2, 'T', 'x', 'x')");
    EXPECT_TRUE(a.ok());
    EXPECT_TRUE(a->binden_alle(uid, eltern).ausfuehren().ok());
    return db.letzte_id();
  }
  // Adds one completion for the entry; its uid and stamp are left to the triggers.
  void erledigung(int64_t eintrag_id) {
    auto a = db.anweisung("INSERT INTO erledigungen(eintrag_id, datum, erstellt) VALUES(?1, '2027-03-15', 'x')");
    EXPECT_TRUE(a.ok());
    EXPECT_TRUE(a->binden(1, eintrag_id).ausfuehren().ok());
  }
};

// Named rows get a uid from a table prefix and the lowered name; rows with no name to use get 32
// random hex digits.
TEST_F(TriggerTest, NeueZeilenBekommenStempelUndUid) {
  sql("INSERT INTO personen(name, erstellt) VALUES('Anna', 'x')");
  EXPECT_EQ(wert("SELECT uid FROM personen WHERE name = 'Anna'"), "person:anna");
  EXPECT_TRUE(ist_stempel(wert("SELECT sync_stand FROM personen WHERE name = 'Anna'")));
  // Stamps are UTC to the millisecond: the first 8 digits are today's UTC date.
  EXPECT_EQ(wert("SELECT substr(sync_stand, 1, 8) = strftime('%Y%m%d', 'now') FROM personen"), "1");

  // 'ANNA' lowers to 'anna', whose uid Anna already holds, so the trigger falls back to a random
  // 32-digit hex uid instead of a duplicate.
  sql("INSERT INTO personen(name, erstellt) VALUES('ANNA', 'x')");
  EXPECT_TRUE(std::regex_match(wert("SELECT uid FROM personen WHERE name = 'ANNA'"),
                               std::regex("[0-9a-f]{32}")));
  sql("INSERT INTO personen(name, erstellt) VALUES('Berta', 'x')");
  EXPECT_EQ(wert("SELECT uid FROM personen WHERE name = 'Berta'"), "person:berta");
  // lower() of SQLite changes ASCII letters only.
  sql("INSERT INTO kategorien(name) VALUES('Ärger')");
  EXPECT_EQ(wert("SELECT uid FROM kategorien WHERE name = 'Ärger'"), "kat:Ärger");
  sql("INSERT INTO vorlagen(name, erstellt) VALUES('Reise', 'x')");
  EXPECT_EQ(wert("SELECT uid FROM vorlagen WHERE name = 'Reise'"), "vorlage:reise");
  // A given uid is kept.
  sql("INSERT INTO personen(name, erstellt, uid) VALUES('Carl', 'x', 'person:fremd')");
  EXPECT_EQ(wert("SELECT uid FROM personen WHERE name = 'Carl'"), "person:fremd");

  // Entries keep the uid they are given; completions, given none, get a random hex one.
  int64_t id = eintrag("e-1");
  EXPECT_EQ(wert("SELECT uid FROM eintraege WHERE id = " + std::to_string(id)), "e-1");
  EXPECT_TRUE(ist_stempel(wert("SELECT sync_stand FROM eintraege")));
  erledigung(id);
  EXPECT_TRUE(std::regex_match(wert("SELECT uid FROM erledigungen"), std::regex("[0-9a-f]{32}")));
  EXPECT_TRUE(ist_stempel(wert("SELECT sync_stand FROM erledigungen")));
}

// The shipped categories start at stamp '0'; only the row the UPDATE touched gets a fresh stamp.
TEST_F(TriggerTest, AenderungErneuertDenStempel) {
  sql("UPDATE kategorien SET farbe = 'rot' WHERE name = 'Haus'");
  EXPECT_EQ(wert("SELECT sync_stand FROM kategorien WHERE name = 'Garten'"), "0");
  EXPECT_TRUE(ist_stempel(wert("SELECT sync_stand FROM kategorien WHERE name = 'Haus'")));
}

// Adding a point to one template or deleting one from another restamps just the template it
// belongs to.
TEST_F(TriggerTest, PunkteStempelnIhreVorlage) {
  sql("INSERT INTO vorlage_punkte(vorlage_id, pos, titel) VALUES((SELECT id FROM vorlagen WHERE name = 'Umzug'), 99, 'Neu')");
  EXPECT_TRUE(ist_stempel(wert("SELECT sync_stand FROM vorlagen WHERE name = 'Umzug'")));
  EXPECT_EQ(wert("SELECT sync_stand FROM vorlagen WHERE name = 'Urlaubsreise'"), "0");
  sql("DELETE FROM vorlage_punkte WHERE vorlage_id = (SELECT id FROM vorlagen WHERE name = 'Urlaubsreise') AND pos = 0");
  EXPECT_TRUE(ist_stempel(wert("SELECT sync_stand FROM vorlagen WHERE name = 'Urlaubsreise'")));
  // Points carry no uid: no tombstone of their own.
  EXPECT_EQ(wert("SELECT count(*) FROM sync_geloescht"), "0");
}

// The children and all three completions go by cascade, yet each deleted row with a uid leaves its
// own tombstone.
TEST_F(TriggerTest, LoeschenHinterlaesstGrabsteineAuchFuerKaskaden) {
  int64_t oben = eintrag("oben");
  int64_t u1 = eintrag("u1", oben);
  int64_t u2 = eintrag("u2", oben);
  erledigung(oben);
  erledigung(u1);
  erledigung(u2);
  sql("DELETE FROM eintraege WHERE id = " + std::to_string(oben));
  EXPECT_EQ(wert("SELECT count(*) FROM eintraege"), "0");
  EXPECT_EQ(wert("SELECT count(*) FROM erledigungen"), "0");
  EXPECT_EQ(wert("SELECT count(*) FROM sync_geloescht WHERE tabelle = 'eintraege' AND uid IN ('oben', 'u1', 'u2')"), "3");
  EXPECT_EQ(wert("SELECT count(*) FROM sync_geloescht WHERE tabelle = 'erledigungen'"), "3");
  // NOT GLOB counts tombstones whose stand is not digits followed by this device's id; there must
  // be none.
  EXPECT_EQ(wert("SELECT count(*) FROM sync_geloescht WHERE stand NOT GLOB '[0-9]*-" + geraet() + "'"), "0");

  // A template's points go with it; the template leaves one tombstone.
  sql("DELETE FROM vorlagen WHERE name = 'Umzug'");
  EXPECT_EQ(wert("SELECT tabelle FROM sync_geloescht WHERE uid = 'vorlage:umzug'"), "vorlagen");
  EXPECT_EQ(wert("SELECT count(*) FROM vorlage_punkte"), std::to_string(48 - 11));
}

// With sync_meta's 'anwenden' at '1' the triggers stay quiet: no uid, no new stamp, no tombstone.
TEST_F(TriggerTest, SchweigenWaehrendFremdeZeilenAngewendetWerden) {
  sql("UPDATE sync_meta SET wert = '1' WHERE schluessel = 'anwenden'");
  sql("INSERT INTO personen(name, erstellt) VALUES('Dora', 'x')");
  EXPECT_EQ(wert("SELECT ifnull(uid, 'NULL') || '|' || sync_stand FROM personen WHERE name = 'Dora'"), "NULL|0");
  sql("UPDATE kategorien SET farbe = 'blau' WHERE name = 'Haus'");
  EXPECT_EQ(wert("SELECT sync_stand FROM kategorien WHERE name = 'Haus'"), "0");
  sql("DELETE FROM kategorien WHERE name = 'Garten'");
  sql("UPDATE sync_meta SET wert = '0' WHERE schluessel = 'anwenden'");
  // Dora has no uid, so her deletion leaves no tombstone even now.
  sql("DELETE FROM personen WHERE name = 'Dora'");
  // Zero also shows that Garten's deletion while silenced left no tombstone.
  EXPECT_EQ(wert("SELECT count(*) FROM sync_geloescht"), "0");
}

// Deleting a referenced person or category sets the entry's link to NULL, and a completion for a
// nonexistent entry is refused, so foreign keys are enforced on this connection.
TEST_F(TriggerTest, FremdschluesselSindAn) {
  sql("INSERT INTO personen(name, erstellt) VALUES('Eva', 'x')");
  int64_t id = eintrag("mit-person");
  sql("UPDATE eintraege SET person_id = (SELECT id FROM personen WHERE name = 'Eva'), kategorie_id = 1 WHERE id = " + std::to_string(id));
  sql("DELETE FROM personen WHERE name = 'Eva'");
  sql("DELETE FROM kategorien WHERE id = 1");
  EXPECT_EQ(wert("SELECT ifnull(person_id, 'NULL') || ifnull(kategorie_id, 'NULL') FROM eintraege"), "NULLNULL");
  auto r = db.ausfuehren("INSERT INTO erledigungen(eintrag_id, datum, erstellt) VALUES(999, 'x', 'x')");
  EXPECT_FALSE(r.ok());
}

}  // namespace
