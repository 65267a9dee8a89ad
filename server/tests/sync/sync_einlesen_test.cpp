// Merging a foreign snapshot into a real database: one table of cases, each with the local rows
// (written with the sync triggers silenced, so the stamps are the ones given), the foreign
// snapshot, the expected count and a query whose rows show the outcome.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "store/eintrag_schreiben.h"
#include "store/erledigen.h"
#include "store/lesen.h"
#include "store/papierkorb.h"
#include "sync/einlesen.h"
#include "sync/fremdstand.h"
#include "sync/meta.h"
#include "sync/stand.h"
#include "sync_hilfe.h"
#include "test_hilfe.h"
#include "vorlagen/vorlagen.h"

namespace {

using kh_server::db::Verbindung;
using kh_test::abfrage;
using kh_test::still;

kh_server::sync::Stand stand(const std::string& tabellen, const std::string& geloescht = "[]") {
  auto s = kh_server::sync::stand_aus_text(R"({"geraet":"f","tabellen":)" + tabellen +
                                           R"(,"geloescht":)" + geloescht + "}");
  EXPECT_TRUE(s) << tabellen;
  return s.value_or(kh_server::sync::Stand{});
}

// A foreign entry row, short for the table below.
std::string eintrag(const std::string& uid, const std::string& st, const std::string& titel,
                    const std::string& mehr = "") {
  return kh_test::fremder_eintrag(uid, st, titel, mehr);
}

// The merge of a snapshot text with its refusals.
kh_server::sync::Einlesung einlesung(Verbindung& v, const std::string& tabellen) {
  auto fremd = kh_server::sync::fremdstand_aus_text(R"({"geraet":"f","tabellen":)" + tabellen + "}");
  EXPECT_TRUE(fremd) << tabellen;
  if (!fremd) return {};
  auto e = kh_server::sync::einlesen(v, fremd.wert());
  EXPECT_TRUE(e) << tabellen << ": " << e.fehler().kette();
  return e ? e.wert() : kh_server::sync::Einlesung{};
}

const char* LOKAL_E1 =
    "INSERT INTO eintraege(id, uid, titel, erstellt, geaendert, sync_stand) VALUES(1, 'e1', 'Lokal', 'e', 'g', '5')";

struct Fall {
  const char* name;
  std::string lokal;
  std::string tabellen;
  std::string geloescht;
  uint64_t zahl;
  std::string pruefung;
  std::string erwartet;
};

class Einlesen : public kh_test::DatenbankTest {};

// Each row of the table below runs once in a database of its own. The first four rows compare the
// foreign stamp of e1 with the local '5': a foreign 7 with no local row counts 1, a foreign 5 or 4
// counts 0 and leaves "Lokal", and a foreign 6 replaces the title and stamp.
TEST_F(Einlesen, Faelle) {
  // The expected texts join columns with commas and rows with bars, and show NULL as '-'. So
  // "1,Fremd,6" means the foreign title and stamp arrived while the local id 1 was kept, and an
  // empty text means no e1 row exists.
  const std::string e1_titel = "SELECT id, titel, sync_stand FROM eintraege WHERE uid = 'e1'";
  // A local tombstone at 7 beats a foreign row at 7, so nothing is written. A tombstone at 6 lets
  // the row at 7 in and is kept, which the UNION shows as "0,e1,6". A foreign tombstone at 6
  // deletes e1 (stamp 5) together with its completion and counts 1. One at 2 leaves e1 alone, and
  // the stored stone stays at 3. A stone for a kategorien uid with no row is stored at 9, one
  // naming sqlite_master is not, and neither of them is counted.
  const std::vector<Fall> faelle = {
      {"new row", "", R"({"eintraege":[)" + eintrag("e1", "7", "Neu") + "]}", "[]", 1, e1_titel, "1,Neu,7"},
      {"equal stamp loses", LOKAL_E1, R"({"eintraege":[)" + eintrag("e1", "5", "Fremd") + "]}", "[]", 0,
       e1_titel, "1,Lokal,5"},
      {"smaller stamp loses", LOKAL_E1, R"({"eintraege":[)" + eintrag("e1", "4", "Fremd") + "]}", "[]", 0,
       e1_titel, "1,Lokal,5"},
      {"greater stamp wins, id kept", LOKAL_E1, R"({"eintraege":[)" + eintrag("e1", "6", "Fremd") + "]}", "[]",
       1, e1_titel, "1,Fremd,6"},
      {"local tombstone as new as the row wins", "INSERT INTO sync_geloescht VALUES('e1', 'eintraege', '7')",
       R"({"eintraege":[)" + eintrag("e1", "7", "Fremd") + "]}", "[]", 0, e1_titel, ""},
      {"older local tombstone: row comes back, tombstone stays",
       "INSERT INTO sync_geloescht VALUES('e1', 'eintraege', '6')",
       R"({"eintraege":[)" + eintrag("e1", "7", "Fremd") + "]}", "[]", 1,
       e1_titel + " UNION ALL SELECT 0, uid, stand FROM sync_geloescht", "1,Fremd,7|0,e1,6"},
      {"sub-item listed before its parent",
       "",
       R"({"eintraege":[)" + eintrag("kind", "7", "Kind", R"(,"eltern_uid":"vater")") + "," +
           eintrag("vater", "7", "Vater") + "]}",
       "[]", 2, "SELECT k.titel, v.titel FROM eintraege k JOIN eintraege v ON k.eltern_id = v.id", "Kind,Vater"},
      {"parent that names no entry, unknown entry of a completion: not written; unknown category: none", "",
       R"({"eintraege":[)" + eintrag("kind", "7", "Kind", R"(,"eltern_uid":"weg")") + "," +
           eintrag("e2", "7", "Ohne Kategorie", R"(,"kategorie_uid":"kat:weg")") +
           R"(],"erledigungen":[{"uid":"x1","sync_stand":"7","eintrag_uid":"weg","datum":"d","erstellt":"e"}]})",
       "[]", 1, "SELECT titel, kategorie_id FROM eintraege UNION ALL SELECT uid, 0 FROM erledigungen",
       "Ohne Kategorie,-"},
      {"parent member that is not text skips the sub-item", "",
       R"({"eintraege":[)" + eintrag("kind", "7", "Kind", R"(,"eltern_uid":5)") + "]}", "[]", 0,
       "SELECT titel FROM eintraege", ""},
      {"name clash retried with a suffix", "INSERT INTO kategorien(name, uid, sync_stand) VALUES('Haus', 'kat:haus', '5')",
       R"({"kategorien":[{"uid":"kat:anders","sync_stand":"7","name":"Haus"}]})", "[]", 1,
       "SELECT name, uid FROM kategorien WHERE name LIKE 'Haus%' ORDER BY id", "Haus,kat:haus|Haus (2),kat:anders"},
      {"template points replaced", "",
       R"({"vorlagen":[{"uid":"vorlage:v","sync_stand":"7","name":"V","erstellt":"e","punkte":[)"
       R"({"pos":2,"titel":"Zwei","abstand_anzahl":-3,"abstand_einheit":"tage"},{"pos":1,"titel":"Eins"}]}]})",
       "[]", 1,
       "SELECT p.pos, p.titel, p.abstand_anzahl FROM vorlage_punkte p JOIN vorlagen v ON v.id = p.vorlage_id "
       "WHERE v.uid = 'vorlage:v' ORDER BY p.id",
       "2,Zwei,-3|1,Eins,-"},
      {"template points as the local writer stores them: blank title left out, titles trimmed", "",
       R"({"vorlagen":[{"uid":"vorlage:v","sync_stand":"7","name":"V","erstellt":"e","punkte":[)"
       R"({"pos":0,"titel":"  Eins "},{"pos":1,"titel":" \t "},{"pos":2,"titel":"Drei"}]}]})",
       "[]", 1,
       "SELECT p.pos, p.titel FROM vorlage_punkte p JOIN vorlagen v ON v.id = p.vorlage_id "
       "WHERE v.uid = 'vorlage:v' ORDER BY p.id",
       "0,Eins|2,Drei"},
      {"newer tombstone deletes the row and its completions",
       std::string(LOKAL_E1) +
           ";INSERT INTO erledigungen(eintrag_id, datum, erstellt, uid, sync_stand) VALUES(1, 'd', 'e', 'x1', '5')",
       "{}", R"([{"uid":"e1","tabelle":"eintraege","stand":"6"}])", 1,
       "SELECT count(*) FROM eintraege UNION ALL SELECT count(*) FROM erledigungen "
       "UNION ALL SELECT stand FROM sync_geloescht",
       "0|0|6"},
      {"older tombstone keeps the row, the larger stored stamp stays",
       std::string(LOKAL_E1) + ";INSERT INTO sync_geloescht VALUES('e1', 'eintraege', '3')",
       "{}", R"([{"uid":"e1","tabelle":"eintraege","stand":"2"},{"uid":"k","tabelle":"kategorien","stand":"9"},)"
             R"({"uid":"z","tabelle":"sqlite_master","stand":"9"}])",
       0, "SELECT titel FROM eintraege UNION ALL SELECT uid || stand FROM sync_geloescht ORDER BY 1",
       "Lokal|e13|k9"},
      {"members that are no local column and the local keys are ignored", "",
       R"({"eintraege":[)" + eintrag("e1", "7", "Neu", R"(,"id":99,"eltern_id":1,"neu; DROP TABLE x":1)") + "]}",
       "[]", 1, "SELECT id, eltern_id FROM eintraege", "1,-"},
  };
  // In the remaining rows a parent listed after its child still links the two (count 2). A parent
  // uid that names nothing, or that is not text, keeps the child out. An unknown category leaves
  // kategorie_id NULL. A clashing name gets " (2)". Members that match no column, and foreign id
  // or eltern_id values, are dropped: the row gets id 1 and no parent.
  for (const auto& f : faelle) {
    kh_test::TempOrdner o;
    auto v = kh_test::neue_datenbank(o / "f.db");
    // These tables are emptied so that only the rows a case writes itself can clash with its names
    // or show up in its checks.
    ASSERT_TRUE(v.ausfuehren("DELETE FROM vorlagen; DELETE FROM kategorien; DELETE FROM personen;")) << f.name;
    // Tombstone cases must start with no stones except the ones f.lokal writes.
    still(v, "DELETE FROM sync_geloescht");
    // f.lokal may be empty, or may hold several statements joined by ';'.
    still(v, f.lokal);
    // The number returned is compared with zahl. It counts rows written and rows deleted by a
    // foreign tombstone, and leaves out stones that are only stored.
    auto r = kh_server::sync::einlesen(v, stand(f.tabellen, f.geloescht));
    ASSERT_TRUE(r) << f.name << ": " << r.fehler().kette();
    EXPECT_EQ(r.wert(), f.zahl) << f.name;
    EXPECT_EQ(abfrage(v, f.pruefung), f.erwartet) << f.name;
    // Each case expects the merge flag back at "0" once the merge is done. The trigger test below
    // relies on that value.
    EXPECT_EQ(kh_server::sync::meta(v, "anwenden").wert(), std::optional<std::string>("0")) << f.name;
    // Every stamp the cases give is a single digit, so any stone whose stamp is not exactly one
    // digit would be one the merge created.
    EXPECT_EQ(abfrage(v, "SELECT count(*) FROM sync_geloescht WHERE stand NOT GLOB '[0-9]'"), "0")
        << f.name << ": a merge makes no tombstones of its own";
  }
}

// A failure that is no refused row (here a tombstone whose delete another table's foreign key
// forbids) rolls the whole merge back.
const char* FESTGEHALTEN =
    "CREATE TABLE haelt(e INTEGER REFERENCES eintraege(id));"
    "INSERT INTO eintraege(id, uid, titel, erstellt, geaendert, sync_stand) VALUES(100, 'e1', 'Lokal', 'e', 'g', '5');"
    "INSERT INTO haelt VALUES(100)";
// This stone is newer than the local row's 5 in FESTGEHALTEN, so the merge tries to delete row
// 100. Table haelt still references that row, so the foreign key refuses the delete.
const char* GRABSTEIN_E1 = R"([{"uid":"e1","tabelle":"eintraege","stand":"6"}])";

TEST_F(Einlesen, AFailedMergeLeavesNothingBehind) {
  // The table haelt and the row it references are written with the sync triggers silenced, so the
  // row keeps stamp '5'.
  still(db, FESTGEHALTEN);
  // The category count is recorded before the merge because the new database may already hold
  // categories.
  const std::string kategorien = abfrage(db, "SELECT count(*) FROM kategorien");
  // The snapshot also brings a new entry and a new category. A rollback therefore has to undo
  // writes in two tables, not only the failed delete.
  auto r = kh_server::sync::einlesen(
      db, stand(R"({"eintraege":[)" + eintrag("neu", "7", "Neu") +
                    R"(],"kategorien":[{"uid":"kat:x","sync_stand":"7","name":"Haus"}]})",
                GRABSTEIN_E1));
  ASSERT_FALSE(r);
  // The error chain has to carry SQLite's foreign key message, so a failure is not mistaken for a
  // refused row.
  EXPECT_NE(r.fehler().kette().find("FOREIGN KEY"), std::string::npos) << r.fehler().kette();
  EXPECT_EQ(abfrage(db, "SELECT count(*) FROM eintraege WHERE uid = 'neu'"), "0");
  EXPECT_EQ(abfrage(db, "SELECT count(*) FROM kategorien"), kategorien);
  EXPECT_EQ(abfrage(db, "SELECT titel FROM eintraege"), "Lokal");
  EXPECT_EQ(kh_server::sync::meta(db, "anwenden").wert(), std::optional<std::string>("0"));
  // After the rollback no transaction may be left open on the connection.
  EXPECT_FALSE(db.in_transaktion());
}

// A merge in parts (here as short as they get: 64 rows each) gives what one transaction gives,
// frees the connection between parts, and counts local deletes made meanwhile.
TEST_F(Einlesen, AMergeInPartsEqualsOneAndSeesDeletesBetweenParts) {
  // This builds 300 entries and 300 completions, all with the same foreign stamp.
  std::string eintraege, erledigungen;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    // Every i not divisible by 3 gets e(i-1) as its parent, giving chains of three such as e0 <-
    // e1 <- e2. That makes 200 sub-items in all.
    eintraege += (i ? "," : "") + eintrag("e" + n, "20200101000000000-f", "T" + n,
                                          i % 3 ? R"(,"eltern_uid":"e)" + std::to_string(i - 1) + "\"" : "");
    // Completion x<n> belongs to entry e<n>, so deleting an entry must also take its completion
    // with it.
    erledigungen += std::string(i ? "," : "") + R"({"uid":"x)" + n +
                    R"(","sync_stand":"20200101000000000-f","eintrag_uid":"e)" + n +
                    R"(","datum":"2026-01-01","erstellt":"e"})";
  }
  // The tombstone for e299 is one step above the rows' stamp, so it beats the foreign e299 row.
  auto fremd = kh_server::sync::fremdstand_aus_text(
      R"({"geraet":"f","tabellen":{"eintraege":[)" + eintraege + R"(],"erledigungen":[)" + erledigungen +
      R"(]},"geloescht":[{"uid":"e299","tabelle":"eintraege","stand":"20200101000000001-f"}]})");
  ASSERT_TRUE(fremd);
  // The local e250 has an older stamp than the foreign one, so on stamps alone the foreign row
  // would replace it.
  still(db, "INSERT INTO eintraege(uid, titel, erstellt, geaendert, sync_stand) "
            "VALUES('e250', 'Lokal', 'e', 'g', '20100101000000000-h')");
  int teile = 0;
  // einlesen_in_teilen hands each part to this callback as a function to run. The callback checks
  // that no transaction spans the gap between parts, then runs the part on db.
  const kh_server::sync::MitDb mit = [&](const std::function<void(Verbindung&)>& arbeit) {
    EXPECT_FALSE(db.in_transaktion()) << "between parts the connection is free";
    // The delete comes right before the second part, after the first part has run. It uses
    // ausfuehren, so the ordinary triggers see it as a local edit.
    if (++teile == 2) {
      ASSERT_TRUE(db.ausfuehren("DELETE FROM eintraege WHERE uid = 'e250'"));
    }
    arbeit(db);
  };
  // A time budget of zero makes the parts as short as they get. Per the comment above the test,
  // that is 64 rows.
  auto r = kh_server::sync::einlesen_in_teilen(mit, fremd.wert(), std::chrono::milliseconds(0));
  ASSERT_TRUE(r) << r.fehler().kette();
  // At 64 per part, 600 rows already need ten parts, so a floor of nine leaves room.
  EXPECT_GE(teile, 9);
  // e250 deleted here for good (its sub-item e251, unknown to that delete, is kept at the top
  // level), e299 by the tombstone.
  EXPECT_EQ(abfrage(db, "SELECT count(*) FROM eintraege"), "298");
  // Of the 300 completions, x250 and x299 end up missing together with their entries.
  EXPECT_EQ(abfrage(db, "SELECT count(*) FROM erledigungen"), "298");
  // Trace: 200 sub-items, minus e299 (deleted), minus e250 (deleted), minus e251 (its parent e250
  // is gone, so it is now at the top level), leaves 197.
  EXPECT_EQ(abfrage(db, "SELECT count(*) FROM eintraege k JOIN eintraege v ON k.eltern_id = v.id"), "197");
  EXPECT_EQ(abfrage(db, "SELECT eltern_id FROM eintraege WHERE uid = 'e251'"), "-");

  // This reference database gets the same local insert and delete, but made before a single
  // one-transaction merge of the same snapshot.
  kh_test::TempOrdner o;
  auto ganz = kh_test::neue_datenbank(o / "ganz.db");
  still(ganz, "INSERT INTO eintraege(uid, titel, erstellt, geaendert, sync_stand) "
              "VALUES('e250', 'Lokal', 'e', 'g', '20100101000000000-h')");
  ASSERT_TRUE(ganz.ausfuehren("DELETE FROM eintraege WHERE uid = 'e250'"));
  ASSERT_TRUE(kh_server::sync::einlesen(ganz, fremd.wert()));
  // For each entry the query lists uid, title, parent uid and number of completions. Equal texts
  // mean both ways of merging produced the same tree and the same completions.
  const std::string zeilen = "SELECT e.uid, e.titel, v.uid, (SELECT count(*) FROM erledigungen x WHERE x.eintrag_id = e.id) "
                             "FROM eintraege e LEFT JOIN eintraege v ON e.eltern_id = v.id ORDER BY e.uid";
  EXPECT_EQ(abfrage(db, zeilen), abfrage(ganz, zeilen));
}

