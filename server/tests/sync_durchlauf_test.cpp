// One sync run in-process against a real database and a temporary shared folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "sync/durchlauf.h"
#include "sync/stand.h"
#include "test_hilfe.h"

namespace {

namespace fs = std::filesystem;
namespace sync = kh_server::sync;

// A file's modification time, to the nanosecond, and its inode; two equal values mean the file was
// neither rewritten with a new time nor replaced by another inode.
struct Datei {
  timespec zeit{};
  ino_t inode = 0;
  bool operator==(const Datei& d) const {
    return zeit.tv_sec == d.zeit.tv_sec && zeit.tv_nsec == d.zeit.tv_nsec && inode == d.inode;
  }
};
// When stat fails the zero value comes back, so an inode of 0 stands for a missing file; the tests
// assert a nonzero inode to prove a file exists.
Datei datei(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {};
  return {st.st_mtim, st.st_ino};
}

void schreiben(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The temporary stream truncates the file and is flushed and closed at the end of this
  // statement, so the bytes are on disk before the next run.
  std::ofstream(p, std::ios::binary) << text;
}

// The shared folder is not created here, so each test decides whether it exists. Members
// initialise in declaration order: ort needs ordner_pfad, and ich needs the base's db.
class Durchlauf : public kh_test::DatenbankTest {
 protected:
  fs::path ordner_pfad = ordner / "sync";
  sync::Ort ort = sync::Ort::fest(ordner_pfad, "Test", "test");
  sync::Gedaechtnis gedaechtnis;
  sync::Zustand status;
  std::string ich = sync::geraet_id(db).wert();

  // On a failed run the error text is reported and 0 comes back, so a following count check fails
  // as well.
  uint64_t lauf() {
    auto r = sync::durchlauf_in(db, ort.ordner_finden(), ort, gedaechtnis, status);
    EXPECT_TRUE(r) << (r ? "" : r.fehler().text);
    return r ? r.wert() : 0;
  }
  // A snapshot from device "f" with one entry. The uid and title lengths set the file size:
  // "u22"/"Zwei" is one byte longer than "u1"/"Eins".
  std::string fremder_stand(const std::string& uid, const std::string& titel) {
    return R"({"geraet":"f","tabellen":{"eintraege":[{"uid":")" + uid +
           R"(","sync_stand":"20270101000000000-f","titel":")" + titel +
           R"(","erstellt":"e","geaendert":"g"}]}})";
  }
};

// The first run publishes this device's stand.json and geraet.json. An unchanged second run must
// leave the time and inode of both as they were, which proves neither was rewritten.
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
  schreiben(fremd, fremder_stand("u1", "Eins"));
  EXPECT_EQ(lauf(), 1u);
  EXPECT_EQ(status.eingelesen, 1u);
  EXPECT_EQ(lauf(), 0u) << "unchanged file is not read again";

  // Rewritten within the same tick: same modification time, other size.
  struct stat st {};
  ASSERT_EQ(::stat(fremd.c_str(), &st), 0);
  schreiben(fremd, fremder_stand("u22", "Zwei"));
  // The old access and modification times are restored, so only the size differs from what the
  // previous run saw. The run must therefore compare size as well as time.
  const timespec zeiten[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, fremd.c_str(), zeiten, 0), 0);
  EXPECT_EQ(lauf(), 1u);
  // eingelesen adds up across runs on the same status: 1 from the first read plus 1 now.
  EXPECT_EQ(status.eingelesen, 2u);
}

TEST_F(Durchlauf, DeviceCardsAreListedByLowerCasedName) {
  int n = 0;
  for (const char* name : {"bob", "Ärger", "Alice"}) {
    const std::string id = "g" + std::to_string(++n);
    schreiben(ordner_pfad / id / "geraet.json",
              R"({"id":")" + id + R"(","name":")" + name + R"(","art":"mac","version":"1","zuletzt":"z"})");
  }
  // A card claiming this device's id, a hidden folder and a plain file are not listed.
  schreiben(ordner_pfad / "fremd" / "geraet.json",
            R"({"id":")" + ich + R"(","name":"Ich?","art":"mac","version":"1","zuletzt":"z"})");
  schreiben(ordner_pfad / ".Trash" / "geraet.json",
            R"({"id":"t","name":"Papierkorb","art":"mac","version":"1","zuletzt":"z"})");
  schreiben(ordner_pfad / "datei.json", "{}");
  lauf();
  std::vector<std::string> namen;
  for (const auto& g : status.geraete) namen.push_back(g.name);
  // This device's own card comes first whatever its name. Case is ignored between Alice and bob,
  // and Ärger sorts last.
  EXPECT_EQ(namen, (std::vector<std::string>{"Test", "Alice", "bob", "Ärger"}));
}

TEST_F(Durchlauf, NewerSchemaIsMergedWithAHint) {
  // Schema 9 is above the fixture database's schema 8.
  schreiben(ordner_pfad / "f" / "stand.json",
            R"({"geraet":"f","schema":9,"tabellen":{}})");
  lauf();
  EXPECT_EQ(status.hinweis, std::optional<std::string>(sync::TEXT_NEUERE_VERSION));
  lauf();
  EXPECT_FALSE(status.hinweis) << "the unchanged file is not read again";
}

TEST_F(Durchlauf, WithoutAFolderTheHintIsShown) {
  // A text in place of a folder path is shown as the hint. The run is inactive but still fills in
  // the name and this device's id.
  auto r = sync::durchlauf_in(db, std::string("Kein Ordner."), ort, gedaechtnis, status);
  ASSERT_TRUE(r);
  EXPECT_FALSE(status.aktiv);
  EXPECT_EQ(status.hinweis, std::optional<std::string>("Kein Ordner."));
  EXPECT_EQ(status.name, "Test");
  EXPECT_EQ(status.geraet, ich);
}

TEST_F(Durchlauf, AnUnlistableFolderFailsTheRun) {
  // A plain file where the folder should be.
  schreiben(ordner / "nicht-ordner", "x");
  auto f = sync::durchlauf_in(db, fs::path(ordner / "nicht-ordner"), ort, gedaechtnis, status);
  EXPECT_FALSE(f);

  // An empty folder path fails without creating anything in the working directory.
  const fs::path vorher = fs::current_path();
  // Inside the temp folder, anything created relative to an empty path would show up as ordner /
  // ich. The old directory is restored before the checks, and before tear-down removes the folder.
  fs::current_path(ordner.pfad());
  auto leer = sync::durchlauf_in(db, fs::path(), ort, gedaechtnis, status);
  const bool angelegt = fs::exists(ordner / ich);
  fs::current_path(vorher);
  EXPECT_FALSE(leer);
  EXPECT_FALSE(angelegt);
  // The empty path is still recorded, as "".
  EXPECT_EQ(status.ordner, std::optional<std::string>(""));
}

}  // namespace
