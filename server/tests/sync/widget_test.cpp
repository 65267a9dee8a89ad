// The widget's files: ticks completing entries, the list of next due entries, and writing it.
#include <gtest/gtest.h>

// Rows are written with designated initializers that leave the other fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "eintraege_sql.h"
#include "protokoll_mitschnitt.h"
#include "sync/widget.h"
#include "test_hilfe.h"

namespace kh_test {
namespace {

namespace fs = std::filesystem;
namespace widget = kh_server::widget;

// Reads the whole file as bytes; a missing or unreadable file gives an empty string.
std::string datei(const fs::path& p) {
  std::ifstream ein(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(ein), {});
}

// The widget folder is the inbox's sibling named Widget; a trailing slash is ignored, and a path
// with no parent, such as the root, an empty string or a bare name, gives none.
TEST(Widget, FolderBesideTheInbox) {
  struct Fall {
    const char* eingang;
    std::optional<fs::path> erwartet;
  };
  const Fall faelle[] = {
      {"/a/Eingang", fs::path("/a/Widget")},
      {"/a/Eingang/", fs::path("/a/Widget")},
      {"/Eingang", fs::path("/Widget")},
      {"x/Eingang", fs::path("x/Widget")},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"Eingang", std::nullopt},
  };
  for (const auto& f : faelle) EXPECT_EQ(widget::ordner_zu(f.eingang), f.erwartet) << f.eingang;
}

// A tick must be a JSON object with a string uid given exactly once; datum may be missing or null
// but otherwise must be a real date written yyyy-mm-dd with two-digit month and day, and unknown
// keys are ignored.
TEST(Widget, TickReading) {
  struct Fall {
    const char* text;
    bool lesbar;
  };
  const Fall faelle[] = {
      {R"({"uid":"u","datum":"2027-03-01","x":1})", true},
      {R"({"uid":"u","datum":null})", true},
      {R"({"uid":"u"})", true},
      {R"({"datum":"2027-03-01"})", false},
      {R"({"uid":5})", false},
      {R"({"uid":"u","uid":"u"})", false},
      {R"({"uid":"u","datum":"2027-3-1"})", false},
      {R"({"uid":"u","datum":"2027-02-30"})", false},
      {R"(["u"])", false},
      {"{", false},
  };
  for (const auto& f : faelle)
    EXPECT_EQ(widget::abgehakt_lesen(f.text).has_value(), f.lesbar) << f.text;
}

class WidgetTest : public DatenbankTest {
 protected:
  // The widget folder inside the fixture's temporary folder; haken creates its Erledigt folder on
  // first use.
  fs::path w = ordner / "Widget";

  int64_t eintrag(NeuerEintrag n) { return eintrag_sql(db, n); }
  std::string uid(int64_t id) {
    return wert("SELECT uid FROM eintraege WHERE id = " + std::to_string(id));
  }
  void haken(const std::string& name, const std::string& inhalt) {
    fs::create_directories(w / "Erledigt");
    std::ofstream(w / "Erledigt" / name, std::ios::binary) << inhalt;
  }
  // Titles of the widget's list for the fixture's today, in the list's order.
  std::vector<std::string> titel() {
    auto s = widget::stand(db, heute);
    EXPECT_TRUE(s.ok());
    std::vector<std::string> t;
    for (const auto& e : s.wert().eintraege) t.push_back(e.titel);
    return t;
  }
};

// Of the tick files only three complete anything: 1 (einmal) and 2 and 3 (the recurring entry
// twice); the others name a done, trashed, unknown or duplicated uid, are not JSON, or find einmal
// already done by 1.
TEST_F(WidgetTest, TicksCompleteOpenEntriesOnly) {
  const auto einmal = eintrag({.titel = "einmal", .faellig = "2027-03-10"});
  NeuerEintrag r{.titel = "wiederkehrend", .faellig = "2027-03-10", .iv_anzahl = 1};
  const auto wiederkehrend = eintrag(r);
  const auto erledigt =
      eintrag({.titel = "erledigt", .status = "erledigt", .erledigt_am = "2027-03-01"});
  const auto papierkorb = eintrag(
      {.titel = "papierkorb", .status = "geloescht", .geloescht_am = "2027-03-01T08:00:00"});
  haken("1.json",
        R"({"uid":")" + uid(einmal) + R"(","datum":"2027-03-16"})");  // tomorrow counts as today
  haken("2.json", R"({"uid":")" + uid(wiederkehrend) + R"(","datum":"2027-03-12"})");
  haken("3.json", R"({"uid":")" + uid(wiederkehrend) + R"("})");
  haken("4.json", R"({"uid":")" + uid(erledigt) + R"("})");
  haken("5.json", R"({"uid":")" + uid(papierkorb) + R"("})");
  haken("6.json", R"({"uid":"unbekannt"})");
  haken("7.json", R"({"uid":"a","uid":"a"})");
  haken("8.json", "{");
  haken("9.json", R"({"uid":")" + uid(einmal) + R"("})");  // finds it done by now
  // A FIFO named like a tick must not be read, since opening it for reading would block; it stays
  // in the folder.
  ASSERT_EQ(::mkfifo((w / "Erledigt" / "fifo.json").c_str(), 0600), 0);
  // Its contents alone exceed GROESSTER_HAKEN bytes, so it is left unread and stays too.
  haken("gross.json", R"({"uid":"u","x":")" + std::string(widget::GROESSTER_HAKEN, 'x') + "\"}");

