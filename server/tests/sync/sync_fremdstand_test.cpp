// Reading a foreign snapshot as a stream: the same snapshots are readable as with the JSON tree
// reader, a real database travels whole through the compact rows, and files are refused by kind
// and size before they are read.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <fstream>
#include <string>

#include "sync/einlesen.h"
#include "sync/fremdstand.h"
#include "sync/stand.h"
#include "sync_hilfe.h"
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
  // Only acceptance is compared, not what is read, so each case passes when both readers accept it
  // or both refuse it. The cases cover missing or mistyped members, odd schema values, tombstones
  // with and without a stand, a root that is not an object, cut-off and trailing text, and a raw
  // 0xff byte inside a string.
  for (const char* text : faelle)
    EXPECT_EQ(sync::fremdstand_aus_text(text).ok(), sync::stand_aus_text(text).has_value()) << text;
}

TEST(Fremdstand, KeepsRowValuesInTheFormTheMergeBinds) {
  // "geraet" comes after "tabellen" here, so the stream reader must not rely on member order. "i"
  // is given twice. "g" is 2^64-1, which no int64 holds. "m" is exactly the int64 minimum, which
  // does fit.
  auto s = sync::fremdstand_aus_text(
      R"({"schema":7,"tabellen":{"eintraege":[{"uid":"u","sync_stand":"1","n":null,"b":true,"i":-3,)"
      R"("g":18446744073709551615,"r":1.5,"t":"ä","i":4,"m":-9223372036854775808}],"fremd":[{"uid":"v"}],)"
      R"("vorlagen":[{"uid":"v","sync_stand":"1","punkte":[1,{"z":[true,null,-0.5],"a":"x\"y"},18446744073709551615]}]},)"
      R"("geraet":"g","geloescht":[{"uid":"x","tabelle":"eintraege","stand":"9","mehr":[1]}]})");
  ASSERT_TRUE(s) << s.fehler().text;
  EXPECT_EQ(s->geraet, "g");
  EXPECT_EQ(s->schema, 7);
  EXPECT_EQ(s->abgelehnt, 0u) << s->erste_ablehnung.value_or("");
  // "fremd" holds a row with a uid, but no table of that name is synced, so it is left out rather
  // than counted as refused.
  EXPECT_EQ(s->tabelle("fremd"), nullptr) << "tables that are not synced are not kept";
  const sync::FremdeZeilen* z = s->tabelle("eintraege");
  ASSERT_NE(z, nullptr);
  ASSERT_EQ(z->zahl(), 1u);
  // Looks up the column's index by name, then the value of that column in the only row.
  const auto feld = [&](const char* name) { return *z->feld(0, *z->index(name)); };
  EXPECT_EQ(feld("n").art, sync::Wertart::Null);
  // A JSON true is kept as the whole number 1.
  EXPECT_EQ(feld("b").ganz, 1);
  EXPECT_EQ(feld("i").ganz, 4) << "the last of a member given twice";
  EXPECT_EQ(feld("m").ganz, std::numeric_limits<int64_t>::min());
  // 18446744073709551615 exceeds int64, so it falls back to a real instead of wrapping around.
  EXPECT_EQ(feld("g").art, sync::Wertart::Real);
  EXPECT_EQ(feld("r").real, 1.5);
  EXPECT_EQ(feld("t").text, "ä");
  const sync::FremdeZeilen* v = s->tabelle("vorlagen");
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->zahl(), 1u);
  // A nested member of a template keeps its JSON text exactly as written, with the escaped quote
  // and the too-large integer unchanged. It is not rebuilt from parsed numbers.
  const auto punkte = *v->feld(0, *v->index("punkte"));
  EXPECT_EQ(punkte.art, sync::Wertart::Json);
  EXPECT_EQ(punkte.text, R"([1,{"z":[true,null,-0.5],"a":"x\"y"},18446744073709551615])");
  ASSERT_EQ(s->grabstein_zahl(), 1u);
  // The tombstone's extra member "mehr" is ignored without a refusal, and its stand stays the text
  // "9".
  EXPECT_EQ(s->grabstein(0).stand, "9");
}