// The first merge writes a and b. The second one finds equal stamps everywhere, and equal stamps
// lose, so it counts 0.
TEST_F(Einlesen, MergingTheSameSnapshotTwiceChangesNothing) {
  const auto s = stand(R"({"eintraege":[)" + eintrag("a", "7", "A") + "," +
                       eintrag("b", "7", "B", R"(,"eltern_uid":"a")") + "]}");
  auto eins = kh_server::sync::einlesen(db, s);
  ASSERT_TRUE(eins);
  EXPECT_EQ(eins.wert(), 2u);
  auto zwei = kh_server::sync::einlesen(db, s);
  ASSERT_TRUE(zwei);
  EXPECT_EQ(zwei.wert(), 0u);
}

TEST_F(Einlesen, ALoopInTheSnapshotArrivesCutAtItsLatestMember) {
  // a -> b -> a: b (the later stamp) comes first at the top level, a under it; its stamp just
  // above its own, naming the reason.
  auto r = kh_server::sync::einlesen(
      db, stand(R"({"eintraege":[)" + eintrag("a", "7", "A", R"(,"eltern_uid":"b")") + "," +
                eintrag("b", "8", "B", R"(,"eltern_uid":"a")") + "]}"));
  // Both rows are written even though their parents point at each other.
  ASSERT_TRUE(r);
  EXPECT_EQ(r.wert(), 2u);
  // The expected text shows a under b with its given stamp 7, and b at the top level with its
  // stamp changed from 8 to "8~s".
  EXPECT_EQ(abfrage(db, "SELECT e.uid, p.uid, e.sync_stand FROM eintraege e LEFT JOIN eintraege p ON p.id = e.eltern_id "
                        "ORDER BY e.uid"),
            "a,b,7|b,-,8~s");
}

