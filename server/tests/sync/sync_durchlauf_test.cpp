// One sync run in-process against a real database and a temporary shared folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "sync/durchlauf.h"
#include "sync/einlesen.h"
#include "sync/fremdstand.h"
#include "sync/stand.h"
#include "sync_hilfe.h"
#include "test_hilfe.h"

namespace {

namespace fs = std::filesystem;
namespace sync = kh_server::sync;
using kh_test::datei_schreiben;

struct Datei {
  timespec zeit{};
  ino_t inode = 0;
  bool operator==(const Datei& d) const {
    return zeit.tv_sec == d.zeit.tv_sec && zeit.tv_nsec == d.zeit.tv_nsec && inode == d.inode;
  }
};
Datei datei(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {};
  return {st.st_mtim, st.st_ino};
}

class Durchlauf : public kh_test::DatenbankTest {
 protected:
  fs::path ordner_pfad = ordner / "sync";
  sync::Ort ort = sync::Ort::fest(ordner_pfad, "Test", "test");
  sync::Gedaechtnis gedaechtnis;
  sync::Zustand status;
  std::string ich = sync::geraet_id(db).wert();

  uint64_t lauf() {
    auto r = sync::durchlauf_in(db, ort.ordner_finden(), ort, gedaechtnis, status);
    EXPECT_TRUE(r) << (r ? "" : r.fehler().text);
    return r ? r.wert() : 0;
  }
  std::string fremder_stand(const std::string& uid, const std::string& titel) {
    return R"({"geraet":"f","tabellen":{"eintraege":[)" +
           kh_test::fremder_eintrag(uid, "20270101000000000-f", titel) + "]}}";
  }
};

TEST_F(Durchlauf, AnIdleRunWritesNothingAndCountsNothing) {
  fs::create_directories(ordner_pfad);
  EXPECT_EQ(lauf(), 0u);
  const auto stand = datei(ordner_pfad / ich / "stand.json");
  const auto karte = datei(ordner_pfad / ich / "geraet.json");
  ASSERT_NE(stand.inode, 0u);
  ASSERT_NE(karte.inode, 0u);
  EXPECT_EQ(lauf(), 0u);
  EXPECT_EQ(datei(ordner_pfad / ich / "stand.json"), stand);
  EXPECT_EQ(datei(ordner_pfad / ich / "geraet.json"), karte);
  EXPECT_EQ(status.eingelesen, 0u);
  EXPECT_TRUE(status.aktiv);
  ASSERT_EQ(status.geraete.size(), 1u);
  EXPECT_TRUE(status.geraete[0].ich);

  // A removed own snapshot is published again even though its bytes did not change.
  fs::remove(ordner_pfad / ich / "stand.json");
  lauf();
  EXPECT_TRUE(fs::exists(ordner_pfad / ich / "stand.json"));
}

TEST_F(Durchlauf, AForeignFileIsMergedAgainWhenOnlyItsSizeChanged) {
  const fs::path fremd = ordner_pfad / "f" / "stand.json";
  datei_schreiben(fremd, fremder_stand("u1", "Eins"));
  EXPECT_EQ(lauf(), 1u);
  EXPECT_EQ(status.eingelesen, 1u);
  EXPECT_EQ(lauf(), 0u) << "unchanged file is not read again";

  // Rewritten within the same tick: same modification time, other size.
  struct stat st {};
  ASSERT_EQ(::stat(fremd.c_str(), &st), 0);
  datei_schreiben(fremd, fremder_stand("u22", "Zwei"));
  const timespec zeiten[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, fremd.c_str(), zeiten, 0), 0);
  EXPECT_EQ(lauf(), 1u);
  EXPECT_EQ(status.eingelesen, 2u);
}

TEST_F(Durchlauf, DeviceCardsAreListedByLowerCasedName) {
  int n = 0;
  for (const char* name : {"bob", "Ärger", "Alice"}) {
    const std::string id = "g" + std::to_string(++n);
    datei_schreiben(ordner_pfad / id / "geraet.json", kh_test::geraete_karte(id, name));
  }
  // A card claiming this device's id, a hidden folder and a plain file are not listed.
  datei_schreiben(ordner_pfad / "fremd" / "geraet.json", kh_test::geraete_karte(ich, "Ich?"));
  datei_schreiben(ordner_pfad / ".Trash" / "geraet.json",
                  kh_test::geraete_karte("t", "Papierkorb"));
  datei_schreiben(ordner_pfad / "datei.json", "{}");
  lauf();
  std::vector<std::string> namen;
  for (const auto& g : status.geraete) namen.push_back(g.name);
  EXPECT_EQ(namen, (std::vector<std::string>{"Test", "Alice", "bob", "Ärger"}));
}

TEST_F(Durchlauf, NewerSchemaIsMergedWithAHint) {
  datei_schreiben(ordner_pfad / "f" / "stand.json", R"({"geraet":"f","schema":9,"tabellen":{}})");
  lauf();
  EXPECT_EQ(status.hinweis, std::optional<std::string>(sync::TEXT_NEUERE_VERSION));
  lauf();
  EXPECT_FALSE(status.hinweis) << "the unchanged file is not read again";
}