  Mitschnitt log;
  EXPECT_EQ(widget::abgehakt_einlesen(db, w, heute), 3u);
  // Nothing is logged, so unknown, done, trashed and unreadable ticks are dropped silently.
  EXPECT_EQ(log.nehmen(), "");
  std::vector<std::string> uebrig;
  for (const auto& e : fs::directory_iterator(w / "Erledigt"))
    uebrig.push_back(e.path().filename().string());
  std::sort(uebrig.begin(), uebrig.end());
  // Every other file, whether it completed something or not, is removed.
  EXPECT_EQ(uebrig, (std::vector<std::string>{"fifo.json", "gross.json"}));

  // The tick dated tomorrow completed einmal as of today, 2027-03-15.
  EXPECT_EQ(wert("SELECT status || ' ' || erledigt_am FROM eintraege WHERE id = " +
                 std::to_string(einmal)),
            "erledigt 2027-03-15");
  EXPECT_EQ(wert("SELECT group_concat(datum, ',') FROM (SELECT datum FROM erledigungen WHERE "
                 "eintrag_id = " +
                 std::to_string(wiederkehrend) + " ORDER BY id)"),
            "2027-03-12,2027-03-15");
  // After completions on 03-12 and 03-15 the recurring entry is open again, next due 2027-03-22.
  EXPECT_EQ(wert("SELECT status || ' ' || faellig FROM eintraege WHERE id = " +
                 std::to_string(wiederkehrend)),
            "offen 2027-03-22");
  EXPECT_EQ(wert("SELECT count(*) FROM erledigungen"), "3");
}

// A trigger that aborts every completion insert makes the store refuse; the refusal is logged as a
// warning naming the uid, the tick is still removed and the entry stays open.
TEST_F(WidgetTest, RefusedCompletionIsLoggedAndTheTickRemoved) {
  const auto id = eintrag({.titel = "offen", .faellig = "2027-03-10"});
  haken("a.json", R"({"uid":")" + uid(id) + R"("})");
  sql("CREATE TRIGGER nein BEFORE INSERT ON erledigungen BEGIN SELECT RAISE(ABORT, 'gesperrt'); "
      "END");
  Mitschnitt log;
  EXPECT_EQ(widget::abgehakt_einlesen(db, w, heute), 0u);
  EXPECT_EQ(
      log.nehmen().rfind(
          "warning Im Widget abgehakt, aber nicht erledigt (" + uid(id) + "): Datenbank(\"", 0),
      0u);
  EXPECT_FALSE(fs::exists(w / "Erledigt" / "a.json"));
  EXPECT_EQ(wert("SELECT status FROM eintraege WHERE id = " + std::to_string(id)), "offen");
}

// No Erledigt folder counts as no ticks, not as a failure.
TEST_F(WidgetTest, MissingTickFolderDoesNothing) {
  EXPECT_EQ(widget::abgehakt_einlesen(db, w, heute), 0u);
}