// Rows that hold what no column takes are refused one by one while reading (the first reason
// named), rows that cannot be placed are dropped, and the other rows are kept.
TEST(Fremdstand, RowsAreRefusedForWhatTheyHold) {
  // Ten bytes past the text limit, so any column holding it is refused.
  const std::string lang(sync::TEXT_GRENZE + 10, 'x');
  std::string viele;
  // Runs FELDER_GRENZE + 1 times, on top of uid and sync_stand. Every member is named "f", so the
  // limit counts members as read, not distinct names.
  for (std::size_t i = 0; i <= sync::FELDER_GRENZE; ++i) viele += R"(,"f":0)";
  std::string grosse_punkte = "[";
  // Each point takes about 22 bytes with its comma, so 80000 of them come to about 1.7 MB, over
  // the 1 MiB a points column may hold.
  for (int i = 0; i < 80000; ++i) grosse_punkte += std::string(i ? "," : "") + R"({"pos":1,"titel":"T"})";
  grosse_punkte += "]";
  struct Fall {
    std::string tabelle, mehr, grund;  // grund empty: kept
  };
  // The three cut-off cases cross the text limit only after escapes are decoded. In the first, the
  // limit lands inside an escaped surrogate pair; in the second, inside a two-byte "ä". In the row
  // case, nine texts each stay 100 bytes under the text limit, but together they pass 8 MiB.
  const std::vector<Fall> faelle = {
      {"eintraege", R"(,"titel":"gut")", ""},
      {"eintraege", R"(,"titel":["x"])", "„titel“: verschachtelter Wert"},
      {"eintraege", R"(,"titel":{"a":[1,[2]]})", "„titel“: verschachtelter Wert"},
      {"eintraege", R"(,"unbekannt":[1])", "„unbekannt“: verschachtelter Wert"},
      {"eintraege", R"(,"titel":")" + lang + "\"", "„titel“: Text länger als 1 MiB"},
      // Cut off where the rest can go: not within a surrogate pair or a UTF-8 sequence.
      {"eintraege", R"(,"titel":")" + std::string(sync::TEXT_GRENZE - 3, 'x') + R"(\ud83d\ude00ää\n\ud83d\ude00")",
       "„titel“: Text länger als 1 MiB"},
      {"eintraege", R"(,"titel":")" + std::string(sync::TEXT_GRENZE - 1, 'x') + R"(äääää\"")",
       "„titel“: Text länger als 1 MiB"},
      {"eintraege", ",\"" + std::string(300, 'n') + "\":1", "ein Feldname ist länger als 256 Bytes"},
      {"eintraege", viele, "mehr als 1024 Felder"},
      {"eintraege", std::string(R"(,"a":")") + std::string(sync::TEXT_GRENZE - 100, 'a') + R"(","b":")" +
                        std::string(sync::TEXT_GRENZE - 100, 'b') + "\"" + std::string(R"(,"c":")") +
                        std::string(sync::TEXT_GRENZE - 100, 'c') + "\"" + R"(,"d":")" +
                        std::string(sync::TEXT_GRENZE - 100, 'd') + "\"" + R"(,"e":")" +
                        std::string(sync::TEXT_GRENZE - 100, 'e') + "\"" + R"(,"f":")" +
                        std::string(sync::TEXT_GRENZE - 100, 'f') + "\"" + R"(,"g":")" +
                        std::string(sync::TEXT_GRENZE - 100, 'g') + "\"" + R"(,"h":")" +
                        std::string(sync::TEXT_GRENZE - 100, 'h') + "\"" + R"(,"i":")" +
                        std::string(sync::TEXT_GRENZE - 100, 'i') + "\"",
       "Zeile größer als 8 MiB"},
      {"vorlagen", R"(,"punkte":[{"pos":1,"titel":"T"}])", ""},
      {"vorlagen", R"(,"punkte":)" + grosse_punkte, "„punkte“ größer als 1 MiB"},
      {"vorlagen", R"(,"name":[])", "„name“: verschachtelter Wert"},
  };
  // Each case puts its members into row "b", between two plain rows "a" and "c", so the test shows
  // whether the neighbours survive.
  for (const auto& f : faelle) {
    const std::string text = R"({"geraet":"g","tabellen":{")" + f.tabelle + R"(":[{"uid":"a","sync_stand":"1"},)" +
                             R"({"uid":"b","sync_stand":"1")" + f.mehr + R"(},{"uid":"c","sync_stand":"1"}]}})";
    auto s = sync::fremdstand_aus_text(text);
    ASSERT_TRUE(s) << f.grund << ": " << s.fehler().text;
    const sync::FremdeZeilen* z = s->tabelle(f.tabelle);
    ASSERT_NE(z, nullptr);
    // A refused row is dropped, so 3 rows become 2.
    EXPECT_EQ(z->zahl(), f.grund.empty() ? 3u : 2u) << f.grund;
    EXPECT_EQ(s->abgelehnt, f.grund.empty() ? 0u : 1u) << f.grund;
    if (!f.grund.empty()) {
      // The reason is prefixed with the table and the refused row's uid.
      EXPECT_EQ(s->erste_ablehnung, f.tabelle + " b: " + f.grund);
    }
    // The last kept row is still "c", so reading went on past the refused row.
    EXPECT_EQ(z->text(z->zahl() - 1, z->index("uid")), std::optional<std::string_view>("c")) << f.grund;
  }

  // Rows that cannot be placed are dropped silently; a tombstone's own texts cannot be refused.
  auto ohne = sync::fremdstand_aus_text(
      R"({"geraet":"g","tabellen":{"eintraege":[{},{"uid":"a"},{"sync_stand":"1"},{"uid":1,"sync_stand":"1"}]}})");
  ASSERT_TRUE(ohne);
  // Rows lacking a string uid or sync_stand are dropped without adding to abgelehnt.
  EXPECT_EQ(ohne->tabelle("eintraege")->zahl(), 0u);
  EXPECT_EQ(ohne->abgelehnt, 0u);
  // A tombstone with a nested or overlong uid fails the whole snapshot, not just one entry.
  EXPECT_FALSE(sync::fremdstand_aus_text(
      R"({"geraet":"g","tabellen":{},"geloescht":[{"uid":["a"],"tabelle":"eintraege","stand":"1"}]})"));
  EXPECT_FALSE(sync::fremdstand_aus_text(R"({"geraet":"g","tabellen":{},"geloescht":[{"uid":")" + lang +
                                         R"(","tabelle":"eintraege","stand":"1"}]})"));
}

