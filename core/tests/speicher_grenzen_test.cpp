// A large text of many tiny parts must not turn into a data structure many times its size: the
// JSON tree and the CSV rows stay bounded, while large texts of sensible shape still read.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "gemeinsam/json.h"
#include "gemeinsam/text.h"
#include "import/csv.h"
#include "import/lesen.h"
#include "import_hilfe.h"

namespace {

std::string wiederholt(const std::string& teil, std::size_t bytes) {
  std::string t;
  t.reserve(bytes + teil.size());
  while (t.size() < bytes) t += teil;
  return t;
}

constexpr std::size_t MIB = 1024 * 1024;

TEST(JsonSpeicher, ManySmallValuesAreRefusedSensibleLargeTextsRead) {
  // One import row with all its keys, as the page sends it.
  const std::string zeile =
      R"({"titel":"Heizung warten","beschreibung":"jährlich","faellig":"2026-01-01","intervall_anzahl":1,)"
      R"("intervall_einheit":"jahre","kategorie":"Haus","person":"Eva","hoch":false,"link":null,)"
      R"("zuletzt":null,"vergangen":false,"hinweise":[],"eltern":null,"ab_erledigung":false},)";
  std::string import_text = "{\"format\":\"csv\",\"eintraege\":[" + wiederholt(zeile, 5000 * zeile.size());
  import_text.back() = ']';
  import_text += '}';
  struct Fall {
    const char* name;
    std::string text;
    bool gelesen;
  };
  const Fall faelle[] = {
      {"array of zeros", "[" + wiederholt("0,", 4 * MIB) + "0]", false},
      {"array of empty strings", "[" + wiederholt("\"\",", 4 * MIB) + "0]", false},
      {"array of empty arrays", "[" + wiederholt("[],", 4 * MIB) + "0]", false},
      {"object of short keys", "{" + wiederholt("\"a\":0,", 4 * MIB) + "\"b\":0}", false},
      {"one long string", "{\"text\":\"" + std::string(24 * MIB, 'a') + "\"}", true},
      {"5000 import rows", import_text, true},
      {"a thousand small values", "[" + wiederholt("0,", 2000) + "0]", true},
  };
  for (const Fall& f : faelle) {
    auto r = kh_core::json::parsen(f.text);
    EXPECT_EQ(r.ok(), f.gelesen) << f.name;
    if (!r.ok()) {
      EXPECT_EQ(r.fehler().beschreibung, "memory limit exceeded") << f.name;
    }
  }
}

TEST(CsvSpeicher, RowKeepsItsFirstThousandCells) {
  auto zeilen = kh_core::import::csv_zeilen("Titel;" + std::string(5 * MIB, ';') + "\nx;y", ';');
  ASSERT_EQ(zeilen.size(), 2u);
  EXPECT_EQ(zeilen[0].size(), 1000u);
  EXPECT_EQ(zeilen[0][0], "Titel");
  EXPECT_EQ(zeilen[1], (std::vector<std::string>{"x", "y"}));
}

TEST(CsvSpeicher, LongCellIsCutAtACharacterWithAHint) {
  // "ä" is two bytes: an odd prefix puts the limit inside a character.
  const std::string titel = "x" + wiederholt("ä", MIB + 100);
  for (const char* name : {"liste.csv", "zitiert.csv", "todoist.csv"}) {
    const bool todoist = std::string(name) == "todoist.csv";
    const std::string zelle = std::string(name) == "zitiert.csv" ? "\"" + titel + "\"\"\"" : titel;
    const std::string text = todoist ? "TYPE,CONTENT\ntask," + titel + "\n" : "Titel\n" + zelle + "\nkurz\n";
    auto r = kh_core::import::lesen(text, name, kh_import_test::kHeute);
    ASSERT_EQ(r.eintraege.size(), todoist ? 1u : 2u) << name;
    const std::string& gekuerzt = r.eintraege[0].titel;
    EXPECT_LE(gekuerzt.size(), kh_core::import::ZELLE_HOECHSTENS) << name;
    EXPECT_GE(gekuerzt.size(), kh_core::import::ZELLE_HOECHSTENS - 1) << name;
    EXPECT_TRUE(kh_core::text::ist_gueltiges_utf8(gekuerzt)) << name;
    EXPECT_EQ(titel.compare(0, gekuerzt.size(), gekuerzt), 0) << name;
    EXPECT_NE(std::find(r.hinweise.begin(), r.hinweise.end(),
                        "1 Zelle länger als 1 MiB – nach 1 MiB abgeschnitten."),
              r.hinweise.end())
        << name;
  }
}

TEST(ImportSpeicher, OverlongTextOfAnyReaderIsCutWithAHint) {
  const std::string lang = " " + wiederholt("ö", MIB + 101) + " ";
  struct Fall {
    const char* name;
    std::string datei;
    std::string text;
  };
  const Fall faelle[] = {
      {"calendar", "a.ics", "BEGIN:VCALENDAR\nBEGIN:VTODO\nSUMMARY:" + lang + "\nEND:VTODO\nEND:VCALENDAR\n"},
      {"evernote", "a.enex", "<en-export><note><title>" + lang + "</title></note></en-export>"},
  };
  for (const Fall& f : faelle) {
    auto r = kh_core::import::lesen(f.text, f.datei, kh_import_test::kHeute);
    ASSERT_EQ(r.eintraege.size(), 1u) << f.name;
    const auto& e = r.eintraege[0];
    EXPECT_LE(e.titel.size(), kh_core::import::TEXT_HOECHSTENS) << f.name;
    EXPECT_GT(e.titel.size(), kh_core::import::TEXT_HOECHSTENS - 4) << f.name;
    EXPECT_TRUE(kh_core::text::ist_gueltiges_utf8(e.titel)) << f.name;
    EXPECT_TRUE(e.titel.starts_with("ööö")) << f.name;
    EXPECT_EQ(e.hinweise, std::vector<std::string>{"Eintrag 1: Text länger als 1 MiB – nach 1 MiB abgeschnitten."})
        << f.name;
  }
}

}  // namespace
