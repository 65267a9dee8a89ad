// A large text of many tiny parts must not turn into a data structure many times its size: the
// JSON tree and the CSV rows stay bounded, while large texts of sensible shape still read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "gemeinsam/json.h"
#include "gemeinsam/text.h"
#include "import/csv.h"
#include "import/lesen.h"
#include "import_hilfe.h"

// A small record for the body tests: a text, a list of numbers and an optional nested record.
struct Probe {
  std::string titel;
  std::vector<int64_t> zahlen;
  std::vector<std::string> namen;
};

template <>
struct kh_core::json::Leser<Probe> {
  static FormErgebnis<Probe> lesen(const Wert& w, const std::string& pfad) {
    auto o = Objekt::oeffnen(w, "Probe", {"titel", "zahlen", "namen"}, pfad);
    KH_TRY(o);
    Probe p;
    KH_TRY_SETZEN(p.titel, o->pflicht<std::string>("titel"));
    KH_TRY_SETZEN(p.zahlen, o->oder<std::vector<int64_t>>("zahlen", {}));
    KH_TRY_SETZEN(p.namen, o->oder<std::vector<std::string>>("namen", {}));
    return p;
  }
};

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

TEST(JsonKoerper, EveryWellFormedBodyIsReadAsSmallOnesAre) {
  namespace kj = kh_core::json;
  // Many tiny members and elements: far more tree than text, so these bodies are read lazily.
  const std::string fuell = wiederholt("\"a\":0,", 4 * MIB);
  const std::string nullen = wiederholt("7,", 4 * MIB) + "7";
  const std::string zeilen = wiederholt(R"({"titel":"t","zahlen":[1]},)", 4 * MIB) + R"({"titel":"ende"})";
  struct Fall {
    const char* name;
    std::string text;
    std::string fehler;  // empty: read
    std::string titel;
    std::size_t zahlen = 0;
  };
  const Fall faelle[] = {
      {"declared keys among 700,000 unknown ones", "{\"titel\":\"x\"," + fuell + "\"zahlen\":[1,2]}", "", "x", 2},
      {"a key written with an escape", "{\"tit\\u0065l\":\"y\"," + fuell + "\"b\":1}", "", "y", 0},
      {"a list of two million numbers", "{\"titel\":\"z\",\"zahlen\":[" + nullen + "]}", "", "z", 2 * MIB + 1},
      {"a key given twice", "{\"titel\":\"x\"," + fuell + "\"titel\":\"y\"}", "duplicate field `titel`", "", 0},
      {"a required key missing", "{" + fuell + "\"b\":1}", "missing field `titel`", "", 0},
      {"a wrong element deep in a list", "{\"titel\":\"x\",\"zahlen\":[" + nullen + ",\"8\"]}",
       "zahlen[2097153]: invalid type: string \"8\", expected i64", "", 0},
      {"a list where a text belongs", "{\"titel\":[" + nullen + "]}", "titel: invalid type: sequence, expected a string", "", 0},
      {"a map where a list belongs", "{\"titel\":\"x\",\"namen\":{" + fuell + "\"b\":1}}",
       "namen: invalid type: map, expected a sequence", "", 0},
      {"the record as a long array", "[" + nullen + "]", "invalid length 2097153, expected struct Probe with 3 elements", "", 0},
      {"the record as a short array of large parts", "[\"w\",[" + nullen + "],[]]", "", "w", 2 * MIB + 1},
  };
  for (const Fall& f : faelle) {
    auto w = kj::parsen_koerper(f.text);
    ASSERT_TRUE(w.ok()) << f.name;
    EXPECT_TRUE(kj::ist_roh(w.wert())) << f.name << ": read as a whole tree";
    auto r = kj::koerper_lesen<Probe>(f.text);
    if (!f.fehler.empty()) {
      ASSERT_FALSE(r.ok()) << f.name;
      EXPECT_EQ(r.fehler().art, kj::KoerperFehler::Art::Form) << f.name;
      EXPECT_EQ(r.fehler().text, f.fehler) << f.name;
      continue;
    }
    ASSERT_TRUE(r.ok()) << f.name << ": " << r.fehler().text;
    EXPECT_EQ(r.wert().titel, f.titel) << f.name;
    EXPECT_EQ(r.wert().zahlen.size(), f.zahlen) << f.name;
  }

  // A list of records, each built on its own.
  auto liste = kj::koerper_lesen<std::vector<Probe>>("[" + zeilen + "]");
  ASSERT_TRUE(liste.ok()) << liste.fehler().text;
  EXPECT_EQ(liste.wert().back().titel, "ende");
  EXPECT_EQ(liste.wert().front().zahlen, std::vector<int64_t>{1});

  // Taking the text: a lazily read body keeps its text alive in the reader.
  std::string genommen = "{\"titel\":\"n\"," + fuell + "\"namen\":[\"a\",\"b\"]}";
  auto n = kj::koerper_nehmen<Probe>(std::move(genommen));
  ASSERT_TRUE(n.ok()) << n.fehler().text;
  EXPECT_EQ(n.wert().namen, (std::vector<std::string>{"a", "b"}));
}

