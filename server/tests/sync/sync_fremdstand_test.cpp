// Reading a foreign snapshot as a stream: the same snapshots are readable as with the JSON tree
// reader, a real database travels whole through the compact rows, and files are refused by kind
// and size before they are read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sync/einlesen.h"
#include "sync/fremdstand.h"
#include "sync/stand.h"
#include "test_hilfe.h"

namespace {

namespace fs = std::filesystem;
namespace sync = kh_server::sync;

TEST(Fremdstand, ReadsWhatTheTreeReaderReads) {
  const char* faelle[] = {
      R"({"geraet":"a","tabellen":{}})",
      R"({"geraet":"a","tabellen":{"eintraege":[{}]},"unbekannt":{"x":[1,{"y":2}]}})",
      R"({"tabellen":{}})",
      R"({"geraet":"a"})",
      R"({"geraet":1,"tabellen":{}})",
      R"({"geraet":"a","tabellen":{"eintraege":[1]}})",
      R"({"geraet":"a","tabellen":{"fremde_tabelle":[1]}})",
      R"({"geraet":"a","tabellen":{"eintraege":{}}})",
      R"({"geraet":"a","tabellen":{},"schema":"8"})",
      R"({"geraet":"a","tabellen":{},"schema":1.5})",
      R"({"geraet":"a","tabellen":{},"schema":9223372036854775808})",
      R"({"geraet":"a","tabellen":{},"geloescht":[{"uid":"u","tabelle":"t"}]})",
      R"({"geraet":"a","tabellen":{},"geloescht":[{"uid":"u","tabelle":"t","stand":5}]})",
      R"({"geraet":"a","tabellen":{},"geloescht":{}})",
      R"([])",
      R"("text")",
      R"({"geraet":"a","tabellen":{})",
      R"({"geraet":"a","tabellen":{}} x)",
      "{\"geraet\":\"a\xff\",\"tabellen\":{}}",
  };
  for (const char* text : faelle)
    EXPECT_EQ(sync::fremdstand_aus_text(text).ok(), sync::stand_aus_text(text).has_value()) << text;
}

TEST(Fremdstand, KeepsRowValuesInTheFormTheMergeBinds) {
  auto s = sync::fremdstand_aus_text(
      R"({"schema":7,"tabellen":{"eintraege":[{"uid":"u","n":null,"b":true,"i":-3,"g":18446744073709551615,)"
      R"("r":1.5,"t":"ä","a":[1,{"z":2,"a":"x"}],"i":4}],"fremd":[{"uid":"v"}]},"geraet":"g",)"
      R"("geloescht":[{"uid":"x","tabelle":"eintraege","stand":"9"}]})");
  ASSERT_TRUE(s) << s.fehler().text;
  EXPECT_EQ(s->geraet, "g");
  EXPECT_EQ(s->schema, 7);
  EXPECT_EQ(s->tabelle("fremd"), nullptr) << "tables that are not synced are not kept";
  const sync::FremdeZeilen* z = s->tabelle("eintraege");
  ASSERT_NE(z, nullptr);
  ASSERT_EQ(z->zahl(), 1u);
  const auto feld = [&](const char* name) { return *z->feld(0, *z->index(name)); };
  EXPECT_EQ(feld("n").art, sync::Wertart::Null);
  EXPECT_EQ(feld("b").ganz, 1);
  EXPECT_EQ(feld("i").ganz, 4) << "the last of a member given twice";
  EXPECT_EQ(feld("g").art, sync::Wertart::Real);
  EXPECT_EQ(feld("r").real, 1.5);
  EXPECT_EQ(feld("t").text, "ä");
  EXPECT_EQ(feld("a").art, sync::Wertart::Json);
  EXPECT_EQ(feld("a").text, R"([1,{"a":"x","z":2}])");
  ASSERT_EQ(s->grabstein_zahl(), 1u);
  EXPECT_EQ(s->grabstein(0).stand, "9");
}

// A database's snapshot merged into an empty one gives the same snapshot there (all but the
// device id): every table, reference, template point and tombstone travels.
TEST(Fremdstand, ASnapshotTravelsWhole) {
  kh_test::TempOrdner o;
  auto quelle = kh_test::neue_datenbank(o / "quelle.db");
  ASSERT_TRUE(quelle.ausfuehren(
      "INSERT INTO personen(name, erstellt) VALUES('Jö', '2027-01-01T10:00:00');"
      "INSERT INTO eintraege(uid, titel, erstellt, geaendert, faellig, person_id, kategorie_id, prioritaet, "
      "  iv_anzahl, iv_einheit, iv_berechnung, bestellung) "
      "  VALUES('e1', 'Vater', 'e', 'g', '2027-02-28', 1, 2, 'hoch', 3, 'monate', 'ab_erledigung', '{\"a\":1}');"
      "INSERT INTO eintraege(uid, titel, erstellt, geaendert, eltern_id, abstand_anzahl, abstand_einheit) "
      "  VALUES('e2', 'Kind', 'e', 'g', 1, -2, 'tage');"
      "INSERT INTO erledigungen(eintrag_id, datum, erstellt, wert, person_id) VALUES(1, '2027-01-31', 'e', 0.1, 1);"
      "INSERT INTO eintraege(uid, titel, erstellt, geaendert) VALUES('weg', 'Weg', 'e', 'g');"
      "DELETE FROM eintraege WHERE uid = 'weg';"))
      << quelle.letzter_fehler().kette();
  auto text = sync::stand_bytes(quelle);
  ASSERT_TRUE(text);
  auto fremd = sync::fremdstand_aus_text(text.wert());
  ASSERT_TRUE(fremd) << fremd.fehler().text;

  auto ziel = kh_test::neue_datenbank(o / "ziel.db");
  auto e = sync::einlesen(ziel, fremd.wert());
  ASSERT_TRUE(e) << e.fehler().kette();
  EXPECT_EQ(e->abgelehnt, 0u) << e->erste_ablehnung.value_or("");
  auto danach = sync::stand_bytes(ziel);
  ASSERT_TRUE(danach);
  const auto ohne_geraet = [](std::string t) { return t.substr(t.find(",\"schema\"")); };
  EXPECT_EQ(ohne_geraet(danach.wert()), ohne_geraet(text.wert()));
}

TEST(Fremdstand, FilesAreRefusedByKindAndSizeBeforeReading) {
  kh_test::TempOrdner o;
  EXPECT_EQ(sync::fremdstand_lesen(o / "fehlt.json").fehler().art, sync::LeseFehler::Art::Fehlt);
  ASSERT_EQ(::mkfifo((o / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(sync::fremdstand_lesen(o / "fifo").fehler().art, sync::LeseFehler::Art::Unlesbar);
  fs::create_directories(o / "ordner");
  EXPECT_EQ(sync::fremdstand_lesen(o / "ordner").fehler().art, sync::LeseFehler::Art::Unlesbar);

  // Sparse: takes no disk, and must not be read.
  const fs::path gross = o / "gross.json";
  std::ofstream(gross) << R"({"geraet":"a","tabellen":{}})";
  fs::resize_file(gross, sync::FREMDSTAND_GRENZE + 1);
  auto zu_gross = sync::fremdstand_lesen(gross);
  ASSERT_FALSE(zu_gross);
  EXPECT_EQ(zu_gross.fehler().art, sync::LeseFehler::Art::Zu_gross);
  EXPECT_NE(zu_gross.fehler().text.find("1024 MiB"), std::string::npos) << zu_gross.fehler().text;

  const fs::path klein = o / "klein.json";
  std::ofstream(klein) << R"({"geraet":"a","tabellen":{"eintraege":[{"uid":"u"}]}})";
  EXPECT_EQ(sync::fremdstand_lesen(klein, 20).fehler().art, sync::LeseFehler::Art::Zu_gross);
  auto gut = sync::fremdstand_lesen(klein);
  ASSERT_TRUE(gut);
  EXPECT_EQ(gut->tabelle("eintraege")->zahl(), 1u);
  std::ofstream(klein, std::ios::app) << " {";
  EXPECT_EQ(sync::fremdstand_lesen(klein).fehler().art, sync::LeseFehler::Art::Kaputt);
}

}  // namespace