// The merge may run with triggers switched off, but only while every trigger would be idle
// anyway: an ordinary trigger still fires for merged rows, and local edits are stamped again
// after a merge, also after a failed one.
TEST_F(Einlesen, TriggersStayInForceAroundAMerge) {
  // The person is inserted with ausfuehren, so the ordinary triggers run. The answer is "1" only
  // if the row then has a uid and a stamp other than '0', which shows that stamping is active
  // again.
  const auto neue_person_hat_uid = [&](const std::string& name) {
    EXPECT_TRUE(db.ausfuehren("INSERT INTO personen(name, erstellt) VALUES('" + name + "', 'e')"));
    return abfrage(db, "SELECT uid IS NOT NULL AND sync_stand <> '0' FROM personen WHERE name = '" + name + "'");
  };
  ASSERT_TRUE(kh_server::sync::einlesen(db, stand(R"({"eintraege":[)" + eintrag("a", "7", "A") + "]}")));
  EXPECT_EQ(neue_person_hat_uid("Nach"), "1");
  // This sets up the same foreign key block as in the rollback test, so that the next merge fails.
  still(db, FESTGEHALTEN);
  // A snapshot holding only the e1 stone fails on the delete. The check after it shows that
  // stamping works again even after a failed merge.
  ASSERT_FALSE(kh_server::sync::einlesen(db, stand("{}", GRABSTEIN_E1)));
  EXPECT_EQ(neue_person_hat_uid("NachFehler"), "1");
  // haelt is dropped so the later merges in this test are not blocked by the referenced row.
  ASSERT_TRUE(db.ausfuehren("DROP TABLE haelt"));

  // This trigger has no WHEN clause, so a merge that kept triggers off would leave protokoll
  // empty.
  ASSERT_TRUE(db.ausfuehren("CREATE TABLE protokoll(uid TEXT);"
                            "CREATE TRIGGER protokoll_neu AFTER INSERT ON eintraege BEGIN "
                            "INSERT INTO protokoll VALUES(NEW.uid); END"));
  ASSERT_TRUE(kh_server::sync::einlesen(db, stand(R"({"eintraege":[)" + eintrag("c", "7", "C") + "]}")));
  EXPECT_EQ(abfrage(db, "SELECT uid FROM protokoll"), "c");
  // The merged row keeps the foreign stamp 7 and is not stamped again by a local trigger.
  EXPECT_EQ(abfrage(db, "SELECT sync_stand FROM eintraege WHERE uid = 'c'"), "7");

  // The merge flag's test widened by an OR no longer keeps a trigger idle.
  ASSERT_TRUE(db.ausfuehren("DROP TRIGGER protokoll_neu;"
                            "CREATE TRIGGER protokoll_oder AFTER INSERT ON eintraege WHEN "
                            "(SELECT wert FROM sync_meta WHERE schluessel = 'anwenden') = '0' OR NEW.titel = 'D' "
                            "BEGIN INSERT INTO protokoll VALUES(NEW.uid); END"));
  ASSERT_TRUE(kh_server::sync::einlesen(db, stand(R"({"eintraege":[)" + eintrag("d", "7", "D") + "]}")));
  // c comes from the trigger dropped above, and d from the widened one.
  EXPECT_EQ(abfrage(db, "SELECT uid FROM protokoll ORDER BY uid"), "c|d");
}