TEST_F(Durchlauf, WithoutAFolderTheHintIsShown) {
  auto r = sync::durchlauf_in(db, std::string("Kein Ordner."), ort, gedaechtnis, status);
  ASSERT_TRUE(r);
  EXPECT_FALSE(status.aktiv);
  EXPECT_EQ(status.hinweis, std::optional<std::string>("Kein Ordner."));
  EXPECT_EQ(status.name, "Test");
  EXPECT_EQ(status.geraet, ich);
}

TEST_F(Durchlauf, AnUnlistableFolderFailsTheRun) {
  datei_schreiben(ordner / "nicht-ordner", "x");
  auto f = sync::durchlauf_in(db, fs::path(ordner / "nicht-ordner"), ort, gedaechtnis, status);
  EXPECT_FALSE(f);

  // An empty folder path fails without creating anything in the working directory.
  const fs::path vorher = fs::current_path();
  fs::current_path(ordner.pfad());
  auto leer = sync::durchlauf_in(db, fs::path(), ort, gedaechtnis, status);
  const bool angelegt = fs::exists(ordner / ich);
  fs::current_path(vorher);
  EXPECT_FALSE(leer);
  EXPECT_FALSE(angelegt);
  EXPECT_EQ(status.ordner, std::optional<std::string>(""));
}

// A foreign snapshot that cannot be taken is shown with its device's name for as long as the
// file stays the same, and is taken once it is mended.
TEST_F(Durchlauf, ForeignFailuresAreShownUntilTheFileIsMended) {
  datei_schreiben(ordner_pfad / "k" / "geraet.json",
                  R"({"id":"k","name":"Küchenrechner","art":"mac","version":"1","zuletzt":"z"})");
  const fs::path kaputt = ordner_pfad / "k" / "stand.json";
  const fs::path gross = ordner_pfad / "g" / "stand.json";
  datei_schreiben(kaputt, R"({"geraet":"k","tabellen":{"eintraege":[)");
  datei_schreiben(gross, fremder_stand("g1", "Groß"));
  fs::resize_file(gross, sync::FREMDSTAND_GRENZE + 1);  // sparse
  datei_schreiben(ordner_pfad / "f" / "stand.json", fremder_stand("u1", "Eins"));
  // A card far above its limit is named from its size, never read (sparse: 64 GiB of nothing).
  const fs::path riesenkarte = ordner_pfad / "c" / "geraet.json";
  datei_schreiben(riesenkarte, kh_test::geraete_karte("c", "Riese"));
  fs::resize_file(riesenkarte, uint64_t{64} << 30);
  for (int lauf_nr = 0; lauf_nr < 2; ++lauf_nr) {
    EXPECT_EQ(lauf(), lauf_nr == 0 ? 1u : 0u) << "the good peer still merges";
    ASSERT_TRUE(status.fehler) << lauf_nr;
    EXPECT_NE(status.fehler->find("Abgleich mit Küchenrechner: stand.json kein gültiger Stand"), std::string::npos)
        << *status.fehler;
    EXPECT_NE(status.fehler->find("Abgleich mit g: stand.json ist zu groß"), std::string::npos) << *status.fehler;
    EXPECT_NE(status.fehler->find("Abgleich mit c: geraet.json ist zu groß (67108864 KiB, höchstens 64 KiB) – "
                                  "übersprungen."),
              std::string::npos)
        << *status.fehler;
    EXPECT_TRUE(status.aktiv);
  }
  datei_schreiben(kaputt, fremder_stand("k1", "Repariert"));
  fs::remove(gross);
  fs::remove(riesenkarte);
  EXPECT_EQ(lauf(), 1u);
  EXPECT_FALSE(status.fehler) << *status.fehler;
}