// The expected list matches sorting by the later of due and deferred date, then high priority
// first, then title without regard to case (Ab before ab c before apfel before Birne); a deferral
// earlier than the due date changes nothing.
TEST_F(WidgetTest, Order) {
  struct Fall {
    const char* titel;
    const char* faellig;
    std::optional<std::string> zurueckgestellt_bis;
    const char* prioritaet;
  };
  // Inserted in an order that differs from the expected one.
  const Fall faelle[] = {
      {"spät", "2027-03-20", std::nullopt, "normal"},
      {"apfel", "2027-03-19", std::nullopt, "normal"},
      {"Birne", "2027-03-19", std::nullopt, "normal"},
      {"ab c", "2027-03-18", std::nullopt, "normal"},
      {"Ab", "2027-03-18", std::nullopt, "normal"},
      {"x", "2027-03-17", std::nullopt, "normal"},
      {"früher fällig, zurückgestellt", "2027-03-10", "2027-03-17", "normal"},
      {"a normal", "2027-03-16", std::nullopt, "normal"},
      {"b hoch", "2027-03-16", std::nullopt, "hoch"},
      {"überfällig", "2027-03-01", std::nullopt, "normal"},
      {"zurückgestellt vor fällig", "2027-03-19", "2027-03-16", "normal"},
  };
  for (const auto& f : faelle)
    eintrag({.titel = f.titel,
             .prioritaet = f.prioritaet,
             .faellig = f.faellig,
             .zurueckgestellt_bis = f.zurueckgestellt_bis});
  EXPECT_EQ(titel(), (std::vector<std::string>{
                         "überfällig", "b hoch", "a normal", "früher fällig, zurückgestellt", "x",
                         "Ab", "ab c", "apfel", "Birne", "zurückgestellt vor fällig", "spät"}));
}

// The exact bytes of stand_text: entries in list order with their row ids, the parent's title
// under eltern, kategorie only for entries with one, a fallback farbe when the category has none,
// and quotes in titles escaped.
TEST_F(WidgetTest, FieldsAndBytes) {
  sql("DELETE FROM kategorien");  // the shipped ones
  sql("INSERT INTO kategorien(id, name, sortierung) VALUES(9, 'Haus', 1)");
  sql("INSERT INTO kategorien(id, name, farbe, sortierung) VALUES(3, 'Garten', '#123456', 2)");
  const auto eltern = eintrag({.titel = "Eltern", .faellig = "2027-03-16"});
  NeuerEintrag kind{.titel = "Kind \"k\"",
                    .eltern_id = eltern,
                    .kategorie_id = 9,
                    .faellig = "2027-03-15",
                    .iv_anzahl = 2,
                    .mess_name = "Zähler"};
  eintrag(kind);
  // Garten's high priority sets hoch, and its category's own colour is used; it is the only entry
  // here marked abhakbar.
  eintrag({.titel = "Garten", .kategorie_id = 3, .prioritaet = "hoch", .faellig = "2027-03-20"});
  const auto s = widget::stand(db, heute);
  ASSERT_TRUE(s.ok());
  std::string erwartet = R"({"heute":"2027-03-15","eintraege":[)";
  erwartet +=
      R"({"id":2,"uid":")" + uid(2) +
      R"(","titel":"Kind \"k\"","eltern":"Eltern","faellig":"2027-03-15","ab":"2027-03-15",)"
      R"("hoch":false,"intervall":true,"abhakbar":false,"farbe":"#34c759","kategorie":"Haus"},)";
  erwartet += R"({"id":1,"uid":")" + uid(1) +
              R"(","titel":"Eltern","faellig":"2027-03-16","ab":"2027-03-16",)"
              R"("hoch":false,"intervall":false,"abhakbar":false,"farbe":"#0a7d70"},)";
  erwartet +=
      R"({"id":3,"uid":")" + uid(3) +
      R"(","titel":"Garten","faellig":"2027-03-20","ab":"2027-03-20",)"
      R"("hoch":true,"intervall":false,"abhakbar":true,"farbe":"#123456","kategorie":"Garten"}]})";
  EXPECT_EQ(widget::stand_text(s.wert()), erwartet);
}

// The category's limit of 1 is already used by fertig's completion today, so the overdue entry
// shows only from tomorrow.
TEST_F(WidgetTest, DailyLimitRestsUntilTomorrow) {
  const auto kat = kategorie_sql(db, "Limit", 1);
  const auto fertig = eintrag(
      {.titel = "fertig", .kategorie_id = kat, .status = "erledigt", .erledigt_am = "2027-03-15"});
  erledigung_sql(db, fertig, "2027-03-15");
  eintrag({.titel = "überfällig", .kategorie_id = kat, .faellig = "2027-03-01"});
  const auto s = widget::stand(db, heute);
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(s.wert().eintraege.size(), 1u);
  // ab, the day the entry shows from, moves to 2027-03-16, while faellig stays 2027-03-01.
  EXPECT_EQ(s.wert().eintraege[0].ab, datum("2027-03-16"));
  EXPECT_EQ(s.wert().eintraege[0].faellig, datum("2027-03-01"));
}

