// The snapshot format: what this device exports, the readers' refusals, the value mapping and the
// atomic file write.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "sync/karte.h"
#include "sync/schreiben.h"
#include "sync/stand.h"
#include "sync/zustand.h"
#include "test_hilfe.h"

namespace {

namespace sync = kh_server::sync;
using kh_core::json::Wert;

// Tests for the snapshot that this device exports and reads back. The export reads the database
// into a tree, and `stand_text` turns that tree into text. `stand_bytes` writes the same text
// straight from the database, and one test requires both routes to give the same bytes. The
// readers `stand_aus_text`, `aus_json` and `geraet_aus_json` are checked on what they accept, what
// they refuse and how they map values. `sicher_schreiben` must replace a file whole, even when two
// writers race. `schluessel` returns an object's member names in their stored order, so the tests
// can check member order as well as content.
std::vector<std::string> schluessel(const Wert& w) {
  std::vector<std::string> aus;
  for (const auto& [k, v] : w.items()) aus.push_back(k);
  return aus;
}

class Stand : public kh_test::DatenbankTest {};

TEST_F(Stand, ExportFollowsTheTablesAndSortsMembers) {
  // Foreign keys are switched off so rows can keep ids that point nowhere. The parent's category
  // is deleted from under it, and the child names category 9999. Both rows must still export, with
  // a null category uid.
  ASSERT_TRUE(db.ausfuehren(
      "PRAGMA foreign_keys = OFF;"
      "INSERT INTO kategorien(name) VALUES('Oldtimer');"
      "INSERT INTO eintraege(uid, titel, erstellt, geaendert, kategorie_id) "
      "  VALUES('v', 'Vater', 'e', 'g', (SELECT id FROM kategorien WHERE name = 'Oldtimer'));"
      "INSERT INTO eintraege(uid, titel, erstellt, geaendert, eltern_id, kategorie_id) "
      "  VALUES('k', 'Kind', 'e', 'g', (SELECT id FROM eintraege WHERE uid = 'v'), 9999);"
      "DELETE FROM kategorien WHERE name = 'Oldtimer';"
      "PRAGMA foreign_keys = ON;")) << db.letzter_fehler().kette();
  auto s = sync::stand_lesen(db);
  ASSERT_TRUE(s) << s.fehler().kette();
  // Reading the snapshot must not leave a transaction open on the connection.
  EXPECT_FALSE(db.in_transaktion());
  const Wert w = Wert::parse(sync::stand_text(s.wert()));
  // Top-level members come in this fixed order, not alphabetically, while the members inside each
  // row are sorted.
  EXPECT_EQ(schluessel(w), (std::vector<std::string>{"geraet", "schema", "baumregeln", "tabellen", "geloescht"}));
  EXPECT_EQ(w["baumregeln"], 1);
  EXPECT_EQ(schluessel(w["tabellen"]),
            (std::vector<std::string>{"personen", "kategorien", "vorlagen", "eintraege", "erledigungen"}));
  EXPECT_EQ(w["schema"], 8);
  const auto& eintraege = w["tabellen"]["eintraege"];
  ASSERT_EQ(eintraege.size(), 2u);
  // Row members are sorted by bytes, and references appear as uid columns such as `eltern_uid`,
  // `kategorie_uid` and `person_uid` rather than as numeric ids.
  EXPECT_EQ(schluessel(eintraege[0]),
            (std::vector<std::string>{
                "abstand_anzahl", "abstand_einheit", "beschreibung", "bestellung", "eltern_uid", "erledigt_am",
                "erstellt", "faellig", "geaendert", "geloescht_am", "iv_anker", "iv_anzahl", "iv_berechnung",
                "iv_einheit", "iv_pause_bis", "iv_pause_von", "iv_pausiert", "kategorie_uid", "link",
                "mess_einheit", "mess_name", "naechster_schritt", "person_uid", "prioritaet", "quelle", "stand",
                "status", "status_vorher", "sync_stand", "titel", "uid", "zurueckgestellt_bis"}));
  // Row 1 is the child, so the parent row comes first in this export.
  EXPECT_EQ(eintraege[1]["eltern_uid"], "v");
  EXPECT_TRUE(eintraege[0]["kategorie_uid"].is_null()) << "the category was deleted";
  EXPECT_TRUE(eintraege[1]["kategorie_uid"].is_null()) << "the id points nowhere";
  // The deleted category left its tombstone.
  ASSERT_EQ(w["geloescht"].size(), 1u);
  EXPECT_EQ(schluessel(w["geloescht"][0]), (std::vector<std::string>{"uid", "tabelle", "stand"}));
  EXPECT_EQ(w["geloescht"][0]["uid"], "kat:oldtimer");
  // A template's points in ascending pos, as byte-sorted objects.
  const auto& vorlage = w["tabellen"]["vorlagen"][0];
  EXPECT_EQ(schluessel(vorlage["punkte"][0]),
            (std::vector<std::string>{"abstand_anzahl", "abstand_einheit", "pos", "titel"}));
  // Two reads of an unchanged database must give identical text, so the export is deterministic.
  EXPECT_EQ(sync::stand_text(s.wert()), sync::stand_text(sync::stand_lesen(db).wert()));
}

TEST_F(Stand, OddValuesExportSafely) {
  ASSERT_TRUE(db.ausfuehren(
      "INSERT INTO eintraege(uid, titel, erstellt, geaendert, beschreibung, link) "
      "  VALUES('x', 'a' || char(0) || 'b', 'e', 'g', CAST(X'66FF6F' AS TEXT), X'0102');"
      "INSERT INTO erledigungen(eintrag_id, datum, erstellt, wert) "
      "  VALUES((SELECT id FROM eintraege WHERE uid = 'x'), 'd', 'e', 9e999);"
      "DELETE FROM sync_meta WHERE schluessel = 'geraet';"));
  auto s = sync::stand_lesen(db);
  ASSERT_TRUE(s);
  const Wert w = Wert::parse(sync::stand_text(s.wert()));
  // With the device key gone from `sync_meta`, the export still succeeds and writes an empty
  // device id.
  EXPECT_EQ(w["geraet"], "");
  const auto& e = w["tabellen"]["eintraege"][0];
  // The lone 0xFF byte is not valid UTF-8, so it comes out as the replacement character U+FFFD,
  // encoded as EF BF BD.
  EXPECT_EQ(e["beschreibung"], "f\xEF\xBF\xBDo");
  EXPECT_TRUE(e["link"].is_null()) << "a blob";
  // 9e999 overflows to infinity, which JSON cannot hold, so the value exports as null.
  EXPECT_TRUE(w["tabellen"]["erledigungen"][0]["wert"].is_null()) << "infinite";
}

TEST_F(Stand, DirectTextEqualsTheTreeByteForByte) {
  ASSERT_TRUE(db.ausfuehren(
      "INSERT INTO personen(name, erstellt) VALUES('Jö \"\\ " "\t', 'e');"
      "INSERT INTO eintraege(uid, titel, erstellt, geaendert, beschreibung, link, person_id) "
      "  VALUES('x', 'a' || char(1) || char(10) || 'b', 'e', 'g', CAST(X'66FF6F' AS TEXT), X'0102', 1);"
      "INSERT INTO erledigungen(eintrag_id, datum, erstellt, wert) "
      "  VALUES((SELECT id FROM eintraege WHERE uid = 'x'), 'd', 'e', 0.1);"
      "INSERT INTO erledigungen(eintrag_id, datum, erstellt, wert) "
      "  VALUES((SELECT id FROM eintraege WHERE uid = 'x'), 'd', 'e', 3.0);"
      "INSERT INTO erledigungen(eintrag_id, datum, erstellt, wert) "
      "  VALUES((SELECT id FROM eintraege WHERE uid = 'x'), 'd', 'e', -9e999);"
      "DELETE FROM kategorien WHERE id = (SELECT min(id) FROM kategorien);"))
      << db.letzter_fehler().kette();
  auto baum = sync::stand_lesen(db);
  // The same database state goes through both routes. The state holds escapes, control characters,
  // a blob, negative infinity and a deleted first category.
  auto text = sync::stand_bytes(db);
  ASSERT_TRUE(baum);
  ASSERT_TRUE(text);
  EXPECT_EQ(text.wert(), sync::stand_text(baum.wert()));
  // A real value that happens to be whole must keep its fraction, giving 3.0 rather than 3.
  EXPECT_NE(text.wert().find(R"("wert":3.0)"), std::string::npos);
}

// A snapshot needs a string `geraet` and an object `tabellen`. Rows must be objects, `schema` must
// be an integer, tombstones need all three members and `geloescht` must be an array. Unknown
// members are ignored.
TEST(StandLesen, RefusesWhatIsNotASnapshot) {
  struct Fall {
    const char* text;
    bool lesbar;
  } faelle[] = {
      {R"({"geraet":"a","tabellen":{}})", true},
      {R"({"geraet":"a","tabellen":{"eintraege":[{}]},"unbekannt":1})", true},
      {R"({"tabellen":{}})", false},
      {R"({"geraet":"a"})", false},
      {R"({"geraet":1,"tabellen":{}})", false},
      {R"({"geraet":"a","tabellen":{"eintraege":[1]}})", false},
      {R"({"geraet":"a","tabellen":{"eintraege":{}}})", false},
      {R"({"geraet":"a","tabellen":{},"schema":"8"})", false},
      {R"({"geraet":"a","tabellen":{},"schema":1.5})", false},
      {R"({"geraet":"a","tabellen":{},"geloescht":[{"uid":"u","tabelle":"t"}]})", false},
      {R"({"geraet":"a","tabellen":{},"geloescht":{}})", false},
      {R"([])", false},
      {R"({"geraet":"a","tabellen":{})", false},
  };
  for (const auto& f : faelle) EXPECT_EQ(sync::stand_aus_text(f.text).has_value(), f.lesbar) << f.text;
  auto s = sync::stand_aus_text(R"({"geraet":"a","tabellen":{}})");
  // A missing schema reads as 0, and a missing tombstone list reads as empty.
  EXPECT_EQ(s->schema, 0);
  EXPECT_TRUE(s->geloescht.empty());
}

TEST(AusJson, MapsEveryKind) {
  // 18446744073709551615 is 2^64−1, which is above the int64 maximum.
  const Wert gross = Wert::parse("18446744073709551615");
  struct Fall {
    Wert json;
    sync::DbWert db;
  } faelle[] = {
      {nullptr, nullptr},
      {true, int64_t{1}},
      {false, int64_t{0}},
      {-5, int64_t{-5}},
      {Wert::parse("9223372036854775807"), std::numeric_limits<int64_t>::max()},
      {gross, 18446744073709551615.0},
      {2.5, 2.5},
      {"text", std::string("text")},
      {Wert::parse(R"({"b":1,"a":[true]})"), std::string(R"({"b":1,"a":[true]})")},
  };
  // Booleans become 1 or 0. An integer beyond int64 becomes a double. Objects are stored as their
  // JSON text with member order kept, so "b" stays before "a".
  for (const auto& f : faelle) EXPECT_EQ(sync::aus_json(f.json), f.db) << f.json.dump();
}

TEST(Geraetekarte, PrettyTextAndReader) {
  sync::Geraet g{"abc", "Küche", "test", "0.1.0", "2027-01-01T10:00:00+01:00", true};
  EXPECT_EQ(sync::geraet_text(g),
            "{\n  \"id\": \"abc\",\n  \"name\": \"Küche\",\n  \"art\": \"test\",\n  \"version\": \"0.1.0\",\n"
            "  \"zuletzt\": \"2027-01-01T10:00:00+01:00\",\n  \"ich\": true\n}");
  auto gelesen = sync::geraet_aus_json(Wert::parse(sync::geraet_text(g)));
  ASSERT_TRUE(gelesen);
  // The `ich` flag is written but not taken from the JSON, so a card read back is never this
  // device's own.
  EXPECT_FALSE(gelesen->ich);
  EXPECT_EQ(gelesen->name, "Küche");
  // A card without `zuletzt` is refused.
  EXPECT_FALSE(sync::geraet_aus_json(Wert::parse(R"({"id":"a","name":"b","art":"c","version":"d"})")));
}

TEST(SicherSchreiben, ReplacesWholeFilesAndLeavesNoTemporaryFile) {
  kh_test::TempOrdner o;
  const auto pfad = o / "stand.json";
  ASSERT_TRUE(sync::sicher_schreiben(pfad, "alt"));
  ASSERT_TRUE(sync::sicher_schreiben(pfad, "neu"));
  std::ifstream f(pfad);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "neu");
  // Only the target file remains in the directory, so no temporary file is left behind after a
  // replace.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(o.pfad()), {}), 1);