// Foreign values go through the store's column rules: a row with one bad value is not written,
// the other rows are, and the status names the device and the first bad value.
TEST_F(Durchlauf, RowsWithBadValuesAreRefused) {
  struct Fall {
    const char* mehr;
    bool geschrieben;
  };
  const std::vector<Fall> faelle = {
      {R"("faellig":"2027-03-01")", true},
      {R"("faellig":"17.12.2026")", false},
      {R"("faellig":"2026-02-30")", false},
      {R"("faellig":20270301)", false},
      {R"("iv_anzahl":"abc","iv_einheit":"tage","iv_berechnung":"ab_erledigung")", false},
      {R"("iv_anzahl":2,"iv_einheit":"tage","iv_berechnung":"ab_erledigung","faellig":"2027-03-01")", true},
      {R"("iv_anzahl":2)", false},
      {R"("iv_anzahl":4294967296,"iv_einheit":"tage","iv_berechnung":"ab_erledigung")", false},
      {R"("status":"vielleicht")", false},
      {R"("prioritaet":"egal")", false},
      {R"("iv_pausiert":null)", false},
      {R"("titel":null)", false},
      {R"("kategorie_uid":7)", false},
      {R"("abstand_anzahl":-2147483649)", false},
      {R"("kategorie_uid":"kat:gibtsnicht")", true},  // a dangling reference is dropped
  };
  std::string zeilen;
  for (std::size_t i = 0; i < faelle.size(); ++i)
    zeilen += std::string(i ? "," : "") +
              kh_test::fremder_eintrag("p" + std::to_string(i), "20270101000000000-p",
                                       "T" + std::to_string(i), std::string(",") + faelle[i].mehr);
  datei_schreiben(ordner_pfad / "p" / "geraet.json", kh_test::geraete_karte("p", "Gift"));
  datei_schreiben(
      ordner_pfad / "p" / "stand.json",
      R"({"geraet":"p","tabellen":{"eintraege":[)" + zeilen +
          R"(],"erledigungen":[{"uid":"x","sync_stand":"7","eintrag_uid":"p0","datum":"gestern","erstellt":"e"}]}})");
  lauf();
  for (std::size_t i = 0; i < faelle.size(); ++i) {
    auto a = db.anweisung("SELECT count(*) FROM eintraege WHERE uid = 'p" + std::to_string(i) + "'");
    ASSERT_TRUE(a && a->schritt());
    EXPECT_EQ(a->spalte<int64_t>(0).wert(), faelle[i].geschrieben ? 1 : 0) << faelle[i].mehr;
  }
  ASSERT_TRUE(status.fehler);
  EXPECT_NE(status.fehler->find("Abgleich mit Gift: 13 Zeilen mit ungültigen Werten nicht übernommen, zuerst "
                                "eintraege p1: „faellig“: \"17.12.2026\""),
            std::string::npos)
      << *status.fehler;
}

// Sub-items whose parent names no entry are never stored; the status names them with the rows
// refused for their values.
TEST_F(Durchlauf, SubItemsWhoseParentIsNoEntryAreNamed) {
  const auto kind = [](const std::string& uid, const std::string& eltern) {
    return kh_test::fremder_eintrag(uid, "20270101000000000-p", "Kind", R"(,"eltern_uid":")" + eltern + "\"");
  };
  datei_schreiben(ordner_pfad / "p" / "geraet.json", kh_test::geraete_karte("p", "Alt"));
  datei_schreiben(ordner_pfad / "p" / "stand.json",
                  R"({"geraet":"p","tabellen":{"eintraege":[)" +
                      kh_test::fremder_eintrag("vater", "20270101000000000-p", "Vater") + "," +
                      kind("k0", "kat:garten") + "," + kind("k1", "person:anna") + "," + kind("k2", "erl") + "," +
                      kind("k3", "vater") +
                      R"(],"erledigungen":[{"uid":"erl","sync_stand":"7","eintrag_uid":"vater","datum":"2027-03-01",)"
                      R"("erstellt":"e"}]}})");
  EXPECT_EQ(lauf(), 3u);
  EXPECT_EQ(wert("SELECT group_concat(uid, ' ') FROM (SELECT uid FROM eintraege ORDER BY uid)"), "k3 vater");
  ASSERT_TRUE(status.fehler);
  EXPECT_NE(status.fehler->find("Abgleich mit Alt: 3 Zeilen mit ungültigen Werten nicht übernommen, zuerst "
                                "eintraege k0: „eltern_uid“: \"kat:garten\" nennt keinen Eintrag."),
            std::string::npos)
      << *status.fehler;
}

// A row refused with one of the store's own messages is named with that message's period only.
TEST_F(Durchlauf, ARefusedRecurrenceEndsWithOnePeriod) {
  datei_schreiben(ordner_pfad / "p" / "geraet.json", kh_test::geraete_karte("p", "Alt"));
  datei_schreiben(ordner_pfad / "p" / "stand.json",
                  R"({"geraet":"p","tabellen":{"eintraege":[)" +
                      kh_test::fremder_eintrag(
                          "p0", "20270101000000000-p", "Ohne Termin",
                          R"(,"iv_anzahl":3,"iv_einheit":"wochen","iv_berechnung":"fix_ab_faelligkeit")") +
                      "]}}");
  lauf();
  ASSERT_TRUE(status.fehler);
  EXPECT_NE(status.fehler->find("Abgleich mit Alt: 1 Zeile mit ungültigen Werten nicht übernommen, zuerst "
                                "eintraege p0: Ein Intervall braucht einen Fälligkeitstermin, ab dem es zählt."),
            std::string::npos)
      << *status.fehler;
  EXPECT_EQ(status.fehler->find(".."), std::string::npos) << *status.fehler;
}