// Only the child shifted two days before its parent's date shows; the undated, paused, done and
// trashed entries stay out, and so does its parent Stichtag.
TEST_F(WidgetTest, WhatNeverAppears) {
  eintrag({.titel = "ohne Termin"});
  const auto stichtag = eintrag({.titel = "Stichtag", .faellig = "2027-03-20"});
  eintrag({.titel = "versetzt",
           .eltern_id = stichtag,
           .faellig = "2027-03-18",
           .abstand_anzahl = -2,
           .abstand_einheit = "tage"});
  eintrag({.titel = "pausiert", .faellig = "2027-03-16", .iv_anzahl = 1, .iv_pausiert = true});
  eintrag({.titel = "erledigt",
           .faellig = "2027-03-16",
           .status = "erledigt",
           .erledigt_am = "2027-03-14"});
  eintrag({.titel = "papierkorb",
           .faellig = "2027-03-16",
           .status = "geloescht",
           .geloescht_am = "2027-03-14T08:00:00"});
  EXPECT_EQ(titel(), std::vector<std::string>{"versetzt"});
}

// All 61 entries share a date, so order falls to title; the list stops at 60, e100 to e159, and
// e160 is left out.
TEST_F(WidgetTest, AtMostSixty) {
  for (int i = 0; i < 61; ++i)
    eintrag({.titel = "e" + std::to_string(100 + i), .faellig = "2027-03-16"});
  const auto t = titel();
  ASSERT_EQ(t.size(), 60u);
  EXPECT_EQ(t.back(), "e159");
}

// schreiben returns whether it wrote; the file is built under .stand.json.neu, which is gone
// afterwards, so a link planted there is replaced and its target keeps its contents.
TEST_F(WidgetTest, WrittenOnlyWhenTheBytesChange) {
  eintrag({.titel = "a", .faellig = "2027-03-16"});
  fs::create_directories(w);
  // A link planted under the temporary name is replaced, never written through.
  std::ofstream(ordner / "fremd") << "fremd";
  fs::create_symlink(ordner / "fremd", w / ".stand.json.neu");

  ASSERT_TRUE(widget::schreiben(db, w, heute));
  const auto s = widget::stand(db, heute);
  // The file holds exactly the bytes stand_text makes of the current list.
  EXPECT_EQ(datei(w / "stand.json"), widget::stand_text(s.wert()));
  EXPECT_EQ(datei(ordner / "fremd"), "fremd");
  EXPECT_FALSE(fs::exists(w / ".stand.json.neu"));

  struct stat vorher {};
  ASSERT_EQ(::stat((w / "stand.json").c_str(), &vorher), 0);
  // The same bytes again write nothing: inode and modification time stay as they were.
  EXPECT_FALSE(widget::schreiben(db, w, heute));
  struct stat nachher {};
  ASSERT_EQ(::stat((w / "stand.json").c_str(), &nachher), 0);
  EXPECT_EQ(nachher.st_ino, vorher.st_ino);
  EXPECT_EQ(nachher.st_mtim.tv_nsec, vorher.st_mtim.tv_nsec);
  EXPECT_EQ(nachher.st_mtim.tv_sec, vorher.st_mtim.tv_sec);

  // A new day rewrites it; so does a changed entry.
  EXPECT_TRUE(widget::schreiben(db, w, datum("2027-03-16")));
  EXPECT_EQ(datei(w / "stand.json").rfind(R"({"heute":"2027-03-16",)", 0), 0u);
  sql("UPDATE eintraege SET titel = 'b'");
  EXPECT_TRUE(widget::schreiben(db, w, datum("2027-03-16")));
  EXPECT_NE(datei(w / "stand.json").find(R"("titel":"b")"), std::string::npos);
}

// Missing folders are made; a widget path that is a file, a stand.json that is a folder, or a
// failing query makes schreiben return false.
TEST_F(WidgetTest, MissingFoldersAreMadeAndFailuresKeepTheOldFile) {
  EXPECT_TRUE(widget::schreiben(db, ordner / "neu" / "Widget", heute));
  EXPECT_EQ(datei(ordner / "neu" / "Widget" / "stand.json"),
            R"({"heute":"2027-03-15","eintraege":[]})");

  std::ofstream(ordner / "datei") << "x";  // the widget folder is a file
  EXPECT_FALSE(widget::schreiben(db, ordner / "datei", heute));
  EXPECT_EQ(datei(ordner / "datei"), "x");

  fs::create_directories(w / "stand.json");  // cannot be replaced by a file
  EXPECT_FALSE(widget::schreiben(db, w, heute));

  // Without kategorien the list cannot be built, and the file from the earlier call stays as it
  // was.
  sql("DROP TABLE kategorien");
  EXPECT_FALSE(widget::schreiben(db, ordner / "neu" / "Widget", datum("2027-03-16")));
  EXPECT_EQ(datei(ordner / "neu" / "Widget" / "stand.json"),
            R"({"heute":"2027-03-15","eintraege":[]})");
}

}  // namespace
}  // namespace kh_test
