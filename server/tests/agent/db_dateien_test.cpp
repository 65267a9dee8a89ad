// The files around the database are ours alone: found files are narrowed to the owner, found
// folders keep their mode, a folder others could swap files in is refused, another account's
// folder or database file is refused, its agent file and lock file replaced, and copies left by
// a killed start are cleared away.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "agent/agent_datei.h"
#include "db/db.h"
#include "db/ordner_recht.h"
#include "test_hilfe.h"

namespace {

namespace fs = std::filesystem;

unsigned modus(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// With the sticky bit.
unsigned rechte(const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()); }

void setzen(const fs::path& p, unsigned m) { fs::permissions(p, fs::perms(m)); }

// An old schema, made with the migration scripts, so opening it migrates.
void alte_datei(const fs::path& pfad) {
  auto v = kh_server::db::Verbindung::roh_oeffnen(pfad);
  ASSERT_TRUE(v.ok());
  ASSERT_TRUE(kh_server::db::migrieren_bis(v.wert(), 3).ok());
}

TEST(EigeneDateien, FoundFolderKeepsItsModeWhileDatabaseAndJournalsAreNarrowed) {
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
    for (const char* endung : {"-wal", "-shm"}) {
      std::ofstream{db.string() + endung};
      setzen(db.string() + endung, 0644);
    }
    setzen(daten, 0755);
    setzen(db, 0666);
    {
      auto v = kh_server::db::oeffnen(db);
      ASSERT_TRUE(v.ok()) << v.fehler().kette();
      EXPECT_EQ(modus(daten), 0755u);
      EXPECT_EQ(modus(db), 0600u);
      EXPECT_EQ(modus(db.string() + "-wal"), 0600u);
      EXPECT_EQ(modus(db.string() + "-shm"), 0600u);
      if (migrieren) {
        EXPECT_EQ(modus(kh_server::db::sicherung_pfad(db)), 0600u);
      }
    }
  }
}

// Others may put files into a folder they can write to; only the sticky bit keeps them from
// removing or renaming ours there. The folder's mode is never changed either way. A folder only
// its group may write to is fine when that group is the user's own private one (the rule with
// real accounts: db/db_ordner_recht_test.cpp).
TEST(EigeneDateien, FolderWritableByOthersIsUsedOnlyWhenSticky) {
  struct Fall {
    unsigned ordner;  // mode of the database's folder
    unsigned eltern;  // mode of the folder above it
    bool geht;
  };
  const Fall faelle[] = {
      {0700, 0755, true},   {0755, 0755, true},   {01777, 0755, true},  {01770, 0755, true},
      {0777, 0755, false},  {0775, 0755, false},  {0757, 0755, false},  {0755, 0777, false},
      {0755, 01777, true},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(testing::Message() << std::oct << f.ordner << " in " << f.eltern);
    kh_test::TempOrdner wurzel;
    const fs::path eltern = wurzel / "eltern";
    const fs::path daten = eltern / "daten";
    fs::create_directories(daten);
    setzen(daten, f.ordner);
    setzen(eltern, f.eltern);
    struct stat st;
    ASSERT_EQ(::stat(daten.c_str(), &st), 0);
    const bool nur_gruppe = (f.ordner & 01022) == 020;
    const bool geht = nur_gruppe ? kh_server::db::eigene_gruppe(st.st_gid, ::geteuid()) : f.geht;
    auto v = kh_server::db::oeffnen(daten / "merivo.db");
    EXPECT_EQ(rechte(daten), f.ordner);
    if (geht) {
      ASSERT_TRUE(v.ok()) << v.fehler().kette();
      EXPECT_EQ(modus(daten / "merivo.db"), 0600u);
    } else {
      ASSERT_FALSE(v.ok());
      const fs::path schuld = (f.ordner & 022) ? daten : eltern;
      EXPECT_NE(v.fehler().kette().find("Der Ordner " + schuld.string() +
                                        " ist für andere Benutzer beschreibbar und hat kein Sticky-Bit"),
                std::string::npos)
          << v.fehler().kette();
      EXPECT_TRUE(fs::is_empty(daten));
    }
    setzen(eltern, 0700);
  }
}

TEST(EigeneDateien, OnlyFoldersMadeHereAreNarrowed) {
  kh_test::TempOrdner ordner;
  setzen(ordner.pfad(), 0755);
  const mode_t vorher = ::umask(0);
  auto v = kh_server::db::oeffnen(ordner / "a/b/merivo.db");
  ::umask(vorher);
  ASSERT_TRUE(v.ok()) << v.fehler().kette();
  EXPECT_EQ(modus(ordner.pfad()), 0755u);
  EXPECT_EQ(modus(ordner / "a"), 0700u);
  EXPECT_EQ(modus(ordner / "a/b"), 0700u);
  for (const char* endung : {"", "-wal", "-shm"}) EXPECT_EQ(modus(ordner / (std::string("a/b/merivo.db") + endung)), 0600u);
}

class FremdeDateien : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another account";
    const passwd* p = ::getpwnam("nobody");
    ASSERT_NE(p, nullptr) << "account nobody missing";
    fremd = p->pw_uid;
  }
  void verschenken(const fs::path& p) { ASSERT_EQ(::lchown(p.c_str(), fremd, fremd), 0) << p; }
  uid_t fremd = 0;
  kh_test::TempOrdner ordner;
};