// A database's snapshot merged into an empty one gives the same snapshot there (all but the
// device id): every table, reference, template point and tombstone travels.
TEST(Fremdstand, ASnapshotTravelsWhole) {
  kh_test::TempOrdner o;
  auto quelle = kh_test::neue_datenbank(o / "quelle.db");
  // The source holds a person, an entry with order JSON, a child entry with a negative offset, a
  // completion, and a deleted entry whose deletion should travel as a tombstone.
  ASSERT_TRUE(quelle.ausfuehren(
      "INSERT INTO personen(name, erstellt) VALUES('Jö', '2027-01-01T10:00:00');"
      "INSERT INTO eintraege(uid, titel, erstellt, geaendert, faellig, person_id, kategorie_id, prioritaet, "
      "  iv_anzahl, iv_einheit, iv_berechnung, bestellung) "
      "  VALUES('e1', 'Vater', 'e', 'g', '2027-02-28', 1, 2, 'hoch', 3, 'monate', 'ab_erledigung', "
      "  '{\"haendler\":\"L\",\"nummer\":\"\",\"preis\":null,\"status\":\"bestellt\",\"sendung\":\"\",' || "
      "  '\"rueckgabe_bis\":null,\"garantie_bis\":null,\"verlauf\":[]}');"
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
  // Keeps everything from ",\"schema\"" on. The device id comes before it in the output, so only
  // the device id is left out of the comparison.
  const auto ohne_geraet = [](std::string t) { return t.substr(t.find(",\"schema\"")); };
  EXPECT_EQ(ohne_geraet(danach.wert()), ohne_geraet(text.wert()));
}

// Peak memory of the process (kB) since the last reset; none where it cannot be reset.
std::optional<int64_t> spitze_kb() {
  // VmHWM is the peak resident size in kB. stoll skips the leading blanks and stops at " kB". No
  // such file or line gives nullopt.
  std::ifstream status("/proc/self/status");
  for (std::string zeile; std::getline(status, zeile);)
    if (zeile.starts_with("VmHWM:")) return std::stoll(zeile.substr(6));
  return std::nullopt;
}
bool spitze_zuruecksetzen() {
  ::malloc_trim(0);
  std::ofstream clear_refs("/proc/self/clear_refs");
  // Writing 5 to clear_refs resets the peak resident size. Where the write fails, good() is false
  // and the caller skips the test.
  clear_refs << "5";
  clear_refs.flush();
  return clear_refs.good();
}

// Reading and merging a foreign snapshot costs at most about twice its file, whatever its rows
// hold. Sanitizer builds keep freed memory on purpose, so the figure is checked without them.
TEST(Fremdstand, ASnapshotCostsAtMostAboutTwiceItsFile) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "memory figures are not meaningful under AddressSanitizer";
#endif
  // Each file is grown to just past 12 MiB.
  constexpr std::size_t GROESSE = std::size_t{12} << 20;
  struct Fall {
    const char* name;
    std::string kopf;                                  // up to the first row
    std::function<std::string(std::size_t)> zeile;    // row i
    std::string fuss;
    // Names the expected error text; an empty text means the file must read and merge.
    std::string kaputt = {};  // why the snapshot is not read; empty when it is
    // Cases with an empty separator build one continuous value or a run of blanks instead of a
    // list of rows.
    std::string trenner = ",";
  };
  const std::string eintraege = R"({"geraet":"g","tabellen":{"eintraege":[)";
  const std::vector<Fall> faelle = {
      {"empty objects", eintraege, [](std::size_t) { return std::string("{}"); }, "]}}",
       "kein gültiger Stand (zu viele leere Werte hintereinander)"},
      {"blanks", eintraege + "{}", [](std::size_t) { return std::string(" \n\t"); }, "]}}", "", ""},
      {"a long number", eintraege + R"({"uid":"u","sync_stand":"1","titel":1)",
       [](std::size_t) { return std::string("0000"); }, "}]}}", "kein gültiger Stand (ein Wert ist zu lang)", ""},
      {"rows placed but refused", eintraege,
       [](std::size_t) { return std::string(R"({"uid":"1","sync_stand":"2"})"); }, "]}}"},
      {"a nested array as a title", eintraege + R"({"uid":"u","sync_stand":"1","titel":[)",
       [](std::size_t) { return std::string("0"); }, "]}]}}"},
      {"nested objects as points", R"({"geraet":"g","tabellen":{"vorlagen":[{"uid":"u","sync_stand":"1","punkte":[)",
       [](std::size_t) { return std::string(R"({"a":[{}]})"); }, "]}]}}"},
      {"one long title", eintraege + R"({"uid":"u","sync_stand":"1","titel":")",
       [](std::size_t) { return std::string(64, 'x'); }, "\"}]}}", "", ""},
      // A deep tree whose root waits for a parent not here: nothing is written, so the figure is
      // the reader's and the merge order's, not the database's page cache.
      {"entries", eintraege,
       [](std::size_t i) {
         // Entry i names e(i/2) as its parent, so e1 and e2 hang under e0, e3 under e1, and so on.
         // e0 names a parent that is absent.
         return kh_test::fremder_eintrag("e" + std::to_string(i), "20260101000000000-g", "Eintrag " + std::to_string(i),
                                         R"(,"eltern_uid":")" + (i ? "e" + std::to_string(i / 2) : "fehlt") + "\"");
       },
       "]}}"},
  };
  for (const auto& f : faelle) {
    kh_test::TempOrdner o;
    const fs::path datei = o / "stand.json";
    {
      std::ofstream aus(datei, std::ios::binary);
      aus << f.kopf;
      std::size_t geschrieben = f.kopf.size();
      // Rows are added until the size reaches GROESSE, so the last row can overshoot it a little.
      for (std::size_t i = 0; geschrieben < GROESSE; ++i) {
        const std::string z = (i ? f.trenner : "") + f.zeile(i);
        aus << z;
        geschrieben += z.size();
      }
      aus << f.fuss;
    }
    // Converted to kB to match the VmHWM figures.
    const auto groesse_kb = static_cast<int64_t>(fs::file_size(datei) / 1024);
    // The database is made before the reset, so its creation does not count toward the peak.
    auto v = kh_test::neue_datenbank(o / "f.db");
    if (!spitze_zuruecksetzen()) GTEST_SKIP() << "the peak memory cannot be reset here";
    const auto vorher = spitze_kb();
    ASSERT_TRUE(vorher);
    {
      // Reading and merging both happen after the reset, so the peak covers the two together.
      auto stand = sync::fremdstand_lesen(datei);
      if (!f.kaputt.empty()) {
        ASSERT_FALSE(stand) << f.name;
        EXPECT_EQ(stand.fehler().text, f.kaputt);
      } else {
        ASSERT_TRUE(stand) << f.name << ": " << stand.fehler().text;
        ASSERT_TRUE(sync::einlesen(v, stand.wert())) << f.name;
      }
    }
    const int64_t zuwachs = *spitze_kb() - *vorher;
    std::printf("%s: %lld MiB file, peak +%lld MiB (%.2fx)\n", f.name, static_cast<long long>(groesse_kb / 1024),
                static_cast<long long>(zuwachs / 1024), static_cast<double>(zuwachs) / static_cast<double>(groesse_kb));
    // The limit is twice the file plus 4 MiB of slack. A 12 MiB file (12288 kB) may raise the peak
    // by at most 2·12288 + 4096 = 28672 kB.
    EXPECT_LE(zuwachs, 2 * groesse_kb + 4 * 1024) << f.name;
  }
}

