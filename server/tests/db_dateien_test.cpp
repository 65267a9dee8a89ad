// The files around the database are ours alone: found folders and files are narrowed to the
// owner, another account's folder, database or agent file is refused, and copies left by a
// killed start are cleared away.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "agent/agent_datei.h"
#include "db/db.h"
#include "test_hilfe.h"

namespace {

namespace fs = std::filesystem;

// Returns only the permission bits, masked with 0777, so a regular file whose full mode is 0100600
// compares equal to 0600u; a failing stat is recorded as a test failure together with the path.
unsigned modus(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Reads the whole file through its stream buffer into one string, so a test can compare the
// content byte for byte before and after an open.
std::string inhalt(const fs::path& p) {
  std::ifstream ein(p);
  std::stringstream s;
  s << ein.rdbuf();
  return s.str();
}

// fs::permissions with no option replaces the bits outright, so each test can start from wide
// modes such as 0777 or 0666 that opening must then narrow.
void setzen(const fs::path& p, unsigned m) { fs::permissions(p, fs::perms(m)); }

// An old schema, made with the migration scripts, so opening it migrates.
void alte_datei(const fs::path& pfad) {
  // Opened raw and migrated only up to schema 3, so the later oeffnen sees an older schema and has
  // to migrate, which also leaves a backup at sicherung_pfad.
  auto v = kh_server::db::Verbindung::roh_oeffnen(pfad);
  ASSERT_TRUE(v.ok());
  ASSERT_TRUE(kh_server::db::migrieren_bis(v.wert(), 3).ok());
}

TEST(EigeneDateien, FoundFolderDatabaseAndJournalsAreNarrowedAlsoWhenMigrating) {
  // Both rounds run the same checks, so narrowing is shown on a fresh current database and on one
  // that goes through migration.
  for (bool migrieren : {false, true}) {
    SCOPED_TRACE(migrieren ? "with migration" : "current schema");
    kh_test::TempOrdner ordner;
    const fs::path daten = ordner / "daten";
    const fs::path db = daten / "merivo.db";
    fs::create_directory(daten);
    if (migrieren)
      alte_datei(db);
    else
      kh_test::neue_datenbank(db);
    // Empty -wal and -shm files are created next to the database with mode 0644; opening must
    // narrow them to 0600 as well.
    for (const char* endung : {"-wal", "-shm"}) {
      std::ofstream{db.string() + endung};
      setzen(db.string() + endung, 0644);
    }
    setzen(daten, 0777);
    setzen(db, 0666);
    {
      // The inner scope keeps the connection open while the modes are checked.
      auto v = kh_server::db::oeffnen(db);
      ASSERT_TRUE(v.ok()) << v.fehler().kette();
      EXPECT_EQ(modus(daten), 0700u);
      EXPECT_EQ(modus(db), 0600u);
      EXPECT_EQ(modus(db.string() + "-wal"), 0600u);
      EXPECT_EQ(modus(db.string() + "-shm"), 0600u);
      // Only the migrating round writes a backup, so only there is its mode checked.
      if (migrieren) {
        EXPECT_EQ(modus(kh_server::db::sicherung_pfad(db)), 0600u);
      }
    }
  }
}

class FremdeDateien : public ::testing::Test {
 protected:
  void SetUp() override {
    // Giving a file to another account with lchown needs root, so for any other user the tests are
    // skipped; the account nobody supplies the foreign uid.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another account";
    const passwd* p = ::getpwnam("nobody");
    ASSERT_NE(p, nullptr) << "account nobody missing";
    fremd = p->pw_uid;
  }
  // lchown changes the owner of a symbolic link itself, not its target, and sets both user and
  // group to the foreign id.
  void verschenken(const fs::path& p) { ASSERT_EQ(::lchown(p.c_str(), fremd, fremd), 0) << p; }
  uid_t fremd = 0;
  kh_test::TempOrdner ordner;
};

TEST_F(FremdeDateien, DatabaseOrFolderOfAnotherAccountIsRefusedAndLeftAlone) {
  // A database planted beforehand by another account.
  const fs::path db = ordner / "merivo.db";
  kh_test::neue_datenbank(db);
  setzen(db, 0666);
  verschenken(db);
  // Content and mode are kept to show that the refused open changed neither, and that no -wal
  // journal appeared beside the database.
  const auto vorher = inhalt(db);
  auto v = kh_server::db::oeffnen(db);
  ASSERT_FALSE(v.ok());
  EXPECT_NE(v.fehler().kette().find("gehört einem anderen Benutzer"), std::string::npos) << v.fehler().kette();
  EXPECT_EQ(inhalt(db), vorher);
  EXPECT_EQ(modus(db), 0666u);
  EXPECT_FALSE(fs::exists(db.string() + "-wal"));

  // A folder of another account: nothing is created in it.
  const fs::path fremder_ordner = ordner / "fremd";
  // Here the folder itself belongs to the other account and no database exists yet; the refusal
  // must come before anything is created, so the folder stays empty and keeps 0777.
  fs::create_directory(fremder_ordner);
  setzen(fremder_ordner, 0777);
  verschenken(fremder_ordner);
  auto w = kh_server::db::oeffnen(fremder_ordner / "merivo.db");
  ASSERT_FALSE(w.ok());
  EXPECT_NE(w.fehler().kette().find("gehört einem anderen Benutzer"), std::string::npos) << w.fehler().kette();
  EXPECT_TRUE(fs::is_empty(fremder_ordner));
  EXPECT_EQ(modus(fremder_ordner), 0777u);
}

// Three rounds on agent.json: a symbolic link to another file, a plain file of the other account,
// and a plain file of our own; only the last may be written.
TEST_F(FremdeDateien, AgentFileIsNeverWrittenThroughALinkOrIntoAnotherAccountsFile) {
  const fs::path db = ordner / "merivo.db";
  const fs::path ziel = ordner / "opfer.txt";
  std::ofstream(ziel) << "bleibt";
  // The link points at opfer.txt; a writer that followed it would replace the content bleibt.
  fs::create_symlink(ziel, ordner / "agent.json");
  kh_server::agent::datei_schreiben(db, 8790, std::string("geheim"));
  EXPECT_EQ(inhalt(ziel), "bleibt");
  EXPECT_TRUE(fs::is_symlink(ordner / "agent.json"));

  fs::remove(ordner / "agent.json");
  std::ofstream(ordner / "agent.json") << "fremd";
  setzen(ordner / "agent.json", 0644);
  verschenken(ordner / "agent.json");
  kh_server::agent::datei_schreiben(db, 8790, std::string("geheim"));
  EXPECT_EQ(inhalt(ordner / "agent.json"), "fremd");
  EXPECT_EQ(modus(ordner / "agent.json"), 0644u);

  // Our own plain file is narrowed and written.
  fs::remove(ordner / "agent.json");
  // Our own file starts with other content and 0644; afterwards it holds the written text and mode
  // 0600.
  std::ofstream(ordner / "agent.json") << "alt";
  setzen(ordner / "agent.json", 0644);
  kh_server::agent::datei_schreiben(db, 8790, std::string("geheim"));
  EXPECT_NE(inhalt(ordner / "agent.json").find("geheim"), std::string::npos);
  EXPECT_EQ(modus(ordner / "agent.json"), 0600u);
}

// The cases mark which names count as leftovers: the database or backup name with .tmp- and a
// twelve-digit hex tail, optionally with a journal suffix such as -journal or -wal. Another tail
// like notizen, another database name, or a trailing .txt stays, and so does a copy that is not
// old, since another start may be writing it.
TEST(EigeneDateien, StaleCopiesOfAKilledStartAreRemoved) {
  kh_test::TempOrdner ordner;
  const fs::path db = ordner / "merivo.db";
  const std::string sicherung = kh_server::db::sicherung_pfad(db).filename().string();
  struct Fall {
    std::string name;
    bool alt;
    bool bleibt;
  };
  const Fall faelle[] = {
      {sicherung + ".tmp-0123456789ab", true, false},
      {sicherung + ".tmp-0123456789ab-journal", true, false},
      {"merivo.db.tmp-abcdef012345", true, false},
      {"merivo.db.tmp-abcdef012345-wal", true, false},
      {sicherung + ".tmp-fedcba987654", false, true},  // another start may be copying right now
      {"merivo.db.tmp-notizen", true, true},
      {"anderes.db.tmp-0123456789ab", true, true},
      {"merivo.db.tmp-0123456789ab.txt", true, true},
  };
  for (const Fall& f : faelle) {
    std::ofstream(ordner / f.name) << "teilweise";
    // Old copies are dated back 24 hours; the copy left at the current time must survive.
    if (f.alt) fs::last_write_time(ordner / f.name, fs::file_time_type::clock::now() - std::chrono::hours(24));
  }
  auto v = kh_server::db::oeffnen(db);
  ASSERT_TRUE(v.ok()) << v.fehler().kette();
  for (const Fall& f : faelle) EXPECT_EQ(fs::exists(ordner / f.name), f.bleibt) << f.name;
}

}  // namespace