// The merge writes template points through the templates' own writer, whose statement is then
// kept for the next local edit: prepared while triggers were off, it must still stamp the
// template when a local edit uses it.
TEST_F(Einlesen, ALocalPointsEditAfterAMergeIsStamped) {
  // A template with one point is merged at stamp 7. Its points go through the templates' own
  // writer.
  ASSERT_TRUE(kh_server::sync::einlesen(
      db, stand(R"({"vorlagen":[{"uid":"vorlage:v","sync_stand":"7","name":"V","erstellt":"e",)"
                R"("punkte":[{"pos":0,"titel":"Eins"}]}]})")));
  const std::string id = abfrage(db, "SELECT id FROM vorlagen WHERE uid = 'vorlage:v'");
  ASSERT_FALSE(id.empty());
  // A single point at position 0 titled "Neu", with both optional members left empty.
  const std::vector<kh_server::vorlagen::PunktZeile> punkte = {{0, "Neu", std::nullopt, std::nullopt}};
  // This is a local edit through the same writer, after the merge has used it.
  ASSERT_TRUE(kh_server::vorlagen::punkte_schreiben(db, std::stoll(id), punkte));
  EXPECT_EQ(abfrage(db, "SELECT titel FROM vorlage_punkte WHERE vorlage_id = " + id), "Neu");
  // The template's stamp has to move away from the merged 7, which shows the stored statement
  // stamps the template in a local edit.
  EXPECT_EQ(abfrage(db, "SELECT sync_stand <> '7' FROM vorlagen WHERE uid = 'vorlage:v'"), "1");
}

// An order as the store writes it, as the JSON string member a snapshot carries.
std::string bestellung_mitglied() {
  // The order is built through the store's own type, so the text is exactly what bestellung_text
  // writes.
  kh_server::store::Bestellung b;
  b.haendler = "Laden";
  b.nummer = "A-1";
  b.preis = 12.5;
  b.rueckgabe_bis = kh_test::datum("2027-04-01");
  b.verlauf = {{kh_server::store::BestellStatus::Bestellt, kh_test::datum("2027-03-01")}};
  // The order text is wrapped as a JSON string value, because the snapshot carries the order as a
  // string member, not as an object.
  return kh_core::json::schreiben(kh_core::json::Wert(kh_server::store::bestellung_text(b)));
}