  // Writing into a missing directory fails, and the error text names the missing part of the path.
  auto fehler = sync::sicher_schreiben(o / "fehlt" / "stand.json", "x");
  ASSERT_FALSE(fehler);
  EXPECT_NE(fehler.fehler().find("fehlt"), std::string::npos) << fehler.fehler();
}

TEST(SicherSchreiben, TwoWritersOfOneFileNeverMixTheirBytes) {
  // Two processes with the same device id (a copied database) write the same file.
  kh_test::TempOrdner o;
  const auto pfad = o / "stand.json";
  const std::string a(100000, 'a');
  const std::string b(50000, 'b');
  auto schreiber = [&](const std::string& inhalt) {
    // An ASSERT failure here returns only from the lambda, so that thread stops writing while the
    // other carries on.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(sync::sicher_schreiben(pfad, inhalt));
  };
  std::thread t1(schreiber, a);
  std::thread t2(schreiber, b);
  t1.join();
  t2.join();
  std::ifstream f(pfad);
  const std::string ende((std::istreambuf_iterator<char>(f)), {});
  // After 100 interleaved writes the file holds exactly one writer's content, never a mix or a
  // truncated copy of both.
  EXPECT_TRUE(ende == a || ende == b);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(o.pfad()), {}), 1);
}

}  // namespace