TEST(JsonKoerper, LazilyReadBodiesAreSeenThroughAsAWhole) {
  namespace kj = kh_core::json;
  const std::string text = "{\"x\":[1,{\"k\":\"v\"}]," + wiederholt("\"a\":0,", 4 * MIB) + "\"a\":[true,null]}";
  auto w = kj::parsen_koerper(text);
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE(kj::ist_roh(w.wert()));
  EXPECT_TRUE(kj::ist_objekt(w.wert()));
  EXPECT_FALSE(kj::ist_liste(w.wert()));
  EXPECT_EQ(kj::art_von(w.wert()), "map");
  EXPECT_EQ(kj::anzahl(w.wert()), 2u + (4 * MIB + 5) / 6);
  // Built in full and sorted: a key given twice keeps its last value.
  EXPECT_EQ(kj::schreiben(kj::sortiert(w.wert())), R"({"a":[true,null],"x":[1,{"k":"v"}]})");
  // Small bodies stay whole trees, as parsen() gives them.
  auto klein = kj::parsen_koerper(" [1, {\"a\": 2}] ");
  ASSERT_TRUE(klein.ok());
  EXPECT_FALSE(kj::ist_roh(klein.wert()));
  EXPECT_EQ(klein.wert(), kj::parsen("[1,{\"a\":2}]").wert());
  // A fault is named where it lies, however large the text.
  const std::string kaputt = "[" + wiederholt("0,", 4 * MIB) + "0,]";
  EXPECT_EQ(kj::parsen_koerper(kaputt).fehler().text(),
            "trailing comma at line 1 column " + std::to_string(kaputt.size()));
}

// A member of a body read lazily is looked at (kind, size) before it is built: a huge value
// where a short text belongs is refused as it stands, and a large container handed out stays
// kept as its text until its own parts are read.
TEST(JsonKoerper, MembersAreCheckedBeforeTheyAreBuilt) {
  namespace kj = kh_core::json;
  const std::string nullen = "[" + wiederholt("0,", 4 * MIB) + "0]";
  const std::string text = R"({"jsonrpc":"2.0","id":7,"title":)" + nullen +
                           R"(,"params":{"x":1},"id":8,"name":")" + std::string(100, 'n') + "\"}";
  auto w = kj::parsen_koerper(text);
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE(kj::ist_roh(w.wert()));
  const kj::Arten nur_text{kj::Art::Text};
  const kj::Arten kennung{kj::Art::Text, kj::Art::Zahl, kj::Art::Null};
  struct Fall {
    const char* name;
    kj::Arten arten;
    std::size_t hoechstens;
    std::string fehler;  // empty: read
    std::string wert;    // as written, when read
  };
  const Fall faelle[] = {
      {"title", nur_text, 1024, "title: invalid length " + std::to_string(nullen.size()) +
                                    ", expected at most 1024 bytes", ""},
      {"title", nur_text, SIZE_MAX, "title: invalid type: sequence, expected a string", ""},
      {"id", kennung, 64, "", "8"},  // the last of a key given twice
      {"params", nur_text, 64, "params: invalid type: map, expected a string", ""},
      {"name", nur_text, 64, "name: invalid length 102, expected at most 64 bytes", ""},
      {"name", nur_text, 102, "", "\"" + std::string(100, 'n') + "\""},
      {"fehlt", nur_text, 64, "", "absent"},
  };
  for (const Fall& f : faelle) {
    auto g = kj::glied(w.wert(), f.name, f.arten, "a string", f.hoechstens);
    if (!f.fehler.empty()) {
      ASSERT_FALSE(g.ok()) << f.name;
      EXPECT_EQ(g.fehler().text(), f.fehler) << f.name;
      continue;
    }
    ASSERT_TRUE(g.ok()) << f.name << ": " << g.fehler().text();
    EXPECT_EQ(g->has_value() ? kj::schreiben(**g) : "absent", f.wert) << f.name;
  }

  // Looked at one by one: kinds and sizes before anything is built; a large list stays text.
  std::vector<std::string> gesehen;
  kj::mitglieder_sehen(w.wert(), [&](const std::string& name, const kj::Teil& t) {
    gesehen.push_back(name + ":" + std::to_string(static_cast<int>(t.art())) + ":" +
                      std::to_string(t.groesse()));
    if (t.art() == kj::Art::Liste) {
      EXPECT_TRUE(kj::ist_roh(t.wert()));
    }
    return true;
  });
  EXPECT_EQ(gesehen, (std::vector<std::string>{"jsonrpc:3:5", "id:2:1",
                                               "title:4:" + std::to_string(nullen.size()),
                                               "params:5:7", "id:2:1", "name:3:102"}));
}

}  // namespace