// An order from a peer is taken when the store's reader takes it: members in any order, missing
// texts, and members this build does not know (as a later release may write them) all mean the
// same order. The row is written with its other changes and the text as it came, so the newer
// device's member travels on. Only an order that cannot be read refuses the row, and names it.
TEST_F(Einlesen, AnOrderIsTakenWhenItCanBeRead) {
  // This reference order has a shipment, a null return date, a warranty date and one history step.
  const std::string wie_hier =
      R"({"haendler":"Laden","nummer":"A-1","preis":12.5,"status":"versandt","sendung":"S-9",)"
      R"("rueckgabe_bis":null,"garantie_bis":"2029-03-01","verlauf":[{"status":"bestellt","datum":"2027-03-01"}]})";
  struct Fall {
    const char* name;
    std::string bestellung;
    bool genommen;
  };
  // "one member more" drops the leading brace of wie_hier with substr(1) and puts an unknown
  // object member in front. The four cases that are not taken break JSON, the status, the price
  // type or a history step.
  const std::vector<Fall> faelle = {
      {"as this build writes it", wie_hier, true},
      {"members in another order",
       R"({"verlauf":[{"datum":"2027-03-01","status":"bestellt"}],"status":"versandt","garantie_bis":"2029-03-01",)"
       R"("sendung":"S-9","preis":12.5,"rueckgabe_bis":null,"nummer":"A-1","haendler":"Laden"})",
       true},
      {"one member more", R"({"bewertung":{"sterne":4},)" + wie_hier.substr(1), true},
      {"a date member left out",
       R"({"status":"versandt","haendler":"Laden","nummer":"A-1","preis":12.5,"sendung":"S-9",)"
       R"("garantie_bis":"2029-03-01","verlauf":[{"status":"bestellt","datum":"2027-03-01"}]})",
       true},
      {"not JSON", R"({"status":"versandt")", false},
      {"a status this build does not know", R"({"haendler":"Laden","status":"verloren"})", false},
      {"a price as text", R"({"preis":"12,50","status":"versandt"})", false},
      {"no status", R"({"haendler":"Laden"})", false},
      {"a step without a date", R"({"status":"versandt","verlauf":[{"status":"bestellt"}]})", false},
  };
  namespace st = kh_server::store;
  for (const auto& f : faelle) {
    kh_test::TempOrdner o;
    auto v = kh_test::neue_datenbank(o / "f.db");
    still(v, "INSERT INTO eintraege(uid, titel, beschreibung, erstellt, geaendert, sync_stand) "
             "VALUES('paket', 'Paket', 'alt', 'e', 'g', '5')");
    // Each case's order text becomes a JSON string so it can be placed after "bestellung":.
    const std::string mitglied = kh_core::json::schreiben(kh_core::json::Wert(f.bestellung));
    // The foreign row (stamp 7, beschreibung "neu") beats the local one (stamp 5, "alt"). The
    // description therefore shows whether the whole row was taken or refused.
    const auto e = einlesung(v, R"({"eintraege":[)" +
                                    eintrag("paket", "7", "Paket", R"(,"beschreibung":"neu","bestellung":)" + mitglied) +
                                    "]}");
    // Each case expects exactly one of two outcomes: the row is counted, or it is refused.
    EXPECT_EQ(e.zahl, f.genommen ? 1u : 0u) << f.name;
    EXPECT_EQ(e.abgelehnt, f.genommen ? 0u : 1u) << f.name;
    // A refused row leaves every column as it was, not just the order.
    EXPECT_EQ(abfrage(v, "SELECT beschreibung FROM eintraege WHERE uid = 'paket'"), f.genommen ? "neu" : "alt")
        << f.name;
    if (!f.genommen) {
      ASSERT_TRUE(e.erste_ablehnung) << f.name;
      // The refusal starts with the table, the uid and the member name, followed by the reason.
      EXPECT_TRUE(e.erste_ablehnung->starts_with("eintraege paket: „bestellung“: ")) << *e.erste_ablehnung;
      continue;
    }
    // The stored order is the text as it came, unknown members and member order included.
    EXPECT_EQ(abfrage(v, "SELECT bestellung FROM eintraege WHERE uid = 'paket'"), f.bestellung) << f.name;
    const int64_t id = std::stoll(abfrage(v, "SELECT id FROM eintraege WHERE uid = 'paket'"));
    // The store's reader has to read the stored text back into an order with the expected values.
    auto gelesen = st::eintrag(v, id, kh_test::heute());
    ASSERT_TRUE(gelesen && gelesen->bestellung) << f.name;
    EXPECT_EQ(gelesen->bestellung->haendler, "Laden") << f.name;
    EXPECT_EQ(gelesen->bestellung->preis, std::optional<double>(12.5)) << f.name;
    EXPECT_EQ(gelesen->bestellung->status, st::BestellStatus::Versandt) << f.name;
    EXPECT_EQ(gelesen->bestellung->verlauf.size(), 1u) << f.name;
    // A local change of the order goes on from what was read.
    st::EintragEingabe zugestellt;
    st::Bestellung b = *gelesen->bestellung;
    b.status = st::BestellStatus::Zugestellt;
    zugestellt.bestellung = std::optional<st::Bestellung>(b);
    auto geaendert = st::eintrag_aendern(v, id, zugestellt, kh_test::heute());
    ASSERT_TRUE(geaendert && geaendert->bestellung) << f.name;
    // A status change made through eintrag_aendern adds one step to the history that was read, so
    // the count goes from 1 to 2.
    EXPECT_EQ(geaendert->bestellung->verlauf.size(), 2u) << f.name;
  }
}