// A snapshot whose merge fails (here a trigger of this database ends the transaction at one of its
// 10,000 rows; a row refused by a constraint alone would only be left out)
// is named and not merged again while the file stays the same: later runs take the connection
// only for this device's own files.
TEST_F(Durchlauf, AFailingSnapshotIsMergedOnceUntilItChanges) {
  sql("CREATE TRIGGER gift BEFORE INSERT ON eintraege WHEN NEW.titel = 'Gift' "
      "BEGIN SELECT RAISE(ROLLBACK, 'Gift hier'); END");
  const auto snapshot = [](const std::string& letzter) {
    std::string zeilen;
    for (int i = 0; i < 10000; ++i)
      zeilen += (i ? "," : "") + kh_test::fremder_eintrag("u" + std::to_string(i), "20270101000000000-f",
                                                          i == 9999 ? letzter : "T");
    return R"({"geraet":"f","tabellen":{"eintraege":[)" + zeilen + "]}}";
  };
  const fs::path fremd = ordner_pfad / "f" / "stand.json";
  datei_schreiben(fremd, snapshot("Gift"));
  int gehalten = 0;
  const sync::MitVerbindung mit = [&](const std::function<void(kh_server::db::Verbindung&)>& arbeit) {
    ++gehalten;
    arbeit(db);
  };
  const auto zaehlender_lauf = [&] {
    gehalten = 0;
    auto r = sync::durchlauf(mit, ort.ordner_finden(), ort, gedaechtnis, status);
    EXPECT_TRUE(r) << (r ? "" : r.fehler().text);
    return gehalten;
  };
  EXPECT_GE(zaehlender_lauf(), 3);
  for (int lauf_nr = 0; lauf_nr < 2; ++lauf_nr) {
    ASSERT_TRUE(status.fehler);
    EXPECT_NE(status.fehler->find("Abgleich mit f: nicht eingelesen: Gift hier."), std::string::npos) << *status.fehler;
    EXPECT_EQ(zaehlender_lauf(), 2) << "only the device's head and its own snapshot";
  }
  datei_schreiben(fremd, snapshot("Heil"));
  zaehlender_lauf();
  EXPECT_FALSE(status.fehler) << *status.fehler;
  EXPECT_EQ(wert("SELECT count(*) FROM eintraege WHERE uid GLOB 'u*'"), "10000");
}

// An older copy of the own snapshot put back (a restored folder, a cloud drive's conflict copy)
// is replaced by the current one in the next run, whichever way it came back.
TEST_F(Durchlauf, AnOldOwnSnapshotPutBackIsRewritten) {
  const fs::path eigen = ordner_pfad / ich / "stand.json";
  const auto lesen = [](const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  struct Weg {
    const char* name;
    std::function<void(const fs::path& alt_kopie)> zuruecklegen;
  };
  const std::vector<Weg> wege = {
      {"renamed onto it", [&](const fs::path& alt) {
         fs::copy_file(alt, eigen.string() + ".neu");
         fs::rename(eigen.string() + ".neu", eigen);
       }},
      {"written in place, modification time put back", [&](const fs::path& alt) {
         struct stat st {};
         ASSERT_EQ(::stat(eigen.c_str(), &st), 0);
         datei_schreiben(eigen, lesen(alt));
         const timespec zeiten[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, eigen.c_str(), zeiten, 0), 0);
       }},
  };
  // A title changed to one of the same length: the old copy has the new one's size.
  sql("INSERT INTO eintraege(uid, titel, erstellt, geaendert) VALUES('neu', 'Neu 0', 'e', 'g')");
  int n = 0;
  for (const auto& weg : wege) {
    lauf();
    const fs::path alt = ordner / ("alt" + std::to_string(n));
    fs::copy_file(eigen, alt);
    sql("UPDATE eintraege SET titel = 'Neu " + std::to_string(++n) + "' WHERE titel GLOB 'Neu *'");
    lauf();
    const std::string neu = lesen(eigen);
    ASSERT_NE(neu, lesen(alt));
    weg.zuruecklegen(alt);
    ASSERT_EQ(lesen(eigen), lesen(alt)) << weg.name;
    lauf();
    EXPECT_EQ(lesen(eigen), neu) << weg.name;
  }
}

// A device card whose time lies ahead of this device's clock by more than a few minutes names
// that device's clock (or this one's) in the status; a time behind it may just be an old card.
TEST_F(Durchlauf, ACardAheadOfThisClockIsNamed) {
  const auto zeit = [](int64_t sekunden, const char* versatz = "Z", int64_t verschiebung = 0) {
    const std::time_t t = ::time(nullptr) + sekunden + verschiebung;
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return std::string(text) + ".123456" + versatz;
  };
  struct Fall {
    std::string zuletzt;
    std::string erwartet;  // empty: not named
  };
  const std::vector<Fall> faelle = {
      {zeit(3690), "geht etwa 1 Stunde vor"},
      {zeit(26 * 3600 + 60), "geht etwa 1 Tag vor"},
      {zeit(3 * 86400 + 60), "geht etwa 3 Tage vor"},
      {zeit(3690, "+02:00", 2 * 3600), "geht etwa 1 Stunde vor"},
      {zeit(20 * 60), "geht etwa 20 Minuten vor"},
      {zeit(120), ""},
      {zeit(0, "+02:00", 2 * 3600), ""},
      {zeit(-86400), ""},
      {"gestern", ""},
      {"2026-02-30T10:00:00Z", ""},
  };
  for (const auto& f : faelle) {
    datei_schreiben(ordner_pfad / "s" / "geraet.json", kh_test::geraete_karte("s", "Schief", "1", f.zuletzt));
    lauf();
    if (f.erwartet.empty()) {
      EXPECT_FALSE(status.fehler) << f.zuletzt << ": " << *status.fehler;
      continue;
    }
    ASSERT_TRUE(status.fehler) << f.zuletzt;
    EXPECT_EQ(*status.fehler, "Die Uhr von „Schief“ " + f.erwartet +
                                  " (oder die Uhr dieses Geräts nach): Änderungen und Löschungen können deshalb "
                                  "verloren gehen – bitte auf beiden Geräten Datum und Uhrzeit prüfen.")
        << f.zuletzt;
  }
}