TEST(Fremdstand, FilesAreRefusedByKindAndSizeBeforeReading) {
  kh_test::TempOrdner o;
  EXPECT_EQ(sync::fremdstand_lesen(o / "fehlt.json").fehler().art, sync::LeseFehler::Art::Fehlt);
  // A reader that opened the FIFO would wait for a writer. Refusing it as Unlesbar shows its kind
  // is checked first.
  ASSERT_EQ(::mkfifo((o / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(sync::fremdstand_lesen(o / "fifo").fehler().art, sync::LeseFehler::Art::Unlesbar);
  fs::create_directories(o / "ordner");
  EXPECT_EQ(sync::fremdstand_lesen(o / "ordner").fehler().art, sync::LeseFehler::Art::Unlesbar);

  // Sparse: takes no disk, and must not be read.
  const fs::path gross = o / "gross.json";
  std::ofstream(gross) << R"({"geraet":"a","tabellen":{}})";
  // The file becomes one byte over the limit but stays sparse. It is refused from its size alone,
  // and the message names the 512 MiB limit.
  fs::resize_file(gross, sync::FREMDSTAND_GRENZE + 1);
  auto zu_gross = sync::fremdstand_lesen(gross);
  ASSERT_FALSE(zu_gross);
  EXPECT_EQ(zu_gross.fehler().art, sync::LeseFehler::Art::Zu_gross);
  EXPECT_NE(zu_gross.fehler().text.find("512 MiB"), std::string::npos) << zu_gross.fehler().text;

  const fs::path klein = o / "klein.json";
  std::ofstream(klein) << R"({"geraet":"a","tabellen":{"eintraege":[{"uid":"u","sync_stand":"1"}]}})";
  // The second argument sets a lower limit than the file's length, so even this small valid file
  // is refused as too large.
  EXPECT_EQ(sync::fremdstand_lesen(klein, 20).fehler().art, sync::LeseFehler::Art::Zu_gross);
  auto gut = sync::fremdstand_lesen(klein);
  ASSERT_TRUE(gut);
  EXPECT_EQ(gut->tabelle("eintraege")->zahl(), 1u);
  // Appending " {" leaves text after the complete snapshot, which makes it Kaputt instead of
  // readable.
  std::ofstream(klein, std::ios::app) << " {";
  EXPECT_EQ(sync::fremdstand_lesen(klein).fehler().art, sync::LeseFehler::Art::Kaputt);
}

}  // namespace