// A sub-item whose parent names no entry (a category's, a person's, a completion's uid, or none
// at all) is never stored and is refused and named; one whose parent the snapshot holds but did
// not bring (itself refused) waits unnamed beside the named parent, and one whose parent was
// deleted here goes to the top level.
TEST_F(Einlesen, ASubItemWhoseParentIsNoEntryIsRefusedAndNamed) {
  // The person and the completion are valid rows of their own tables, so their uids exist in the
  // snapshot but name no entry.
  const std::string person = R"("personen":[{"uid":"person:anna","sync_stand":"7","name":"Anna","erstellt":"e"}])";
  const std::string erledigung =
      R"("erledigungen":[{"uid":"erl1","sync_stand":"7","eintrag_uid":"vater","datum":"2027-03-01","erstellt":"e"}])";
  struct Fall {
    const char* name;
    std::string lokal;
    std::string tabellen;
    std::string ablehnung;  // the first refusal; empty: none
    // The test query returns no row when the child is missing, so "" means not stored and "-"
    // means stored at the top level.
    std::string kind;       // the sub-item's parent title as stored ("-" at the top), empty: not stored
  };
  const std::string vater = eintrag("vater", "7", "Vater");
  // This builds the child with the given parent uid and stamp 7.
  const auto kind = [](const std::string& eltern) { return eintrag("kind", "7", "Kind", R"(,"eltern_uid":")" + eltern + "\""); };
  // A parent named by a category, person or completion uid, or by nothing, refuses the child with
  // a named reason. A parent refused for its status is the one named, while the child stays out
  // unnamed, so the count is still 1. A local parent at 9 receives the child. A local stone for
  // the parent puts the child at the top level.
  const std::vector<Fall> faelle = {
      {"a category", "", R"({"eintraege":[)" + kind("kat:haus") + "]}",
       "eintraege kind: „eltern_uid“: \"kat:haus\" nennt keinen Eintrag", ""},
      {"a person of the snapshot", "", "{" + person + R"(,"eintraege":[)" + kind("person:anna") + "]}",
       "eintraege kind: „eltern_uid“: \"person:anna\" nennt keinen Eintrag", ""},
      {"a completion", "", "{" + erledigung + R"(,"eintraege":[)" + vater + "," + kind("erl1") + "]}",
       "eintraege kind: „eltern_uid“: \"erl1\" nennt keinen Eintrag", ""},
      {"nothing anywhere", "", R"({"eintraege":[)" + kind("nirgends") + "]}",
       "eintraege kind: „eltern_uid“: \"nirgends\" nennt keinen Eintrag", ""},
      {"an entry of the snapshot", "", R"({"eintraege":[)" + kind("vater") + "," + vater + "]}", "", "Vater"},
      {"an entry here", "INSERT INTO eintraege(uid, titel, erstellt, geaendert, sync_stand) VALUES('vater', 'Hier', 'e', 'g', '9')",
       R"({"eintraege":[)" + kind("vater") + "]}", "", "Hier"},
      {"a refused entry of the snapshot", "",
       R"({"eintraege":[)" + kind("vater") + "," + eintrag("vater", "7", "Vater", R"(,"status":"kaputt")") + "]}",
       "eintraege vater: „status“: \"kaputt\"", ""},
      {"an entry deleted here", "INSERT INTO sync_geloescht VALUES('vater', 'eintraege', '6')",
       R"({"eintraege":[)" + kind("vater") + "]}", "", "-"},
  };
  for (const auto& f : faelle) {
    kh_test::TempOrdner o;
    auto v = kh_test::neue_datenbank(o / "f.db");
    still(v, "DELETE FROM sync_geloescht");
    // f.lokal may be empty. The local parent row and the stone are written with the sync triggers
    // silenced.
    still(v, f.lokal);
    const auto e = einlesung(v, f.tabellen);
    // Exactly one refusal is expected when the case names one, and none otherwise.
    EXPECT_EQ(e.abgelehnt, f.ablehnung.empty() ? 0u : 1u) << f.name;
    EXPECT_EQ(e.erste_ablehnung.value_or(""), f.ablehnung) << f.name;
    // ifnull shows the top level as '-'.
    EXPECT_EQ(abfrage(v, "SELECT ifnull(v.titel, '-') FROM eintraege k LEFT JOIN eintraege v ON v.id = k.eltern_id "
                         "WHERE k.uid = 'kind'"),
              f.kind)
        << f.name;
  }
}