// Two devices whose clocks differ: the one that reads the other's card ahead of its clock names it,
// and the other names its own clock once it reads the first one's card; with the clock set right
// both stop. Each device has its own database, memory and clock; they meet in one folder.
TEST_F(Durchlauf, AClockOffIsNamedOnBothDevices) {
  struct Geraet {
    kh_server::db::Verbindung db;
    sync::Ort ort;
    sync::Gedaechtnis gedaechtnis;
    sync::Zustand status;
    std::chrono::seconds versatz{0};
    std::string fehler() {
      auto r = sync::durchlauf_in(db, ort.ordner_finden(), ort, gedaechtnis, status);
      EXPECT_TRUE(r) << (r ? "" : r.fehler().text);
      return status.fehler.value_or("");
    }
  };
  Geraet a{kh_test::neue_datenbank(ordner / "a.db"), sync::Ort::fest(ordner_pfad, "Laptop", "test"), {}, {}};
  Geraet b{kh_test::neue_datenbank(ordner / "b.db"), sync::Ort::fest(ordner_pfad, "Büro", "test"), {}, {}};
  for (Geraet* g : {&a, &b}) g->ort.uhr = [g] { return std::chrono::system_clock::now() + g->versatz; };
  const auto text = [](const std::string& wer, const std::string& wie, const std::string& wessen) {
    return wer + " geht etwa " + wie + " vor (oder die Uhr " + wessen +
           " nach): Änderungen und Löschungen können deshalb verloren gehen – bitte auf beiden Geräten Datum und "
           "Uhrzeit prüfen.";
  };
  struct Fall {
    std::chrono::seconds versatz;  // of a's clock
    std::string bei_a, bei_b;      // "fehler" after both ran twice
  };
  const Fall faelle[] = {
      {std::chrono::hours(1), text("Die Uhr dieses Geräts", "1 Stunde", "von „Büro“"),
       text("Die Uhr von „Laptop“", "1 Stunde", "dieses Geräts")},
      {-std::chrono::hours(24), text("Die Uhr von „Büro“", "1 Tag", "dieses Geräts"),
       text("Die Uhr dieses Geräts", "1 Tag", "von „Laptop“")},
      {std::chrono::minutes(2), "", ""},
      {std::chrono::minutes(-20), text("Die Uhr von „Büro“", "20 Minuten", "dieses Geräts"),
       text("Die Uhr dieses Geräts", "20 Minuten", "von „Laptop“")},
      {std::chrono::seconds(0), "", ""},
  };
  for (const Fall& f : faelle) {
    a.versatz = f.versatz;
    for (int i = 0; i < 2; ++i) {
      a.fehler();
      b.fehler();
    }
    EXPECT_EQ(a.fehler(), f.bei_a) << f.versatz.count();
    EXPECT_EQ(b.fehler(), f.bei_b) << f.versatz.count();
  }
}

