// The inbox of shared items: reading an item, the title rules, and a pass over a folder.
#include "sync/eingang.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "protokoll_mitschnitt.h"
#include "sync/ablage.h"
#include "test_hilfe.h"

namespace kh_test {
namespace {

using kh_server::eingang::Geteilt;
using kh_server::eingang::Uebernahme;
namespace fs = std::filesystem;

// Repeats t n times, so a count of zero or less gives an empty string; mal("ä", 250) is 250
// characters but 500 bytes in UTF-8, which lets the title cases tell characters from bytes.
std::string mal(const std::string& t, int n) {
  std::string aus;
  for (int i = 0; i < n; ++i) aus += t;
  return aus;
}

// geteilt_lesen accepts only one JSON object in valid UTF-8 with nothing after it, whose titel,
// text and link are strings or null. Other keys are ignored even when repeated, but a known key
// given twice makes the item unreadable.
TEST(Geteilt, ReadingIsStrict) {
  struct Fall {
    const char* name;
    std::string text;
    bool lesbar;
  };
  const Fall faelle[] = {
      {"all three", R"({"titel":"T","text":"x","link":"https://a"})", true},
      {"nulls and other keys", R"({"titel":null,"anders":[1],"anders":2})", true},
      {"empty object", "{}", true},
      {"not JSON", "titel: T", false},
      {"an array", R"(["T","x","https://a"])", false},
      {"a string", R"("T")", false},
      {"title twice", R"({"titel":"a","titel":"b"})", false},
      {"number", R"({"text":5})", false},
      {"object value", R"({"link":{}})", false},
      {"bool value", R"({"titel":true})", false},
      {"invalid UTF-8", "{\"titel\":\"\xff\"}", false},
      {"trailing bytes", R"({"titel":"T"} x)", false},
  };
  // Streaming the case name into the failure message shows which row failed.
  for (const auto& f : faelle)
    EXPECT_EQ(kh_server::eingang::geteilt_lesen(f.text).has_value(), f.lesbar) << f.name;
}

TEST(Geteilt, Sauber) {
  using kh_server::eingang::sauber;
  // White space is trimmed at both ends, including tab, newline and the no-break space U+00A0; the
  // single blank inside stays.
  EXPECT_EQ(sauber(std::string(" \t a b\u00a0\n")), "a b");
  // When only white space remains (here the ideographic space U+3000 and CR LF), the result is
  // nullopt, not an empty string.
  EXPECT_EQ(sauber(std::string("\u3000 \r\n")), std::nullopt);
  EXPECT_EQ(sauber(std::nullopt), std::nullopt);
}

TEST(Geteilt, TitleRules) {
  // At 500 bytes, a cut after 200 bytes would leave 100 characters, so expecting 200 "ä" proves
  // the cut counts characters.
  const std::string lang_text = mal("ä", 250);
  const std::string lang_link = "https://" + mal("x", 130);
  struct Fall {
    const char* name;
    Geteilt geteilt;
    std::optional<Uebernahme> erwartet;
  };
  const Fall faelle[] = {
      {"own title wins, whole",
       {" Titel ", "Text", "https://a.de"},
       Uebernahme{"Titel", "Text", "https://a.de"}},
      {"long own title is not cut",
       {mal("t", 300), std::nullopt, std::nullopt},
       Uebernahme{mal("t", 300), std::nullopt, std::nullopt}},
      {"blank title, first words line",
       {"   ", " \n  Ein paar Worte  \nZweite Zeile", std::nullopt},
       Uebernahme{"Ein paar Worte", "Ein paar Worte  \nZweite Zeile", std::nullopt}},
      {"one-line text: no description",
       {std::nullopt, "Nur eine Zeile", std::nullopt},
       Uebernahme{"Nur eine Zeile", std::nullopt, std::nullopt}},
      {"CR before LF is white space",
       {std::nullopt, "\r\n\t\r\nZeile\r\nmehr", std::nullopt},
       Uebernahme{"Zeile", "Zeile\r\nmehr", std::nullopt}},
      {"link line passed over",
       {std::nullopt, "https://a.de/x\n\nDanach", "https://a.de/x"},
       Uebernahme{"Danach", "https://a.de/x\n\nDanach", "https://a.de/x"}},
      {"text is the link",
       {std::nullopt, " https://www.a.de/x ", "https://www.a.de/x"},
       Uebernahme{"a.de/x", std::nullopt, "https://www.a.de/x"}},
      {"link only",
       {std::nullopt, std::nullopt, "https://www.example.org/pfad//"},
       Uebernahme{"example.org/pfad", std::nullopt, "https://www.example.org/pfad//"}},
      {"www. only once, lower case only",
       {std::nullopt, std::nullopt, "www.www.a.de"},
       Uebernahme{"www.a.de", std::nullopt, "www.www.a.de"}},
      {"WWW. stays",
       {std::nullopt, std::nullopt, "http://WWW.a.de/"},
       Uebernahme{"WWW.a.de", std::nullopt, "http://WWW.a.de/"}},
      {"only the first :// goes",
       {std::nullopt, std::nullopt, "a://b://c"},
       Uebernahme{"b://c", std::nullopt, "a://b://c"}},
      {"scheme only gives an empty title",
       {std::nullopt, std::nullopt, "https://"},
       Uebernahme{"", std::nullopt, "https://"}},
      {"text line cut at 200 characters, not bytes",
       {std::nullopt, lang_text, std::nullopt},
       Uebernahme{mal("ä", 200), lang_text, std::nullopt}},
      {"link title cut at 120 characters",
       {std::nullopt, std::nullopt, lang_link},
       Uebernahme{mal("x", 120), std::nullopt, lang_link}},
      {"text equal to the title: no description",
       {"Gleich", " Gleich ", std::nullopt},
       Uebernahme{"Gleich", std::nullopt, std::nullopt}},
      {"nothing at all", {std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
      {"all blank", {" ", "\n \n", "\t"}, std::nullopt},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(kh_server::eingang::uebernahme(f.geteilt), f.erwartet) << f.name;
}

// DatenbankTest supplies ordner, db, heute, wert and sql; the inbox is a subfolder created fresh
// for each test.
class Eingang : public DatenbankTest {
 protected:
  fs::path inbox = ordner / "Eingang";
  void SetUp() override { fs::create_directories(inbox); }

  // The temporary stream is closed at the end of the statement, so the file is complete before a
  // pass reads it; binary mode writes the bytes unchanged.
  void ablegen(const std::string& name, const std::string& inhalt) {
    std::ofstream(inbox / name, std::ios::binary) << inhalt;
  }
  // Returns how many items this pass stored as entries.
  uint64_t einlesen() { return kh_server::eingang::einlesen(db, inbox, heute); }
  // Sorted, because directory_iterator gives no fixed order.
  std::vector<std::string> namen() {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(inbox)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
  }
};

// A null title falls back to the first text line. The file is removed once stored, and the entry
// gets source "Geteilt", status offen, priority normal, no due date or category, and a
// 36-character uid.
TEST_F(Eingang, GoodItemBecomesAnOpenEntry) {
  ablegen("a.json", R"({"titel":null,"text":"  Hallo Welt\nmehr  ","link":" https://a.de "})");
  EXPECT_EQ(einlesen(), 1u);
  EXPECT_TRUE(namen().empty());
  EXPECT_EQ(
      wert(
          "SELECT titel || '|' || beschreibung || '|' || link || '|' || quelle || '|' || status || "
          "'|' || "
          "prioritaet || '|' || ifnull(faellig, '-') || '|' || ifnull(kategorie_id, '-') || '|' || "
          "length(uid) FROM eintraege"),
      "Hallo Welt|Hallo Welt\nmehr|https://a.de|Geteilt|offen|normal|-|-|36");
}

// Files are taken in byte order of their names, so "10.json" comes before "9.json". Only regular
// files whose name ends in lower-case ".json" after at least one other character are read.
// Unreadable files are removed with a warning, while c.json is readable but refused by the store
// and stays.
TEST_F(Eingang, MixedFolder) {
  ablegen("10.json", R"({"titel":"zuerst"})");
  ablegen("9.json", R"({"titel":"danach"})");
  ablegen("b.json", "kein JSON");
  ablegen("c.json", R"({"link":"https://"})");
  ablegen("d.json", R"({"titel":"T","titel":"T"})");
  ablegen("e.json", "{}");
  ablegen("G.JSON", R"({"titel":"gross"})");
  ablegen(".json", R"({"titel":"nur Punkt"})");
  ablegen("h.txt", R"({"titel":"anders"})");
  // The text alone fills the size limit, so the whole file is over it; the file is left in place
  // and no warning is logged.
  ablegen("riesig.json",
          "{\"text\":\"" + std::string(kh_server::eingang::GROESSTES_GETEILTES, 'x') + "\"}");
  // A named pipe, a directory and a symlink to a valid item all carry the .json ending, yet none
  // of them is read or removed.
  ASSERT_EQ(::mkfifo((inbox / "fifo.json").c_str(), 0600), 0);
  fs::create_directory(inbox / "x.json");
  fs::create_symlink(ordner / "ziel", inbox / "link.json");
  std::ofstream(ordner / "ziel") << R"({"titel":"durch Link"})";

  // Mitschnitt captures log lines while it lives, and nehmen yields the lines logged since its
  // last call.
  Mitschnitt log;
  EXPECT_EQ(einlesen(), 2u);
  EXPECT_EQ(wert("SELECT group_concat(titel, ',') FROM (SELECT titel FROM eintraege ORDER BY id)"),
            "zuerst,danach");
  EXPECT_EQ(namen(), (std::vector<std::string>{".json", "G.JSON", "c.json", "fifo.json", "h.txt",
                                               "link.json", "riesig.json", "x.json"}));
  const std::string p = inbox.string();
  const std::string refused =
      "warning Geteiltes " + p +
      "/c.json nicht übernommen: Ungueltig(\"Bitte einen Titel eingeben.\")\n";
  EXPECT_EQ(log.nehmen(), "warning Geteiltes " + p + "/b.json unlesbar, verworfen\n" + refused +
                              "warning Geteiltes " + p + "/d.json unlesbar, verworfen\n" +
                              "warning Geteiltes " + p + "/e.json unlesbar, verworfen\n");

  // The refused item is tried again on every pass; nothing else happens.
  EXPECT_EQ(einlesen(), 0u);
  // The unreadable files are gone after the first pass, so only c.json's refusal is logged again.
  EXPECT_EQ(log.nehmen(), refused);
  EXPECT_EQ(wert("SELECT count(*) FROM eintraege"), "2");
}

TEST_F(Eingang, MissingFolderDoesNothing) {
  Mitschnitt log;
  // A folder that does not exist yields zero entries and no log line.
  EXPECT_EQ(kh_server::eingang::einlesen(db, ordner / "fehlt", heute), 0u);
  EXPECT_EQ(log.nehmen(), "");
}

TEST_F(Eingang, StoreErrorKeepsTheFile) {
  ablegen("a.json", R"({"titel":"T"})");
  // The trigger aborts every insert, so storing fails with a database error and the file must stay
  // for a later pass.
  sql("CREATE TRIGGER nein BEFORE INSERT ON eintraege BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
  Mitschnitt log;
  EXPECT_EQ(einlesen(), 0u);
  EXPECT_EQ(namen(), std::vector<std::string>{"a.json"});
  EXPECT_NE(log.nehmen().find("a.json nicht übernommen: Datenbank(\""), std::string::npos);
}

TEST_F(Eingang, AHandledFileThatCannotBeRemovedIsNotTakenAgain) {
  // Root can remove files from a read-only folder, so this case could not be set up under root.
  if (::geteuid() == 0) GTEST_SKIP() << "root removes files from read-only folders";
  ablegen("a.json", R"({"titel":"T"})");
  // The folder is made read-only, so the stored item's file cannot be removed; the second pass
  // must still skip it instead of storing it again.
  fs::permissions(inbox, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(einlesen(), 1u);
  EXPECT_EQ(einlesen(), 0u);
  // Write access is restored before the check so the temporary folder can be cleaned up.
  fs::permissions(inbox, fs::perms::owner_all);
  EXPECT_EQ(wert("SELECT count(*) FROM eintraege"), "1");
}

// The memory behind the test above, reachable also as root: a non-empty folder cannot be removed.
TEST(Ablage, RemembersWhatCouldNotBeRemoved) {
  TempOrdner ordner;
  const fs::path voll = ordner / "voll.json";
  fs::create_directories(voll / "drin");
  // schon_behandelt matches both the path and all five values of the Kennung, so changing only the
  // last value makes the file count as new.
  const kh_server::ablage::Kennung k{1, 2, 3, 4, 5};
  kh_server::ablage::entfernen(voll, k);
  EXPECT_TRUE(kh_server::ablage::schon_behandelt(voll, k));
  EXPECT_FALSE(kh_server::ablage::schon_behandelt(voll, {1, 2, 3, 4, 6}));  // changed since

  fs::remove(voll / "drin");
  // Once the folder is empty, entfernen succeeds and the remembered entry is dropped as well.
  kh_server::ablage::entfernen(voll, k);
  EXPECT_FALSE(fs::exists(voll));
  EXPECT_FALSE(kh_server::ablage::schon_behandelt(voll, k));
}

// The diagnostic form quotes a text as the tool messages do: control characters escaped, bytes
// that are not UTF-8 replaced, so a log line stays one readable line.
TEST(Ablage, DiagnosticFormQuotesTheText) {
  using kh_server::store::Fehler;
  EXPECT_EQ(kh_server::ablage::diagnose(Fehler::ungueltig("a\"b\nc\x01\xFF")),
            "Ungueltig(\"a\\\"b\\nc\\u{1}\xEF\xBF\xBD\")");
  // Each error variant is printed as its name followed by its quoted text.
  EXPECT_EQ(kh_server::ablage::diagnose(Fehler::nicht_gefunden("Eintrag")),
            "NichtGefunden(\"Eintrag\")");
}

}  // namespace
}  // namespace kh_test