// Values the store would refuse or could not work with, alone or together with another column
// of the row: each such row is refused alone and named, the good rows beside it are merged,
// and the merge succeeds; completing, taking back and postponing the merged entries work.
TEST_F(Einlesen, PoisonedRowsAreRefusedAndNamed) {
  // These members make a monthly interval counted from a due date. An interval case combines them
  // with its own iv_anzahl.
  const std::string iv = R"(,"iv_einheit":"monate","iv_berechnung":"fix_ab_faelligkeit","faellig":"2027-03-01")";
  // This and the next prefix are left open so each case can add its remaining members and close
  // the object.
  const std::string erledigung = R"({"uid":"x","sync_stand":"7","erstellt":"e")";
  const std::string punkte = R"({"uid":"x","sync_stand":"7","name":"V","erstellt":"e","punkte":)";
  struct Fall {
    const char* tabelle;
    std::string zeile;
    std::string grund;  // part of the named refusal
  };
  // Each case adds one row with uid x that the store should refuse, whether for a value out of
  // range, a missing companion column or a wrong type.
  const std::vector<Fall> faelle = {
      {"eintraege", eintrag("x", "7", "T", R"(,"status":"geloescht","status_vorher":"kaputt")"), "„status_vorher“: \"kaputt\""},
      {"eintraege", eintrag("x", "7", "T", R"(,"iv_anzahl":0)" + iv), "„iv_anzahl“: 0"},
      {"eintraege", eintrag("x", "7", "T", R"(,"iv_anzahl":4294967295)" + iv), "„iv_anzahl“: 4294967295"},
      {"eintraege", eintrag("x", "7", "T", R"(,"iv_anzahl":1000)" + iv), "„iv_anzahl“: 1000"},
      {"eintraege", eintrag("x", "7", "T", R"(,"iv_anzahl":1,"iv_pause_von":13,"iv_pause_bis":2)" + iv),
       "„iv_pause_von“: 13"},
      {"eintraege", eintrag("x", "7", "T", R"(,"iv_anzahl":1,"iv_pause_von":3,"iv_pause_bis":2)" + iv),
       "Die Saisonpause darf nicht das ganze Jahr umfassen."},
      {"eintraege", eintrag("x", "7", "T", R"(,"iv_anzahl":1,"iv_einheit":"tage","iv_berechnung":"ab_erledigung")"),
       "Ein Intervall braucht einen Fälligkeitstermin"},
      {"eintraege", eintrag("x", "7", "T", R"(,"iv_anzahl":1,"iv_berechnung":"ab_erledigung","faellig":"2027-03-01")"),
       "„iv_anzahl“: 1 ohne „iv_einheit“"},
      {"eintraege", eintrag("x", "7", "T", R"(,"iv_anzahl":1,"iv_einheit":"tage","iv_berechnung":null,"faellig":"2027-03-01")"),
       "„iv_anzahl“: 1 ohne „iv_berechnung“"},
      {"eintraege", eintrag("x", "7", "T", R"(,"iv_pausiert":7)"), "„iv_pausiert“: 7"},
      {"eintraege", eintrag("x", "7", "T", R"(,"status":"erledigt","erledigt_am":null)"),
       "„status“: \"erledigt\" ohne „erledigt_am“"},
      {"eintraege", eintrag("x", "7", "T", R"(,"status":"erledigt")"), "„status“: \"erledigt\" ohne „erledigt_am“"},
      {"eintraege", eintrag("x", "7", "T", R"(,"status":"geloescht","status_vorher":"erledigt","geloescht_am":"g")"),
       "„status_vorher“: \"erledigt\" ohne „erledigt_am“"},
      {"eintraege", eintrag("x", "7", "T", R"(,"status":"geloescht","status_vorher":"offen")"),
       "„status“: \"geloescht\" ohne „geloescht_am“"},
      {"eintraege", eintrag("x", "7", "T", R"(,"bestellung":"kaputt{")"), "„bestellung“: \"kaputt{\""},
      {"eintraege", eintrag("x", "7", "T", R"(,"bestellung":3)"), "„bestellung“: 3"},
      {"eintraege", eintrag("x", "7", ""), "„titel“: \"\""},
      {"eintraege", eintrag("x", "7", " \\t "), "„titel“"},
      {"kategorien", R"({"uid":"x","sync_stand":"7","name":""})", "„name“: \"\""},
      {"kategorien", R"({"uid":"x","sync_stand":"7","name":0})", "„name“: 0"},
      {"kategorien", R"({"uid":"x","sync_stand":"7","name":"K","tageslimit":-1})", "„tageslimit“: -1"},
      {"kategorien", R"({"uid":"x","sync_stand":"7","name":"K","eskalation_tage":"x"})", "„eskalation_tage“: \"x\""},
      {"personen", R"({"uid":"x","sync_stand":"7","name":"  ","erstellt":"e"})", "„name“"},
      {"personen", R"({"uid":"x","sync_stand":"7","name":"P","erstellt":"e","archiviert":2})", "„archiviert“: 2"},
      {"vorlagen", R"({"uid":"x","sync_stand":"7","name":"","erstellt":"e"})", "„name“"},
      {"vorlagen", punkte + R"([{"pos":0,"titel":"P","abstand_anzahl":"x"}]})", "„punkte“"},
      {"vorlagen", punkte + R"([{"pos":0,"titel":5}]})", "„punkte“"},
      {"vorlagen", punkte + R"([{"pos":true,"titel":"P"}]})", "„punkte“"},
      {"vorlagen", punkte + R"([{"titel":"P"}]})", "„punkte“"},
      {"vorlagen", punkte + R"([{"pos":0,"titel":"P","abstand_anzahl":2147483648}]})", "„punkte“"},
      {"vorlagen", punkte + R"([{"pos":0,"titel":"P","abstand_einheit":1}]})", "„punkte“"},
      {"erledigungen", erledigung + R"(,"eintrag_uid":"gut"})", "„datum“ fehlt"},
      {"erledigungen", erledigung + R"(,"eintrag_uid":null,"datum":"2027-03-01"})", "„eintrag_uid“: null"},
      {"erledigungen", erledigung + R"(,"datum":"2027-03-01"})", "„eintrag_uid“ fehlt"},
      {"erledigungen", erledigung + R"(,"eintrag_uid":"gut","datum":"2027-03-01","rueckgaengig":7})", "„rueckgaengig“: 7"},
      {"erledigungen", erledigung + R"(,"eintrag_uid":"gut","datum":"2027-03-01","rueckgaengig":-1})", "„rueckgaengig“: -1"},
  };
  // Beside each poisoned row: an open entry with an order, a done one with its completion and
  // one taken back, and a template whose points have no offset.
  const std::map<std::string, std::string> gute = {
      {"eintraege", eintrag("gut", "7", "Gut", R"(,"faellig":"2027-03-01","bestellung":)" + bestellung_mitglied()) + "," +
                        eintrag("fertig", "7", "Fertig", R"(,"status":"erledigt","erledigt_am":"2027-03-02")")},
      {"erledigungen", R"({"uid":"gute","sync_stand":"7","eintrag_uid":"fertig","datum":"2027-03-02","erstellt":"e"},)"
                       R"({"uid":"zurueck","sync_stand":"7","eintrag_uid":"gut","datum":"2027-02-01","erstellt":"e","rueckgaengig":1})"},
      {"vorlagen", R"({"uid":"vorlage:g","sync_stand":"7","name":"G","erstellt":"e","punkte":[{"pos":0,"titel":"P","abstand_anzahl":null,"abstand_einheit":null}]})"}};
  namespace st = kh_server::store;
  // Each case runs in a fresh database with the good rows plus one poisoned row.
  for (const auto& f : faelle) {
    kh_test::TempOrdner o;
    auto v = kh_test::neue_datenbank(o / "f.db");
    std::map<std::string, std::string> zeilen = gute;
    // operator[] creates an empty list for kategorien or personen, so the comma is only put in
    // when good rows are already there.
    zeilen[f.tabelle] += (zeilen[f.tabelle].empty() ? "" : ",") + f.zeile;
    std::string tabellen;
    // std::map keeps the table names in alphabetical order. The snapshot text is the same for
    // every run, apart from the poisoned row.
    for (const auto& [name, z] : zeilen) tabellen += (tabellen.empty() ? "{\"" : ",\"") + name + "\":[" + z + "]";
    tabellen += "}";
    const auto e = einlesung(v, tabellen);
    EXPECT_EQ(e.abgelehnt, 1u) << f.zeile;
    // The five good rows are gut, fertig, the completions gute and zurueck, and vorlage:g.
    // Whatever the poisoned row is, all five must be written.
    EXPECT_EQ(e.zahl, 5u) << f.zeile;
    ASSERT_TRUE(e.erste_ablehnung) << f.zeile;
    // The refusal names the poisoned row's table and the uid x.
    EXPECT_NE(e.erste_ablehnung->find(std::string(f.tabelle) + " x: "), std::string::npos) << *e.erste_ablehnung;
    EXPECT_NE(e.erste_ablehnung->find(f.grund), std::string::npos) << *e.erste_ablehnung;
    // The poisoned row is kept out entirely, not written in part.
    EXPECT_EQ(abfrage(v, "SELECT count(*) FROM " + std::string(f.tabelle) + " WHERE uid = 'x'"), "0") << f.zeile;
    // Both completions must arrive, including the one marked as taken back.
    EXPECT_EQ(abfrage(v, "SELECT count(*) FROM erledigungen WHERE uid IN ('gute', 'zurueck')"), "2") << f.zeile;

    const auto id = [&](const char* uid) {
      return std::stoll(abfrage(v, std::string("SELECT id FROM eintraege WHERE uid = '") + uid + "'"));
    };
    // The following store operations check that the merged rows are consistent enough for ordinary
    // use.
    const st::Datum heute = kh_test::heute();
    auto gut = st::eintrag(v, id("gut"), heute);
    ASSERT_TRUE(gut) << f.zeile;
    ASSERT_TRUE(gut->bestellung) << f.zeile;
    EXPECT_EQ(gut->bestellung->haendler, "Laden");
    // Postponing the open entry gut with an order, and then completing it, has to succeed.
    auto zurueckgestellt = st::zurueckstellen(v, id("gut"), kh_test::datum("2027-03-20"), heute);
    ASSERT_TRUE(zurueckgestellt) << f.zeile << ": " << zurueckgestellt.fehler().text();
    auto erledigt = st::erledigen(v, id("gut"), {}, heute);
    ASSERT_TRUE(erledigt) << f.zeile << ": " << erledigt.fehler().text();
    EXPECT_EQ(erledigt->status, st::Status::Erledigt);
    // Taking back the completion of fertig returns it to open and clears its completion date.
    auto zurueck = st::erledigung_zuruecknehmen(v, id("fertig"), heute);
    ASSERT_TRUE(zurueck) << f.zeile << ": " << zurueck.fehler().text();
    EXPECT_EQ(zurueck->status, st::Status::Offen);
    EXPECT_FALSE(zurueck->erledigt_am);
    // The entry that was taken back can then be postponed and completed again.
    zurueckgestellt = st::zurueckstellen(v, id("fertig"), kh_test::datum("2027-03-20"), heute);
    ASSERT_TRUE(zurueckgestellt) << f.zeile << ": " << zurueckgestellt.fehler().text();
    erledigt = st::erledigen(v, id("fertig"), {}, heute);
    ASSERT_TRUE(erledigt) << f.zeile << ": " << erledigt.fehler().text();
  }
}

// After a poisoned snapshot the merged entries stay usable: restoring from the trash, changing
// and completing (which moves the due date of a recurrence on).
TEST_F(Einlesen, AfterPoisonedRowsTheMergedEntriesStayUsable) {
  // papier is a deleted, completed entry with all its dates. gift has an unknown previous status.
  // rhythmus is a valid monthly interval. riesig has an interval count of 4294967295. The
  // completion ohne has a null entry, and leer has no date.
  const auto e = einlesung(
      db, R"({"eintraege":[)" + eintrag("papier", "7", "Papier", R"(,"status":"geloescht","status_vorher":"erledigt","erledigt_am":"2027-03-01","geloescht_am":"g")") + "," +
              eintrag("gift", "7", "Gift", R"(,"status":"geloescht","status_vorher":"kaputt")") + "," +
              eintrag("rhythmus", "7", "Rhythmus",
                      R"(,"faellig":"2027-03-01","iv_anzahl":1,"iv_einheit":"monate","iv_berechnung":"fix_ab_faelligkeit")") +
              "," + eintrag("riesig", "7", "Riesig", R"(,"faellig":"2027-03-01","iv_anzahl":4294967295,"iv_einheit":"tage","iv_berechnung":"ab_erledigung")") +
              R"(],"erledigungen":[{"uid":"ohne","sync_stand":"7","eintrag_uid":null,"datum":"2027-03-01","erstellt":"e"},)"
              R"({"uid":"leer","sync_stand":"7","eintrag_uid":"rhythmus","erstellt":"e"}]})");
  // Only papier and rhythmus are written. gift, riesig, ohne and leer make up the four refusals.
  EXPECT_EQ(e.zahl, 2u);
  EXPECT_EQ(e.abgelehnt, 4u);
  const auto id = [&](const char* uid) {
    return std::stoll(abfrage(db, std::string("SELECT id FROM eintraege WHERE uid = '") + uid + "'"));
  };
  // Restoring from the trash brings back the previous status that came with the row, "erledigt".
  auto zurueck = kh_server::store::wiederherstellen(db, id("papier"), kh_test::heute());
  ASSERT_TRUE(zurueck) << zurueck.fehler().text();
  EXPECT_EQ(zurueck->status, kh_server::store::Status::Erledigt);
  kh_server::store::EintragEingabe titel;
  titel.titel = "Neu";
  auto geaendert = kh_server::store::eintrag_aendern(db, id("rhythmus"), titel, kh_test::heute());
  ASSERT_TRUE(geaendert) << geaendert.fehler().text();
  auto erledigt = kh_server::store::erledigen(db, id("rhythmus"), {}, kh_test::heute());
  ASSERT_TRUE(erledigt) << erledigt.fehler().text();
  // Trace: a monthly interval counted from the due date 2027-03-01 moves on by one month, to
  // 2027-04-01.
  EXPECT_EQ(erledigt->faellig, kh_test::datum("2027-04-01"));
}

// A name taken here is resolved row by row: suffixes " (2)" to " (9)", then the row alone is
// refused; names that are no text are refused; names that differ only as texts both arrive.
TEST_F(Einlesen, CollidingNamesAreResolvedPerRow) {
  // Categories present in the new database are removed so only "Haus" can cause a clash.
  ASSERT_TRUE(db.ausfuehren("DELETE FROM kategorien"));
  still(db, "INSERT INTO kategorien(name, uid, sync_stand) VALUES('Haus', 'kat:haus', '5')");
  std::string zehn;
  for (int i = 0; i < 10; ++i)
    zehn += std::string(i ? "," : "") + R"({"uid":"k)" + std::to_string(i) + R"(","sync_stand":"7","name":"Haus"})";
  // The snapshot adds the names 0 and false as JSON values that are not text, and "0" and "false"
  // as text.
  auto e = einlesung(db, R"({"kategorien":[)" + zehn + R"(,{"uid":"n0","sync_stand":"7","name":0},)"
                         R"({"uid":"n1","sync_stand":"7","name":false},{"uid":"s0","sync_stand":"7","name":"0"},)"
                         R"({"uid":"s1","sync_stand":"7","name":"false"}]})");
  // Trace: k0 to k7 take the suffixes (2) to (9), which makes eight rows, and s0 and s1 arrive,
  // which makes ten. k8 and k9 find every suffix taken, and n0 and n1 are refused for their type,
  // which makes four refusals.
  EXPECT_EQ(e.zahl, 10u);
  EXPECT_EQ(e.abgelehnt, 4u);
  ASSERT_TRUE(e.erste_ablehnung);
  // k8 is the first refusal, so the message names it together with the last suffix that was tried.
  EXPECT_EQ(*e.erste_ablehnung, "kategorien k8: Name „Haus“ ist hier bis „Haus (9)“ vergeben");
  EXPECT_EQ(abfrage(db, "SELECT name FROM kategorien WHERE uid GLOB 'k[0-9]' ORDER BY id"),
            "Haus (2)|Haus (3)|Haus (4)|Haus (5)|Haus (6)|Haus (7)|Haus (8)|Haus (9)");
  // The text names "0" and "false" do not clash with each other or with anything local.
  EXPECT_EQ(abfrage(db, "SELECT name FROM kategorien WHERE uid GLOB '[ns][0-9]' ORDER BY uid"), "0|false");

  // Template names collide without regard to ASCII case.
  still(db, "INSERT INTO vorlagen(name, erstellt, uid, sync_stand) VALUES('Putzplan', 'e', 'vorlage:putzplan', '5')");
  // "PUTZPLAN" clashes with the local "Putzplan" even though the case differs.
  e = einlesung(db, R"({"vorlagen":[{"uid":"v2","sync_stand":"7","name":"PUTZPLAN","erstellt":"e"}]})");
  EXPECT_EQ(e.abgelehnt, 0u);
  // It is stored with the first suffix, and it is not counted as a refusal.
  EXPECT_EQ(abfrage(db, "SELECT name FROM vorlagen WHERE uid = 'v2'"), "PUTZPLAN (2)");
}

}  // namespace