// A repair is named on the device that made it and on the one whose user made the move it undid,
// with the entry's title and the reason, on every run for a day (by this device's clock), not only
// while the peer's file stays the same; as information beside the sync state, never as its error.
TEST_F(Durchlauf, ARepairIsNamedOnBothDevicesForADay) {
  struct Geraet {
    kh_server::db::Verbindung db;
    sync::Ort ort;
    sync::Gedaechtnis gedaechtnis{};
    sync::Zustand status{};
    std::chrono::hours versatz{0};
    // One run; its notices, which stand beside the state: no error, the run active and done.
    std::string mitteilungen() {
      auto r = sync::durchlauf_in(db, ort.ordner_finden(), ort, gedaechtnis, status);
      EXPECT_TRUE(r) << (r ? "" : r.fehler().text);
      EXPECT_EQ(status.fehler, std::nullopt) << "a notice is no error";
      EXPECT_TRUE(status.aktiv && status.letzter);
      std::string text;
      for (const std::string& m : status.mitteilungen) text += (text.empty() ? "" : "; ") + m;
      return text;
    }
  };
  Geraet a{kh_test::neue_datenbank(ordner / "a.db"), sync::Ort::fest(ordner_pfad, "Laptop", "test")};
  Geraet b{kh_test::neue_datenbank(ordner / "b.db"), sync::Ort::fest(ordner_pfad, "Büro", "test")};
  for (Geraet* g : {&a, &b}) {
    g->ort.uhr = [g] { return std::chrono::system_clock::now() + g->versatz; };
    kh_test::still(g->db, "INSERT INTO eintraege(uid, titel, erstellt, geaendert, sync_stand) VALUES "
                          "('keller', 'Keller', 'e', 'g', '20260101000000001-x'), "
                          "('regal', 'Regal aufbauen', 'e', 'g', '20260101000000001-x')");
  }
  kh_test::still(a.db, "UPDATE eintraege SET eltern_id = (SELECT id FROM eintraege WHERE uid = 'keller'), "
                       "sync_stand = '20260101000000002-a' WHERE uid = 'regal'");
  kh_test::still(b.db, "UPDATE eintraege SET status = 'geloescht', status_vorher = 'offen', geloescht_am = 'x', "
                       "sync_stand = '20260101000000003-b' WHERE uid = 'keller'");
  const std::string genannt = "1 Eintrag auf die oberste Ebene verschoben: „Regal aufbauen“ (sein Hauptvorgang liegt im Papierkorb).";
  a.mitteilungen();
  EXPECT_EQ(b.mitteilungen(), "Abgleich mit Laptop: " + genannt) << "the repairing device";
  EXPECT_EQ(a.mitteilungen(), "Abgleich mit Büro: " + genannt) << "the device whose move was undone";
  for (int i = 0; i < 3; ++i) {
    kh_test::still(b.db, "UPDATE eintraege SET titel = 'Keller " + std::to_string(i) +
                             "', sync_stand = '2026010100000001" + std::to_string(i) + "-b' WHERE uid = 'keller'");
    EXPECT_EQ(b.mitteilungen(), "Abgleich mit Laptop: " + genannt) << i;
    EXPECT_EQ(a.mitteilungen(), "Abgleich mit Büro: " + genannt) << i;
  }
  a.versatz = std::chrono::hours(25);
  EXPECT_EQ(a.mitteilungen().find("oberste Ebene"), std::string::npos) << "a day later";
}

// A merge of another device's snapshot cut off between its parts, whose snapshot is gone by the
// next run, is judged by that run without it: "Neu auf B", written under a parent trashed here, goes
// to the top level and is named; the record is gone and the own snapshot claims the tree rules again.
TEST_F(Durchlauf, AMergeCutOffWhoseSnapshotIsGoneIsJudgedByTheNextRun) {
  kh_test::still(db, "INSERT INTO eintraege(uid, titel, status, status_vorher, geloescht_am, erstellt, geaendert, "
                     "sync_stand) VALUES('dachboden', 'Dachboden', 'geloescht', 'offen', 'x', 'e', 'g', "
                     "'20270101000000005-x')");
  std::string zeilen = kh_test::fremder_eintrag("dachboden", "20270101000000001-f", "Dachboden") + "," +
                       kh_test::fremder_eintrag("neu_b", "20270101000000002-f", "Neu auf B", R"(,"eltern_uid":"dachboden")");
  for (int i = 0; i < 200; ++i)
    zeilen += "," + kh_test::fremder_eintrag("p" + std::to_string(i), "20270101000000002-f", "Posten",
                                             R"(,"eltern_uid":"neu_b")");
  auto fremd = sync::fremdstand_aus_text(R"({"geraet":"f","baumregeln":1,"tabellen":{"eintraege":[)" + zeilen + "]}}");
  ASSERT_TRUE(fremd);
  int teile = 0;
  const sync::MitDb einmal = [&](const std::function<void(kh_server::db::Verbindung&)>& arbeit) {
    if (teile++ == 0) arbeit(db);
  };
  EXPECT_FALSE(sync::einlesen_in_teilen(einmal, fremd.wert(), std::chrono::milliseconds(0)));
  ASSERT_EQ(wert("SELECT count(*) FROM eintraege WHERE uid = 'neu_b' AND eltern_id IS NOT NULL"), "1");

  fs::create_directories(ordner_pfad / "f");
  lauf();
  EXPECT_EQ(wert("SELECT count(*) FROM eintraege WHERE uid = 'neu_b' AND eltern_id IS NULL AND status = 'offen'"), "1");
  EXPECT_EQ(wert("SELECT count(*) FROM sync_unfertig"), "0");
  EXPECT_EQ(status.fehler, std::nullopt);
  ASSERT_EQ(status.mitteilungen.size(), 1u);
  EXPECT_EQ(status.mitteilungen[0],
            "Abgleich mit f: 1 Eintrag auf die oberste Ebene verschoben: „Neu auf B“ (sein Hauptvorgang liegt im Papierkorb).");
  std::ifstream eigen(ordner_pfad / ich / "stand.json");
  const std::string bytes((std::istreambuf_iterator<char>(eigen)), {});
  EXPECT_NE(bytes.find("\"baumregeln\":1"), std::string::npos);
}

