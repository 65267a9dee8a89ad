// The database file: migration of new and older files, backup, takeover, refusal of a newer
// schema, and the thin SQLite layer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <latch>
#include <thread>
#include <fstream>
#include <regex>

#include "db/dateisperre.h"
#include "db/db.h"
#include "sync/meta.h"
#include "test_hilfe.h"

namespace {

using kh_server::db::Fehler;
using kh_server::db::Verbindung;
namespace fs = std::filesystem;

// Opens with Verbindung::roh_oeffnen and throws std::runtime_error with the error chain on
// failure. A throw is used because ASSERT cannot return a value from a non-void helper. The tests
// use it to prepare or inspect a file as it stands, while db::oeffnen migrates it, as
// NeueresSchemaWirdAbgelehntUndNichtVeraendert shows.
Verbindung roh(const fs::path& pfad) {
  auto v = Verbindung::roh_oeffnen(pfad);
  if (!v) throw std::runtime_error(v.fehler().kette());
  return std::move(v).wert();
}

// ASSERT_TRUE here returns only from this helper, so the calling test keeps running after a failed
// statement; the failure is still recorded with the chain.
void ausfuehren(Verbindung& v, const std::string& sql) {
  auto r = v.ausfuehren(sql);
  ASSERT_TRUE(r.ok()) << r.fehler().kette();
}

// All rows of a query, each row's columns joined by '|' (NULL as "NULL").
std::vector<std::string> zeilen(Verbindung& v, const std::string& sql) {
  // Statement errors are recorded with ADD_FAILURE rather than ASSERT, so callers still get a
  // vector: empty, or the rows read before a failing step.
  std::vector<std::string> aus;
  auto a = v.anweisung(sql);
  if (!a) {
    ADD_FAILURE() << a.fehler().kette();
    return aus;
  }
  // schritt yields an error, false once no row is left, or true with a current row; the loop ends
  // only on false or an error.
  for (;;) {
    auto s = a->schritt();
    if (!s) {
      ADD_FAILURE() << s.fehler().kette();
      return aus;
    }
    if (!s.wert()) break;
    std::string z;
    // Each typed getter refuses other storage classes with Art::Typ (see
    // SpaltenLesenUnterscheidenNullTypUndBereich), so the cell is tried as text, then integer,
    // then real. Example: 1.5 fails the first two and becomes std::to_string(1.5), "1.500000".
    for (int i = 0; i < a->spalten_zahl(); ++i) {
      if (i) z += "|";
      if (a->ist_null(i)) {
        z += "NULL";
      } else if (auto t = a->spalte<std::string>(i)) {
        z += t.wert();
      } else if (auto n = a->spalte<int64_t>(i)) {
        z += std::to_string(n.wert());
      } else {
        z += std::to_string(a->spalte<double>(i).wert());
      }
    }
    aus.push_back(z);
  }
  return aus;
}

// An empty result yields the marker "<keine Zeile>" instead of calling front() on an empty vector,
// so a missing row shows up as a readable mismatch.
std::string eins(Verbindung& v, const std::string& sql) {
  auto z = zeilen(v, sql);
  return z.empty() ? "<keine Zeile>" : z.front();
}

// Calls wert() without checking, so it is meant only for connections whose version can be read.
int64_t version(Verbindung& v) { return kh_server::db::schema_version(v).wert(); }

// The whole schema as text: every object's type, name and SQL, and every table's columns.
std::vector<std::string> schema(Verbindung& v) {
  // The sqlite_master rows include the stored CREATE text, so two files compare equal only if that
  // text matches too, not just the structure. Sorting by type and name makes the list independent
  // of creation order.
  auto aus = zeilen(v, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
  // Per table, each column's position, type, NOT NULL flag, default and key flag, and each foreign
  // key with its actions, are appended with the table name in front. A difference in any of them
  // shows up as a differing line.
  for (const auto& t : zeilen(v, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    for (auto& s : zeilen(v, "SELECT cid, name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + t + "')"))
      aus.push_back(t + ": " + s);
    for (auto& s : zeilen(v, "SELECT id, seq, \"table\", \"from\", \"to\", on_update, on_delete FROM pragma_foreign_key_list('" + t + "')"))
      aus.push_back(t + " fk: " + s);
  }
  return aus;
}

std::vector<std::string> spalten(Verbindung& v, const std::string& tabelle) {
  return zeilen(v, "SELECT name FROM pragma_table_info('" + tabelle + "')");
}

// A file at schema `ziel`, built with the migration scripts themselves.
void alte_datei(const fs::path& pfad, int64_t ziel) {
  // The file is brought to `ziel` by the same migration scripts that migrate real files, stopping
  // there. The tests below build their older files with it, including schema 0 (a file with no
  // migration applied).
  auto v = roh(pfad);
  auto r = kh_server::db::migrieren_bis(v, ziel);
  ASSERT_TRUE(r.ok()) << r.fehler().kette();
  ASSERT_EQ(version(v), ziel);
}

unsigned modus(const fs::path& p) {
  struct stat st;
  // A failed stat is recorded with the path. The mask keeps only the permission bits, e.g. a
  // private regular file's 0100600 gives 0600.
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Tests under this fixture use the fixture's db, db_pfad, sql and wert, opened for each test.
class DbTest : public kh_test::DatenbankTest {};

// ---- a new file ----

TEST_F(DbTest, NeueDateiHatDieSpaltenInEndgueltigerReihenfolge) {
  using V = std::vector<std::string>;
  // The fixture's database is fully migrated to schema 8.
  EXPECT_EQ(version(db), 8);
  // Vectors compare position by position, so this fixes the exact column order of a new file.
  // JedeAeltereVersionErgibtDasselbeSchemaWieEineNeueDatei requires migrated files to reach the
  // same order.
  EXPECT_EQ(spalten(db, "eintraege"),
            (V{"id", "uid", "eltern_id", "titel", "beschreibung", "stand", "naechster_schritt",
               "kategorie_id", "person_id", "prioritaet", "faellig", "zurueckgestellt_bis", "link",
               "quelle", "iv_anzahl", "iv_einheit", "iv_berechnung", "iv_anker", "iv_pause_von",
               "iv_pause_bis", "iv_pausiert", "status", "status_vorher", "erledigt_am",
               "geloescht_am", "erstellt", "geaendert", "mess_name", "mess_einheit",
               "abstand_anzahl", "abstand_einheit", "bestellung", "sync_stand"}));
  EXPECT_EQ(spalten(db, "erledigungen"),
            (V{"id", "eintrag_id", "datum", "faellig_war", "naechster", "person_id", "notiz",
               "rueckgaengig", "erstellt", "wert", "uid", "sync_stand"}));
  EXPECT_EQ(spalten(db, "kategorien"), (V{"id", "name", "farbe", "eskalation_tage", "sortierung",
                                          "tageslimit", "uid", "sync_stand"}));
  EXPECT_EQ(spalten(db, "personen"),
            (V{"id", "name", "farbe", "archiviert", "erstellt", "uid", "sync_stand"}));
  EXPECT_EQ(spalten(db, "vorlagen"), (V{"id", "name", "beschreibung", "mitgeliefert", "erstellt",
                                        "uid", "sync_stand", "kategorie_id", "prioritaet"}));
  EXPECT_EQ(spalten(db, "vorlage_punkte"),
            (V{"id", "vorlage_id", "pos", "titel", "abstand_anzahl", "abstand_einheit"}));
  EXPECT_EQ(spalten(db, "sync_meta"), (V{"schluessel", "wert"}));
  EXPECT_EQ(spalten(db, "sync_geloescht"), (V{"uid", "tabelle", "stand"}));

  // Indexes SQLite creates on its own for UNIQUE and PRIMARY KEY constraints have NULL sql, so
  // only explicitly created indexes are listed.
  EXPECT_EQ(zeilen(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
            (V{"e_eltern", "e_pausiert", "e_status_faellig", "er_eintrag", "er_letzter_wert",
               "er_tag", "erledigungen_uid", "kategorien_uid", "personen_uid", "vorlagen_uid"}));
  // zeilen returns text, so the count is compared as the string "18".
  EXPECT_EQ(zeilen(db, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), V{"18"});
}

TEST_F(DbTest, NeueDateiHatKategorienVorlagenUndGeraet) {
  using V = std::vector<std::string>;
  // Every shipped category starts with sync_stand 0 and a "kat:" uid. All have an escalation in
  // days except Sonstiges, whose NULL prints as "NULL".
  EXPECT_EQ(zeilen(db, "SELECT name, ifnull(farbe, 'NULL'), ifnull(eskalation_tage, 'NULL'), sortierung, uid, sync_stand FROM kategorien ORDER BY id"),
            (V{"Haus|NULL|14|1|kat:haus|0", "Garten|NULL|14|2|kat:garten|0",
               "Technik|NULL|14|3|kat:technik|0", "Fahrzeuge|NULL|14|4|kat:fahrzeuge|0",
               "Finanzen|NULL|3|5|kat:finanzen|0", "Gesundheit|NULL|7|6|kat:gesundheit|0",
               "Sonstiges|NULL|NULL|7|kat:sonstiges|0"}));
  // The inner join with GROUP BY counts points per template. A template without points would drop
  // out of the list. The counts 13+11+6+6+6+6 add up to the 48 points used in
  // VergebenerVorlagennameUeberspringtDieMitgelieferteVorlage.
  EXPECT_EQ(zeilen(db, "SELECT v.name, v.beschreibung, v.mitgeliefert, v.erstellt, v.uid, v.sync_stand, v.prioritaet, count(p.id) FROM vorlagen v JOIN vorlage_punkte p ON p.vorlage_id = v.id GROUP BY v.id ORDER BY v.id"),
            (V{"Urlaubsreise|Termin = Abreise|1|2026-11-30|vorlage:urlaubsreise|0|normal|13",
               "Umzug|Termin = Umzugstag|1|2026-11-30|vorlage:umzug|0|normal|11",
               "Neues Auto|Termin = Übergabe|1|2026-11-30|vorlage:neues auto|0|normal|6",
               "Geburtstagsfeier|Termin = Feier|1|2026-11-30|vorlage:geburtstagsfeier|0|normal|6",
               "Garten winterfest|Termin = erster Frost (ungefähr)|1|2026-11-30|vorlage:garten winterfest|0|normal|6",
               "Garten Saisonstart|Termin = Saisonbeginn|1|2026-11-30|vorlage:garten saisonstart|0|normal|6"}));
  // pos counts from 0 in list order, and each offset is a signed number with a unit, e.g. -3
  // monate, 0 tage, 3 tage.
  EXPECT_EQ(zeilen(db, "SELECT pos, titel, abstand_anzahl, abstand_einheit FROM vorlage_punkte WHERE vorlage_id = (SELECT id FROM vorlagen WHERE name = 'Umzug') ORDER BY pos"),
            (V{"0|Mietvertrag kündigen|-3|monate", "1|Umzugsfirma oder Transporter buchen|-2|monate",
               "2|Urlaub für den Umzug eintragen|-2|monate", "3|Halteverbot beantragen|-3|wochen",
               "4|Kartons besorgen|-3|wochen", "5|Nachsendeauftrag einrichten|-2|wochen",
               "6|Strom, Gas und Internet ummelden|-2|wochen", "7|Zählerstände ablesen|0|tage",
               "8|Wohnsitz ummelden|3|tage",
               "9|Adresse bei Bank, Versicherungen und Arbeitgeber ändern|1|wochen",
               "10|Kaution zurückfordern|1|monate"}));
  // A new file carries a device id in sync_meta: exactly 12 lowercase hex characters. The
  // "anwenden" entry starts at "0".
  auto geraet = kh_server::sync::meta(db, "geraet");
  ASSERT_TRUE(geraet.ok());
  ASSERT_TRUE(geraet.wert().has_value());
  EXPECT_TRUE(std::regex_match(*geraet.wert(), std::regex("[0-9a-f]{12}"))) << *geraet.wert();
  EXPECT_EQ(kh_server::sync::meta(db, "anwenden").wert(), std::optional<std::string>("0"));
  // A new file needs no backup, since no older schema existed.
  EXPECT_FALSE(fs::exists(kh_server::db::sicherung_pfad(db_pfad)));
  // journal_mode and foreign_keys are read through the connection, so they show the settings the
  // open left on it: write-ahead logging, and foreign keys on.
  EXPECT_EQ(eins(db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(eins(db, "PRAGMA foreign_keys"), "1");
}

TEST(DbOeffnen, LegtFehlendeOrdnerNurFuerDenBenutzerAn) {
  kh_test::TempOrdner ordner;
  fs::path pfad = ordner / "a/b/merivo.db";
  // Both missing folders a and a/b are created on the way to the file.
  auto v = kh_server::db::oeffnen(pfad);
  ASSERT_TRUE(v.ok()) << v.fehler().kette();
  EXPECT_EQ(version(v.wert()), 8);
  // Created folders get 0700 and the file 0600, so only the owner can read them.
  EXPECT_EQ(modus(ordner / "a"), 0700u);
  EXPECT_EQ(modus(ordner / "a/b"), 0700u);
  EXPECT_EQ(modus(pfad), 0600u);
}

TEST(DbOeffnen, BeschaedigteDateiWirdMitKetteAbgelehnt) {
  kh_test::TempOrdner ordner;
  fs::path pfad = ordner / "merivo.db";
  // The file holds plain text, so SQLite refuses it when read.
  std::ofstream(pfad) << "das ist keine Datenbank, sondern nur Text, lang genug fuer einen Kopf";
  auto v = kh_server::db::oeffnen(pfad);
  ASSERT_FALSE(v.ok());
  // The chain must carry both the path and SQLite's own message, so a user can tell which file
  // failed and why.
  EXPECT_NE(v.fehler().kette().find(pfad.string()), std::string::npos) << v.fehler().kette();
  EXPECT_NE(v.fehler().kette().find("not a database"), std::string::npos) << v.fehler().kette();
}

// Two connections opening one file at the same moment, as two processes do at a first start: both
// open it (the switch to write-ahead logging and each migration step meet the other's), and
// each step ran once. New files and files of an older schema alike.
TEST(DbOeffnen, ZweiGleichzeitigOeffnendeVerbindungenKommenBeideZumZiel) {
  // Schema 0 covers a brand-new file and schema 3 a file that needs migration. Fifteen rounds each
  // make it more likely that the two opens really overlap.
  for (const int64_t alt : {int64_t{0}, int64_t{3}}) {
    for (int runde = 0; runde < 15; ++runde) {
      SCOPED_TRACE(testing::Message() << "schema " << alt << ", round " << runde);
      kh_test::TempOrdner ordner;
      const fs::path pfad = ordner / "merivo.db";
      if (alt > 0) alte_datei(pfad, alt);
      // The latch of 2 releases both threads only once both have arrived, so the opens start
      // together.
      std::latch start(2);
      // Each thread writes only its own slot, so no lock is needed; an empty string means the open
      // succeeded.
      std::string fehler[2];
      const auto oeffnen = [&](int i) {
        start.arrive_and_wait();
        auto v = kh_server::db::oeffnen(pfad);
        if (!v) fehler[i] = v.fehler().kette();
      };
      std::thread a(oeffnen, 0), b(oeffnen, 1);
      a.join();
      b.join();
      EXPECT_EQ(fehler[0], "");
      EXPECT_EQ(fehler[1], "");
      auto r = roh(pfad);
      // After both opens the file is at the current schema and holds exactly 6 templates, so the
      // seeding step was not applied twice.
      EXPECT_EQ(version(r), kh_server::db::SCHEMA_VERSION);
      EXPECT_EQ(eins(r, "SELECT count(*) FROM vorlagen"), "6");
    }
  }
}

// ---- older files ----

TEST(DbMigration, JedeAeltereVersionErgibtDasselbeSchemaWieEineNeueDatei) {
  kh_test::TempOrdner ordner;
  auto neu = kh_test::neue_datenbank(ordner / "neu.db");
  auto erwartet = schema(neu);
  // Covers every schema below 8, i.e. 0 to 7.
  for (int64_t v = 0; v < 8; ++v) {
    SCOPED_TRACE("von Version " + std::to_string(v));
    fs::path pfad = ordner / ("alt" + std::to_string(v) + ".db");
    alte_datei(pfad, v);
    auto migriert = kh_test::neue_datenbank(pfad);
    EXPECT_EQ(version(migriert), 8);
    EXPECT_EQ(schema(migriert), erwartet);
    // A backup appears only when migrating from schema 1 or higher; from 0 there is none.
    EXPECT_EQ(fs::exists(kh_server::db::sicherung_pfad(pfad)), v >= 1);
  }
}

TEST(DbMigration, SicherungVorDemMigrierenEinmalUndNieUeberschrieben) {
  kh_test::TempOrdner ordner;
  fs::path pfad = ordner / "merivo.db";
  // The file starts at schema 3 and gets one person, so the backup can be told apart from the
  // migrated file.
  alte_datei(pfad, 3);
  {
    auto v = roh(pfad);
    ausfuehren(v, "INSERT INTO personen(name, erstellt) VALUES('Anna', 'x')");
  }
  auto v = kh_test::neue_datenbank(pfad);
  // The backup sits next to the database, named after the target schema.
  fs::path sicherung = ordner / "merivo.vor-schema-8.db";
  ASSERT_TRUE(fs::exists(sicherung));
  EXPECT_EQ(modus(sicherung), 0600u);
  {
    auto s = roh(sicherung);
    EXPECT_EQ(version(s), 3);
    EXPECT_EQ(eins(s, "SELECT name FROM personen"), "Anna");
    // Five columns is personen at schema 3, against seven at schema 8, so the backup holds the
    // file as it was before migration.
    EXPECT_EQ(spalten(s, "personen").size(), 5u);
  }
  EXPECT_EQ(eins(v, "SELECT uid FROM vorlagen WHERE name = 'Urlaubsreise'"), "vorlage:urlaubsreise");
  // Nothing but the database, its WAL files and the backup remain: no temporary copies.
  for (const auto& e : fs::directory_iterator(ordner.pfad()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

  // A later open of another older file at the same path keeps the first backup.
  fs::remove(pfad);
  // The write-ahead log and shared memory files are removed together with the database, so the
  // file built next starts without the earlier file's log files beside it.
  fs::remove(ordner / "merivo.db-wal");
  fs::remove(ordner / "merivo.db-shm");
  // A schema-5 file at the same path also needs migration to 8. The backup name is the same, so
  // the earlier backup must survive.
  alte_datei(pfad, 5);
  auto v2 = kh_test::neue_datenbank(pfad);
  auto s = roh(sicherung);
  // The backup still holds schema 3: the second migration did not overwrite it.
  EXPECT_EQ(version(s), 3);
}

TEST(DbMigration, MisslungeneSicherungHinterlaesstKeineDateiUndWirdWiederholt) {
  kh_test::TempOrdner ordner;
  fs::path pfad = ordner / "merivo.db";
  fs::path heil = ordner / "heil.db";
  alte_datei(pfad, 3);
  {
    auto v = roh(pfad);
    // DELETE journal mode keeps every page in the main file, so the damage below hits the data the
    // backup has to copy.
    ausfuehren(v, "PRAGMA journal_mode = DELETE");
    ausfuehren(v, "CREATE TABLE fuell(x TEXT)");
    // 2000 rows of 500-character zero-padded numbers add roughly 1,000,000 bytes, so the middle of
    // the file lies far past the header page.
    ausfuehren(v, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                  "INSERT INTO fuell SELECT printf('%0500d', i) FROM n");
  }
  // An intact copy is kept to restore the file later.
  fs::copy_file(pfad, heil);
  // Break a page in the middle: the header (and its version) stays readable, the copy fails.
  {
    std::fstream f(pfad, std::ios::in | std::ios::out | std::ios::binary);
    auto groesse = fs::file_size(pfad);
    // The offset is half the file size rounded down to a multiple of 4096. Example: 1,100,000
    // bytes gives 550,000, then 134 whole blocks, then offset 548,864.
    f.seekp(static_cast<std::streamoff>(groesse / 2 / 4096 * 4096));
    std::string muell(4096, '\xA5');
    f.write(muell.data(), static_cast<std::streamsize>(muell.size()));
  }
  // The header and its schema version still read, so the open gets as far as the backup, which
  // then fails.
  auto v = kh_server::db::oeffnen(pfad);
  ASSERT_FALSE(v.ok());
  EXPECT_NE(v.fehler().kette().find("Sicherung"), std::string::npos) << v.fehler().kette();
  // Neither the backup nor a temporary file is left behind. A half-written backup would be kept
  // and never retried, since a present backup is not overwritten.
  EXPECT_FALSE(fs::exists(ordner / "merivo.vor-schema-8.db"));
  for (const auto& e : fs::directory_iterator(ordner.pfad()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

  // With the file mended the next open makes the backup after all.
  fs::copy_file(heil, pfad, fs::copy_options::overwrite_existing);
  // With the intact file back, this open makes the backup it could not make before.
  auto v2 = kh_server::db::oeffnen(pfad);
  ASSERT_TRUE(v2.ok()) << v2.fehler().kette();
  EXPECT_TRUE(fs::exists(ordner / "merivo.vor-schema-8.db"));
}

TEST(DbMigration, NeueresSchemaWirdAbgelehntUndNichtVeraendert) {
  kh_test::TempOrdner ordner;
  fs::path pfad = ordner / "merivo.db";
  {
    auto v = roh(pfad);
    // user_version 9 is one above the schema 8 that this code knows.
    ausfuehren(v, "CREATE TABLE zukunft(x TEXT); INSERT INTO zukunft VALUES('bleibt'); PRAGMA user_version = 9");
  }
  auto v = kh_server::db::oeffnen(pfad);
  ASSERT_FALSE(v.ok());
  // The refusal carries Art::Schema and a fixed message naming both schema numbers.
  EXPECT_EQ(v.fehler().art, Fehler::Art::Schema);
  EXPECT_EQ(v.fehler().kette(),
            "Die Datenbank stammt von einer neueren Version (Schema 9, diese Version kennt 8). "
            "Bitte die App aktualisieren.");
  // The file still has version 9, its single table and its row, and no backup was made, so a
  // refused file is left exactly as found.
  auto r = roh(pfad);
  EXPECT_EQ(version(r), 9);
  EXPECT_EQ(zeilen(r, "SELECT name FROM sqlite_master"), std::vector<std::string>{"zukunft"});
  EXPECT_EQ(eins(r, "SELECT x FROM zukunft"), "bleibt");
  EXPECT_FALSE(fs::exists(kh_server::db::sicherung_pfad(pfad)));
}

TEST(DbMigration, NegativeVersionBleibtUnveraendert) {
  kh_test::TempOrdner ordner;
  fs::path pfad = ordner / "merivo.db";
  {
    auto v = roh(pfad);
    // A negative user_version together with an unrelated table.
    ausfuehren(v, "CREATE TABLE fremd(x TEXT); PRAGMA user_version = -1");
  }
  auto v = kh_server::db::oeffnen(pfad);
  // The open succeeds, yet the version stays -1 and fremd stays the only object. No migration ran
  // and nothing was seeded.
  ASSERT_TRUE(v.ok()) << v.fehler().kette();
  EXPECT_EQ(version(v.wert()), -1);
  EXPECT_EQ(zeilen(v.wert(), "SELECT name FROM sqlite_master"), std::vector<std::string>{"fremd"});
}

TEST(DbMigration, FehlgeschlagenerSchrittBehaeltDenLetztenGutenStand) {
  kh_test::TempOrdner ordner;
  fs::path pfad = ordner / "merivo.db";
  alte_datei(pfad, 5);
  {
    // Step 6 adds eintraege.bestellung; a column of that name makes it fail.
    auto v = roh(pfad);
    // The column added here already exists when step 6 runs, so step 6 fails.
    ausfuehren(v, "ALTER TABLE eintraege ADD COLUMN bestellung TEXT");
  }
  auto v = kh_server::db::oeffnen(pfad);
  ASSERT_FALSE(v.ok());
  // The error chain names the step that failed.
  EXPECT_NE(v.fehler().kette().find("Migration auf Schema 6"), std::string::npos) << v.fehler().kette();
  auto r = roh(pfad);
  // The file keeps schema 5, the last step that completed, and no transaction is left open. The
  // backup exists, since it is made before the first step.
  EXPECT_EQ(version(r), 5);
  EXPECT_FALSE(r.in_transaktion());
  EXPECT_TRUE(fs::exists(kh_server::db::sicherung_pfad(pfad)));
}

TEST(DbMigration, VergebenerVorlagennameUeberspringtDieMitgelieferteVorlage) {
  kh_test::TempOrdner ordner;
  fs::path pfad = ordner / "merivo.db";
  alte_datei(pfad, 4);
  {
    auto v = roh(pfad);
    // The user's own template takes the name 'umzug' in lowercase, with one point added through
    // last_insert_rowid().
    ausfuehren(v, "INSERT INTO vorlagen(name, beschreibung, erstellt) VALUES('umzug', 'meine', 'x')");
    ausfuehren(v, "INSERT INTO vorlage_punkte(vorlage_id, pos, titel) VALUES(last_insert_rowid(), 0, 'Kisten')");
  }
  auto v = kh_test::neue_datenbank(pfad);
  // The row named 'umzug' matches name = 'Umzug', so the name comparison here ignores case. The
  // user's row is kept: mitgeliefert 0 and its own description. It still receives the uid
  // "vorlage:umzug".
  EXPECT_EQ(zeilen(v, "SELECT name, beschreibung, mitgeliefert, uid FROM vorlagen WHERE name = 'Umzug'"),
            std::vector<std::string>{"umzug|meine|0|vorlage:umzug"});
  EXPECT_EQ(zeilen(v, "SELECT p.titel FROM vorlage_punkte p JOIN vorlagen v ON v.id = p.vorlage_id WHERE v.name = 'Umzug'"),
            std::vector<std::string>{"Kisten"});
  EXPECT_EQ(eins(v, "SELECT count(*) FROM vorlagen WHERE mitgeliefert = 1"), "5");
  // All 48 shipped points minus the 11 of the skipped Umzug template, plus the user's single
  // point, gives 38.
  EXPECT_EQ(eins(v, "SELECT count(*) FROM vorlage_punkte"), std::to_string(48 - 11 + 1));
}

TEST(DbMigration, UidsGleicherNamenVorDemSyncSchritt) {
  kh_test::TempOrdner ordner;
  fs::path pfad = ordner / "merivo.db";
  alte_datei(pfad, 6);
  {
    auto v = roh(pfad);
    // 'Anna' and 'anna' differ only in case, so they test how the sync step handles a name clash.
    ausfuehren(v, "INSERT INTO personen(name, erstellt) VALUES('Anna', 'x'), ('anna', 'x'), ('Berta', 'x')");
    ausfuehren(v, "INSERT INTO eintraege(uid, titel, erstellt, geaendert) VALUES('e1', 'T', 'x', 'x')");
    ausfuehren(v, "INSERT INTO erledigungen(eintrag_id, datum, erstellt) VALUES(1, '2027-01-01', 'x')");
  }
  auto v = kh_test::neue_datenbank(pfad);
  auto z = zeilen(v, "SELECT uid, sync_stand FROM personen ORDER BY id");
  ASSERT_EQ(z.size(), 3u);
  // The first of the two clashing names gets the name-based uid. The second gets 32 hex
  // characters, and Berta gets her own name-based uid. Every migrated row gets sync_stand 1.
  EXPECT_EQ(z[0], "person:anna|1");
  EXPECT_TRUE(std::regex_match(z[1], std::regex("[0-9a-f]{32}\\|1"))) << z[1];
  EXPECT_EQ(z[2], "person:berta|1");
  EXPECT_EQ(eins(v, "SELECT sync_stand FROM eintraege"), "1");
  EXPECT_TRUE(std::regex_match(eins(v, "SELECT uid || '|' || sync_stand FROM erledigungen"),
                               std::regex("[0-9a-f]{32}\\|1")));
  // Step 5 ran before: the shipped templates get their uids from the sync step.
  EXPECT_EQ(eins(v, "SELECT uid || '|' || sync_stand FROM vorlagen WHERE name = 'Umzug'"), "vorlage:umzug|1");
}

// ---- takeover of the earlier product's file ----

TEST(DbUebernahme, KopiertEinmalUndLaesstDasAlteStehen) {
  kh_test::TempOrdner ordner;
  // An old file in a predecessor folder, and a new path whose folder does not exist yet.
  fs::path alt = ordner / "Kelmarheft/kelmarheft.db";
  fs::path neu = ordner / "Merivo/merivo.db";
  fs::create_directories(alt.parent_path());
  alte_datei(alt, 4);
  {
    auto v = roh(alt);
    ausfuehren(v, "INSERT INTO personen(name, erstellt) VALUES('Alt', 'x')");
  }
  // alte_uebernehmen returns true when it copied the old file.
  auto r = kh_server::db::alte_uebernehmen(alt, neu);
  ASSERT_TRUE(r.ok()) << r.fehler().kette();
  EXPECT_TRUE(r.wert());
  // The copy and its new folder get owner-only modes, like a newly created database.
  EXPECT_EQ(modus(neu), 0600u);
  EXPECT_EQ(modus(neu.parent_path()), 0700u);
  {
    auto v = roh(neu);
    // The copy keeps schema 4: the takeover copies and does not migrate.
    EXPECT_EQ(version(v), 4);
    EXPECT_EQ(eins(v, "SELECT name FROM personen"), "Alt");
  }
  // Now the new file exists: nothing more happens, even when the old one changes.
  {
    auto v = roh(alt);
    ausfuehren(v, "INSERT INTO personen(name, erstellt) VALUES('Spaeter', 'x')");
  }
  // The new file now exists, so this second call returns false and copies nothing. The person
  // added to the old file meanwhile appears only there.
  auto r2 = kh_server::db::alte_uebernehmen(alt, neu);
  ASSERT_TRUE(r2.ok());
  EXPECT_FALSE(r2.wert());
  auto v = roh(neu);
  EXPECT_EQ(eins(v, "SELECT count(*) FROM personen"), "1");
  auto va = roh(alt);
  EXPECT_EQ(eins(va, "SELECT count(*) FROM personen"), "2");
}

TEST(DbUebernahme, OhneAlteDateiGeschiehtNichts) {
  kh_test::TempOrdner ordner;
  // With no old file the result is ok and false, and not even the new folder is created.
  auto r = kh_server::db::alte_uebernehmen(ordner / "fehlt.db", ordner / "neu/merivo.db");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.wert());
  EXPECT_FALSE(fs::exists(ordner / "neu"));
}

TEST(DbUebernahme, MisslungeneKopieHinterlaesstKeineDatei) {
  kh_test::TempOrdner ordner;
  fs::path alt = ordner / "kelmarheft.db";
  fs::path neu = ordner / "Merivo/merivo.db";
  // 8192 bytes of text are not a database, so the copy fails.
  std::ofstream(alt) << std::string(8192, 'x');
  auto r = kh_server::db::alte_uebernehmen(alt, neu);
  ASSERT_FALSE(r.ok());
  // Nothing remains at the new path. The folder was created, but is left empty.
  EXPECT_FALSE(fs::exists(neu));
  EXPECT_TRUE(fs::is_empty(neu.parent_path()));
}

// Sets or unsets an environment variable for one scope and restores the previous state on
// destruction. name_ is kept as a pointer, so the name must outlive the object, as string literals
// do.
class Umgebung {
 public:
  Umgebung(const char* name, const char* wert) : name_(name) {
    // alt_ holds the earlier value, or stays empty when the variable was unset; the destructor
    // then unsets it again.
    if (const char* alt = std::getenv(name)) alt_ = alt;
    // A null wert unsets the variable for the scope.
    if (wert)
      ::setenv(name, wert, 1);
    else
      ::unsetenv(name);
  }
  ~Umgebung() {
    if (alt_)
      ::setenv(name_, alt_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> alt_;
};

TEST(DbStandardPfad, UnterHome) {
  Umgebung home("HOME", "/home/jemand");
  // Both the default path and the predecessor path are built under HOME.
  EXPECT_EQ(kh_server::db::standard_pfad(), fs::path("/home/jemand/Library/Application Support/Merivo/merivo.db"));
  EXPECT_EQ(kh_server::db::vorgaenger_pfad(),
            fs::path("/home/jemand/Library/Application Support/Kelmarheft/kelmarheft.db"));
}

TEST(DbStandardPfad, OhneHomeRelativZumArbeitsordner) {
  Umgebung home("HOME", nullptr);
  // Without HOME, both paths fall back to relative ones under ".".
  EXPECT_EQ(kh_server::db::standard_pfad(), fs::path("./Library/Application Support/Merivo/merivo.db"));
  EXPECT_EQ(kh_server::db::vorgaenger_pfad(), fs::path("./Library/Application Support/Kelmarheft/kelmarheft.db"));
}

// The open of the default path takes the old file over, then backs the copy up and migrates it.
TEST(DbUebernahme, OeffnenUebernimmtUndMigriert) {
  kh_test::TempOrdner ordner;
  const fs::path alt = ordner / "Kelmarheft/kelmarheft.db", neu = ordner / "Merivo/merivo.db";
  fs::create_directories(alt.parent_path());
  // A schema-7 file holding one person sits at the predecessor path.
  alte_datei(alt, 7);
  {
    auto v = roh(alt);
    ausfuehren(v, "INSERT INTO personen(name, erstellt) VALUES('Alt', 'x')");
  }
  // The two-path oeffnen takes the old file over to the new path, then migrates the copy to 8. The
  // backup lands beside the new file, not the old one.
  auto v = kh_server::db::oeffnen(neu, alt);
  ASSERT_TRUE(v.ok()) << v.fehler().kette();
  EXPECT_EQ(version(v.wert()), 8);
  EXPECT_EQ(eins(v.wert(), "SELECT name FROM personen"), "Alt");
  EXPECT_TRUE(fs::exists(ordner / "Merivo/merivo.vor-schema-8.db"));
  // The lock file beside the new file is gone after the open.
  EXPECT_FALSE(fs::exists(ordner / "Merivo/merivo.db.sperre"));
}

// A failed takeover fails the open, naming both files, and creates nothing at the new path: the
// next open tries again, and succeeds once the old file is readable.
TEST(DbUebernahme, FehlschlagBeendetDasOeffnenUndWirdWiederholt) {
  kh_test::TempOrdner ordner;
  const fs::path alt = ordner / "Kelmarheft/kelmarheft.db", neu = ordner / "Merivo/merivo.db";
  fs::create_directories(alt.parent_path());
  // The old file cannot be read as a database, so each takeover attempt fails.
  std::ofstream(alt) << std::string(8192, 'x');
  // Two tries show that a failure leaves no file to block the next attempt, and each try gives the
  // same message.
  for (int versuch = 0; versuch < 2; ++versuch) {
    auto v = kh_server::db::oeffnen(neu, alt);
    ASSERT_FALSE(v.ok());
    // The message names the old path, the target path and SQLite's reason.
    EXPECT_EQ(v.fehler().kette(), "Alte Datenbank " + alt.string() + " konnte nicht übernommen werden: Kopie nach " +
                                      neu.string() + ": file is not a database");
    EXPECT_TRUE(fs::is_empty(neu.parent_path()));
  }
  fs::remove(alt);
  // The broken old file is replaced with a readable schema-8 file, and the next open succeeds.
  alte_datei(alt, 8);
  auto v = kh_server::db::oeffnen(neu, alt);
  ASSERT_TRUE(v.ok()) << v.fehler().kette();
  EXPECT_EQ(version(v.wert()), 8);
}

// Another connection holding the old file's lock for a moment (as the first reader after a crash
// does while it recovers the log) makes the takeover wait, not fail.
TEST(DbUebernahme, WartetAufDieSperreDerAltenDatei) {
  kh_test::TempOrdner ordner;
  const fs::path alt = ordner / "kelmarheft.db", neu = ordner / "Merivo/merivo.db";
  alte_datei(alt, 8);
  std::optional<Verbindung> halter = roh(alt);
  // In EXCLUSIVE locking mode the connection keeps its lock after the COMMIT below, until the
  // connection is closed.
  ausfuehren(*halter, "PRAGMA locking_mode = EXCLUSIVE");
  ausfuehren(*halter, "BEGIN EXCLUSIVE; INSERT INTO personen(name, erstellt) VALUES('Zuletzt', 'x'); COMMIT");
  // The thread drops the connection after 300 ms by resetting the optional, which releases the
  // lock while alte_uebernehmen is waiting.
  std::thread loslassen([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    halter.reset();
  });
  auto r = kh_server::db::alte_uebernehmen(alt, neu);
  loslassen.join();
  ASSERT_TRUE(r.ok()) << r.fehler().kette();
  EXPECT_TRUE(r.wert());
  auto v = roh(neu);
  // The copy holds the row written under the lock.
  EXPECT_EQ(eins(v, "SELECT name FROM personen"), "Zuletzt");
}

// Two takeovers at once copy once: the second waits for the first's lock, then finds the new
// file and keeps it.
TEST(DbUebernahme, ZweiZugleichKopierenEinmal) {
  kh_test::TempOrdner ordner;
  const fs::path alt = ordner / "kelmarheft.db", neu = ordner / "Merivo/merivo.db";
  alte_datei(alt, 8);
  fs::create_directories(neu.parent_path());
  // Taking the lock with a 0 ms wait stands in for a first takeover already running on the same
  // target.
  auto sperre = kh_server::db::Dateisperre::nehmen(neu, std::chrono::milliseconds(0));
  ASSERT_TRUE(sperre.ok()) << sperre.fehler().kette();
  std::optional<kh_server::db::Dateisperre> erste(std::move(sperre).wert());
  std::latch begonnen(1);
  // The thread waits on the latch, sleeps 300 ms, writes the new file with an extra table as the
  // first takeover's copy, then releases the lock.
  std::thread erster([&] {
    begonnen.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto v = roh(neu);  // the first one's copy
    ausfuehren(v, "CREATE TABLE erste(x)");
    erste.reset();
  });
  // count_down opens the latch just before the call, so the 300 ms start while alte_uebernehmen is
  // already waiting for the lock.
  begonnen.count_down();
  auto r = kh_server::db::alte_uebernehmen(alt, neu);
  erster.join();
  ASSERT_TRUE(r.ok()) << r.fehler().kette();
  // false: once it got the lock, the call found the new file and did not copy. The marker table
  // shows the first copy was kept, not overwritten.
  EXPECT_FALSE(r.wert());
  auto v = roh(neu);
  EXPECT_EQ(eins(v, "SELECT count(*) FROM sqlite_master WHERE name = 'erste'"), "1");
}

// ---- the SQLite layer ----

TEST_F(DbTest, SpaltenLesenUnterscheidenNullTypUndBereich) {
  // One row with a value for each error class: NULL, negative, text, real, an impossible date, a
  // number above 255, and a valid date.
  auto a = db.anweisung("SELECT NULL AS n, -3 AS neg, 'text' AS t, 1.5 AS r, '2027-02-30' AS d, 300 AS gross, '2027-02-28' AS gut");
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(a->schritt().wert());
  // Maps a result to its error class, or to nullopt when it succeeded.
  auto art = [&](auto r) { return r.ok() ? std::optional<Fehler::Art>{} : std::optional{r.fehler().art}; };
  EXPECT_EQ(art(a->spalte<int64_t>("n")), Fehler::Art::Null);
  EXPECT_EQ(art(a->spalte<std::string>("n")), Fehler::Art::Null);
  // -3 is out of range for uint32_t, and 300 is above uint8_t's maximum of 255: both give Bereich,
  // not a wrapped value.
  EXPECT_EQ(art(a->spalte<uint32_t>("neg")), Fehler::Art::Bereich);
  EXPECT_EQ(art(a->spalte<uint8_t>("gross")), Fehler::Art::Bereich);
  // Text, integer and real are never converted into one another, with one exception: an integer
  // may be read as double, as shown below.
  EXPECT_EQ(art(a->spalte<int64_t>("t")), Fehler::Art::Typ);
  EXPECT_EQ(art(a->spalte<std::string>("neg")), Fehler::Art::Typ);
  EXPECT_EQ(art(a->spalte<int64_t>("r")), Fehler::Art::Typ);
  // 30 February parses as no valid date, so the text gives Wert, not Typ.
  EXPECT_EQ(art(a->spalte<kh_core::Datum>("d")), Fehler::Art::Wert);
  EXPECT_EQ(art(a->spalte<int64_t>("fehlt")), Fehler::Art::Fehlt);
  // std::optional turns NULL into nullopt instead of Art::Null.
  EXPECT_EQ(a->spalte<std::optional<int64_t>>("n").wert(), std::nullopt);
  EXPECT_EQ(a->spalte<int32_t>("neg").wert(), -3);
  EXPECT_EQ(a->spalte<double>("neg").wert(), -3.0);
  EXPECT_EQ(a->spalte<double>("r").wert(), 1.5);
  // bool accepts any nonzero integer as true, here -3.
  EXPECT_EQ(a->spalte<bool>("neg").wert(), true);
  EXPECT_EQ(a->spalte<kh_core::Datum>("gut").wert(), kh_test::datum("2027-02-28"));
  // The range error's text contains the column name.
  EXPECT_NE(a->spalte<uint32_t>("neg").fehler().text.find("neg"), std::string::npos);
}

TEST_F(DbTest, BindenAllerArten) {
  // typeof(?7) reports the storage class the empty optional was bound as.
  auto a = db.anweisung("SELECT ?1, ?2, ?3, ?4, ?5, ?6, typeof(?7)");
  ASSERT_TRUE(a.ok());
  std::optional<int64_t> leer;
  // binden_alle binds its arguments to ?1 onward in order. The date is stored as text
  // "2027-03-01", true as 1, and the empty optional as NULL.
  a->binden_alle(int64_t{-5}, 2.5, std::string("äö"), kh_test::datum("2027-03-01"), true,
                 std::optional<std::string>("x"), leer);
  ASSERT_TRUE(a->schritt().wert());
  EXPECT_EQ(a->spalte<int64_t>(0).wert(), -5);
  EXPECT_EQ(a->spalte<double>(1).wert(), 2.5);
  EXPECT_EQ(a->spalte<std::string>(2).wert(), "äö");
  EXPECT_EQ(a->spalte<std::string>(3).wert(), "2027-03-01");
  EXPECT_EQ(a->spalte<int64_t>(4).wert(), 1);
  EXPECT_EQ(a->spalte<std::string>(5).wert(), "x");
  EXPECT_EQ(a->spalte<std::string>(6).wert(), "null");
}

TEST_F(DbTest, BindefehlerKommtBeimSchritt) {
  auto a = db.anweisung("SELECT ?1");
  ASSERT_TRUE(a.ok());
  // Index 5 does not exist in a statement with only ?1. binden gives no result here; the error is
  // kept for later.
  a->binden(5, int64_t{1});
  // The kept binding error is returned by the next schritt.
  auto s = a->schritt();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.fehler().code, 25);  // SQLITE_RANGE
}

TEST_F(DbTest, ZweiAnweisungenInEinemTextWerdenAbgelehnt) {
  // Text holding two statements is refused as a whole. A trailing comment after one statement is
  // allowed.
  EXPECT_FALSE(db.anweisung("SELECT 1; SELECT 2").ok());
  EXPECT_TRUE(db.anweisung("SELECT 1; -- nur ein Kommentar").ok());
}

TEST_F(DbTest, EindeutigkeitsverletzungHatErweitertenCode) {
  // "Haus" already exists among the shipped categories, so the insert breaks the name's
  // uniqueness.
  auto a = db.anweisung("INSERT INTO kategorien(name) VALUES(?1)");
  ASSERT_TRUE(a.ok());
  // binden returns the statement, so the call chains into ausfuehren.
  auto r = a->binden(1, "Haus").ausfuehren();
  ASSERT_FALSE(r.ok());
  // 2067 is the extended code 19 + 8·256, the unique-constraint variant of SQLITE_CONSTRAINT,
  // which ist_eindeutig_verletzt recognises.
  EXPECT_EQ(r.fehler().code, 2067);
  EXPECT_TRUE(r.fehler().ist_eindeutig_verletzt());
  EXPECT_NE(r.fehler().text.find("UNIQUE"), std::string::npos) << r.fehler().text;
}

TEST_F(DbTest, TransaktionOhneFestschreibenWirdZurueckgenommen) {
  {
    // A Transaktion guard destroyed without festschreiben rolls back: the row is gone and the
    // connection is no longer in a transaction.
    auto t = kh_server::db::Transaktion::beginnen(db);
    ASSERT_TRUE(t.ok());
    sql("INSERT INTO personen(name, erstellt) VALUES('Weg', 'x')");
    EXPECT_TRUE(db.in_transaktion());
  }
  EXPECT_FALSE(db.in_transaktion());
  EXPECT_EQ(wert("SELECT count(*) FROM personen"), "0");
  {
    auto t = kh_server::db::Transaktion::beginnen(db);
    ASSERT_TRUE(t.ok());
    sql("INSERT INTO personen(name, erstellt) VALUES('Bleibt', 'x')");
    // festschreiben commits, so the row stays after the guard is destroyed.
    ASSERT_TRUE(t->festschreiben().ok());
  }
  EXPECT_EQ(wert("SELECT name FROM personen"), "Bleibt");
  // A second guard while one is open fails instead of nesting silently.
  auto t1 = kh_server::db::Transaktion::beginnen(db);
  ASSERT_TRUE(t1.ok());
  EXPECT_FALSE(kh_server::db::Transaktion::beginnen(db).ok());
}

TEST_F(DbTest, MetaLiestEinenWert) {
  // A missing key is ok with nullopt, not an error.
  EXPECT_EQ(kh_server::sync::meta(db, "fehlt").wert(), std::nullopt);
  // The value is stored verbatim, quotes included.
  ASSERT_TRUE(kh_server::sync::meta_setzen(db, "ui:thema", "\"dunkel\"").ok());
  EXPECT_EQ(kh_server::sync::meta(db, "ui:thema").wert(), std::optional<std::string>("\"dunkel\""));
  // Keys match exactly: "thema" does not find "ui:thema".
  EXPECT_EQ(kh_server::sync::meta(db, "thema").wert(), std::nullopt);
  // After meta_loeschen the key reads as missing again.
  ASSERT_TRUE(kh_server::sync::meta_loeschen(db, "ui:thema").ok());
  EXPECT_EQ(kh_server::sync::meta(db, "ui:thema").wert(), std::nullopt);
}

}  // namespace