TEST_F(FremdeDateien, DatabaseFileOrFolderOfAnotherAccountIsRefusedAndLeftAlone) {
  // The database or one of its journals, planted beforehand by another account.
  for (const char* endung : {"", "-wal", "-shm", "-journal"}) {
    SCOPED_TRACE(std::string("merivo.db") + endung);
    kh_test::TempOrdner hier;
    const fs::path db = hier / "merivo.db";
    kh_test::neue_datenbank(db);
    const fs::path gepflanzt = db.string() + endung;
    if (!fs::exists(gepflanzt)) std::ofstream(gepflanzt) << "fremd";
    setzen(gepflanzt, 0666);
    verschenken(gepflanzt);
    const auto vorher = kh_test::datei_lesen(gepflanzt);
    auto v = kh_server::db::oeffnen(db);
    ASSERT_FALSE(v.ok());
    EXPECT_NE(v.fehler().kette().find(gepflanzt.string() + " gehört einem anderen Benutzer"), std::string::npos)
        << v.fehler().kette();
    EXPECT_EQ(kh_test::datei_lesen(gepflanzt), vorher);
    EXPECT_EQ(modus(gepflanzt), 0666u);
  }

  // A folder of another account, even a sticky one: nothing is created in it.
  for (unsigned m : {0777u, 01777u, 0755u}) {
    const fs::path fremder_ordner = ordner / ("fremd" + std::to_string(m));
    fs::create_directory(fremder_ordner);
    setzen(fremder_ordner, m);
    verschenken(fremder_ordner);
    auto w = kh_server::db::oeffnen(fremder_ordner / "merivo.db");
    ASSERT_FALSE(w.ok());
    EXPECT_NE(w.fehler().kette().find("gehört einem anderen Benutzer"), std::string::npos) << w.fehler().kette();
    EXPECT_TRUE(fs::is_empty(fremder_ordner));
    EXPECT_EQ(rechte(fremder_ordner), m);
  }
}

TEST_F(FremdeDateien, AgentFileOfAnotherAccountOrALinkIsReplacedNeverWrittenThrough) {
  const fs::path db = ordner / "merivo.db";
  const fs::path agent = ordner / "agent.json";
  const fs::path ziel = ordner / "opfer.txt";
  std::ofstream(ziel) << "bleibt";
  const std::function<void()> pflanzen[] = {
      [&] { fs::create_symlink(ziel, agent); },
      [&] { fs::create_hard_link(ziel, agent); },
      [&] {
        std::ofstream(agent) << "{}";
        setzen(agent, 0666);
        verschenken(agent);
      },
      [&] {  // our own plain file with wider rights: narrowed and written
        std::ofstream(agent) << "alt";
        setzen(agent, 0644);
      },
  };
  for (std::size_t i = 0; i < std::size(pflanzen); ++i) {
    SCOPED_TRACE(i);
    pflanzen[i]();
    kh_server::agent::datei_schreiben(db, 8790, std::string("geheim"));
    struct stat st;
    ASSERT_EQ(::lstat(agent.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(kh_test::datei_lesen(agent).find("geheim"), std::string::npos);
    EXPECT_EQ(kh_test::datei_lesen(ziel), "bleibt");
    fs::remove(agent);
  }
}

// The lock that says "this folder's agent file is served" is a file no other account can open.
// Whatever else stands at its name (a link, a hard link, a file of another account, held locked
// by it, an own file others may open) is replaced, and the start writes the agent file at once.
TEST_F(FremdeDateien, LockFileOthersCouldOpenIsReplacedAndHoldsNothingUp) {
  const std::function<void(const fs::path&, const fs::path&)> pflanzen[] = {
      [](const fs::path& sperre, const fs::path& ziel) { fs::create_symlink(ziel, sperre); },
      [](const fs::path& sperre, const fs::path& ziel) { fs::create_hard_link(ziel, sperre); },
      [&](const fs::path& sperre, const fs::path&) {
        std::ofstream(sperre) << "";
        setzen(sperre, 0666);
        verschenken(sperre);
      },
      [](const fs::path& sperre, const fs::path&) {
        std::ofstream(sperre) << "";
        setzen(sperre, 0644);
      },
  };
  for (std::size_t i = 0; i < std::size(pflanzen); ++i) {
    SCOPED_TRACE(i);
    // A folder of its own for each case: the process keeps a folder's lock for its life.
    const fs::path hier = ordner / std::to_string(i);
    fs::create_directory(hier);
    const fs::path sperre = hier / "agent.sperre";
    const fs::path ziel = hier / "opfer.txt";
    std::ofstream(ziel) << "bleibt";
    pflanzen[i](sperre, ziel);
    // Whoever planted it holds its lock (another open of the file conflicts like another process).
    const int fremd_offen = ::open(sperre.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fremd_offen, 0);
    ASSERT_EQ(::flock(fremd_offen, LOCK_EX | LOCK_NB), 0);

    kh_server::agent::datei_uebernehmen(hier / "merivo.db", 8790, std::string("geheim"), nullptr);
    EXPECT_NE(kh_test::datei_lesen(hier / "agent.json").find("\"port\": 8790"), std::string::npos);
    struct stat st;
    ASSERT_EQ(::lstat(sperre.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(kh_test::datei_lesen(ziel), "bleibt");
    ::close(fremd_offen);
  }
}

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
    if (f.alt) fs::last_write_time(ordner / f.name, fs::file_time_type::clock::now() - std::chrono::hours(24));
  }
  auto v = kh_server::db::oeffnen(db);
  ASSERT_TRUE(v.ok()) << v.fehler().kette();
  for (const Fall& f : faelle) EXPECT_EQ(fs::exists(ordner / f.name), f.bleibt) << f.name;
}

}  // namespace