// A foreign snapshot rewritten in place with the same size and its old times put back (as a copy
// that keeps times does) is still a new file: its change time moved.
TEST_F(Durchlauf, ASameSizeRewriteWithItsOldTimesIsMergedAgain) {
  const fs::path fremd = ordner_pfad / "f" / "stand.json";
  datei_schreiben(fremd, fremder_stand("u1", "Eins"));
  EXPECT_EQ(lauf(), 1u);
  struct stat vorher {};
  ASSERT_EQ(::stat(fremd.c_str(), &vorher), 0);
  // The change time has a tick of its own: rewrite until it moved.
  struct stat nachher {};
  ASSERT_TRUE(kh_test::warten_bis([&] {
    datei_schreiben(fremd, fremder_stand("u2", "Zwei"));
    const timespec zeiten[2] = {vorher.st_atim, vorher.st_mtim};
    return ::utimensat(AT_FDCWD, fremd.c_str(), zeiten, 0) == 0 && ::stat(fremd.c_str(), &nachher) == 0 &&
           (nachher.st_ctim.tv_sec != vorher.st_ctim.tv_sec || nachher.st_ctim.tv_nsec != vorher.st_ctim.tv_nsec);
  }));
  ASSERT_EQ(nachher.st_mtim.tv_nsec, vorher.st_mtim.tv_nsec);
  ASSERT_EQ(nachher.st_ino, vorher.st_ino);
  ASSERT_EQ(nachher.st_size, vorher.st_size);
  EXPECT_EQ(lauf(), 1u) << "the rewritten file is merged";
  EXPECT_EQ(wert("SELECT COUNT(*) FROM eintraege WHERE titel = 'Zwei'"), "1");
  EXPECT_EQ(lauf(), 0u) << "and then not again";
}

// A shared folder given through a symbolic link is judged on both paths: where the link lies (it
// could be swapped) and where it leads (the files lie there).
TEST_F(Durchlauf, ASharedFolderThroughALinkIsJudgedWhereItLeads) {
  const fs::path offen = ordner / "offen";
  const fs::path sicher = ordner / "sicher";
  fs::create_directories(offen / "tief" / "sync");
  fs::create_directories(sicher / "sync");
  fs::create_directories(sicher / "sync4");
  fs::permissions(offen, fs::perms(0777));
  struct Fall {
    const char* was;
    fs::path link, ziel, ort;  // the link made, where it points, the folder given
    bool unsicher;
  };
  const Fall faelle[] = {
      {"the folder a link into an open folder", ordner / "l1", offen / "tief" / "sync", ordner / "l1", true},
      {"a folder above it a link into an open folder", ordner / "l2", offen / "tief", ordner / "l2" / "sync", true},
      {"a link into a safe folder", ordner / "l3", sicher / "sync", ordner / "l3", false},
      {"a link inside an open folder to a safe one", offen / "l4", sicher / "sync4", offen / "l4", true},
  };
  for (const Fall& f : faelle) {
    fs::create_directory_symlink(f.ziel, f.link);
    sync::Ort ueber = sync::Ort::fest(f.ort, "Test", "test");
    auto r = sync::durchlauf_in(db, ueber.ordner_finden(), ueber, gedaechtnis, status);
    if (!f.unsicher) {
      EXPECT_TRUE(r) << f.was << ": " << (r ? "" : r.fehler().text);
      continue;
    }
    ASSERT_FALSE(r) << f.was;
    EXPECT_EQ(r.fehler().text, "Der Ordner " + offen.string() +
                                   " ist für andere Benutzer beschreibbar und hat kein Sticky-Bit – dort wird nicht "
                                   "abgeglichen.")
        << f.was;
    EXPECT_FALSE(fs::exists(f.ziel / ich)) << f.was << ": nothing written there";
  }
  fs::permissions(offen, fs::perms(0700));
}

// The shared folder must be one only this account (or root) can fill; in it, a device folder,
// card or snapshot of another account, or a folder anyone may write to, is named and never read;
// this device's own folder made by another account is named. Another account is simulated by
// handing files to uid 65534, which needs root.
TEST_F(Durchlauf, FilesOfOtherAccountsAreNamedAndNeverMerged) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another account";
  constexpr uid_t ANDERER = 65534;
  const auto geben = [](const fs::path& p) { ASSERT_EQ(::chown(p.c_str(), ANDERER, ANDERER), 0) << p; };
  const auto fehlschlag = [&] {
    auto r = sync::durchlauf_in(db, ort.ordner_finden(), ort, gedaechtnis, status);
    EXPECT_FALSE(r);
    return r ? std::string() : r.fehler().text;
  };

  // The shared folder itself.
  fs::create_directories(ordner_pfad);
  geben(ordner_pfad);
  EXPECT_EQ(fehlschlag(), "Der Ordner " + ordner_pfad.string() + " gehört einem anderen Benutzer (65534) – dort wird "
                          "nicht abgeglichen.");
  EXPECT_FALSE(fs::exists(ordner_pfad / ich)) << "nothing is put into it";
  ASSERT_EQ(::chown(ordner_pfad.c_str(), 0, 0), 0);
  fs::permissions(ordner_pfad, fs::perms::all);
  EXPECT_EQ(fehlschlag(), "Der Ordner " + ordner_pfad.string() + " ist für andere Benutzer beschreibbar und hat "
                          "kein Sticky-Bit – dort wird nicht abgeglichen.");
  fs::permissions(ordner_pfad, fs::perms::all | fs::perms::sticky_bit);  // like /tmp: fine

  // Device folders and files in it.
  const auto peer = [&](const std::string& name) {
    datei_schreiben(ordner_pfad / name / "geraet.json", kh_test::geraete_karte(name, "Karte " + name));
    datei_schreiben(ordner_pfad / name / "stand.json", fremder_stand("u-" + name, "Von " + name));
    return ordner_pfad / name;
  };
  geben(peer("fremdordner"));
  fs::permissions(peer("offen"), fs::perms::all);
  geben(peer("fremdstand") / "stand.json");
  geben(peer("fremdkarte") / "geraet.json");
  peer("gut");
  lauf();
  ASSERT_TRUE(status.fehler);
  for (const std::string teil : {
           "Abgleich mit fremdordner: Der Ordner „fremdordner“ gehört einem anderen Benutzer (65534) – nicht übernommen.",
           "Abgleich mit offen: Der Ordner „offen“ ist für andere Benutzer beschreibbar und hat kein Sticky-Bit – nicht "
           "übernommen.",
           "Abgleich mit Karte fremdstand: stand.json gehört einem anderen Benutzer – nicht übernommen.",
           "Abgleich mit fremdkarte: geraet.json gehört einem anderen Benutzer (65534) – nicht übernommen."})
    EXPECT_NE(status.fehler->find(teil), std::string::npos) << teil << "\n" << *status.fehler;
  EXPECT_EQ(wert("SELECT group_concat(titel) FROM (SELECT titel FROM eintraege WHERE uid GLOB 'u-*' ORDER BY 1)"), "Von fremdkarte,Von gut");
  std::vector<std::string> karten;
  for (const auto& g : status.geraete) karten.push_back(g.name);
  EXPECT_EQ(karten, (std::vector<std::string>{"Test", "Karte fremdstand", "Karte gut"}));
  ASSERT_EQ(::chown((ordner_pfad / "fremdstand" / "stand.json").c_str(), 0, 0), 0);
  lauf();
  EXPECT_EQ(wert("SELECT count(*) FROM eintraege WHERE uid = 'u-fremdstand'"), "1") << "taken once it is ours";

  // This device's own folder, made there by another account before this device came.
  fs::remove_all(ordner_pfad / ich);
  fs::create_directories(ordner_pfad / ich);
  geben(ordner_pfad / ich);
  EXPECT_EQ(fehlschlag(), "Der Ordner dieses Geräts " + (ordner_pfad / ich).string() +
                              " gehört einem anderen Benutzer (65534) – er wurde übernommen; bitte ihn entfernen.");
}

TEST_F(Durchlauf, OwnFolderIsPrivateHoldsNoLeftoversAndIsNeverALink) {
  const mode_t vorher = ::umask(022);
  fs::create_directories(ordner_pfad / ich);
  fs::permissions(ordner_pfad / ich, fs::perms::all);
  const fs::path alt = ordner_pfad / ich / "stand.tmp-Ab12Cd";
  const fs::path frisch = ordner_pfad / ich / "geraet.tmp-Xy34Zw";
  datei_schreiben(alt, "halb");
  datei_schreiben(frisch, "halb");
  const timespec zeiten[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, alt.c_str(), zeiten, 0), 0);
  lauf();
  ::umask(vorher);
  const auto rechte = [](const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  };
  EXPECT_EQ(rechte(ordner_pfad / ich), 0700u);
  EXPECT_EQ(rechte(ordner_pfad / ich / "stand.json"), 0600u);
  EXPECT_EQ(rechte(ordner_pfad / ich / "geraet.json"), 0600u);
  EXPECT_FALSE(fs::exists(alt)) << "left by a write killed long ago";
  EXPECT_TRUE(fs::exists(frisch)) << "perhaps a write under way";

  // The own folder replaced by a link to another folder: nothing is written there.
  fs::remove_all(ordner_pfad / ich);
  fs::create_directories(ordner / "anderswo");
  fs::create_directory_symlink(ordner / "anderswo", ordner_pfad / ich);
  auto r = sync::durchlauf_in(db, ort.ordner_finden(), ort, gedaechtnis, status);
  ASSERT_FALSE(r);
  EXPECT_NE(r.fehler().text.find("symbolische Verknüpfung"), std::string::npos) << r.fehler().text;
  EXPECT_TRUE(fs::is_empty(ordner / "anderswo"));
}

}  // namespace
