// The owner rule of data folders with real accounts: a folder writable by the user's own private
// group is his alone; one whose group has another member (in the group file or the shadow group
// file), a group password, or is another account's primary group, is not. And a start refused for its folder leaves no folder behind that it made.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "db/db.h"
#include "db/ordner_recht.h"
#include "test_hilfe.h"

namespace {

namespace fs = std::filesystem;
using kh_server::db::eigene_gruppe;
using kh_server::db::ordner_unsicher;

bool befehl(const std::string& text) { return std::system((text + " >/dev/null 2>&1").c_str()) == 0; }

// Accounts made for the test (needs root and the shadow tools), removed at its end.
class Konten : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to create accounts";
    if (!fs::exists("/usr/sbin/useradd") || !fs::exists("/usr/sbin/groupadd"))
      GTEST_SKIP() << "useradd/groupadd missing";
    vorsilbe = "mvt" + std::to_string(::getpid() % 100000);
    ASSERT_TRUE(befehl("groupadd " + name("a")));
    ASSERT_TRUE(befehl("useradd -M -s /usr/sbin/nologin -g " + name("a") + " " + name("a")));
    angelegt = true;
  }
  void TearDown() override {
    if (!angelegt) return;
    for (const char* k : {"b", "c", "a"}) befehl("userdel " + name(k));
    befehl("groupdel " + name("a"));
  }
  std::string name(const char* k) const { return vorsilbe + k; }
  // Replaces the group's line in the shadow group file (through vigr -s, which takes the locks
  // the account tools take) with "<group>:<rest>".
  bool schatten(const std::string& rest) {
    const fs::path editor = skripte / "editor";
    {
      std::ofstream f(editor);
      // vigr sees a change only by the file's time (in whole seconds): set it a second back.
      f << "#!/bin/sh\nalt=$(stat -c %Y \"$1\")\nsed -e 's|^" << name("a") << ":.*$|" << name("a") << ":" << rest
        << "|' \"$1\" > \"$1.neu\" && cat \"$1.neu\" > \"$1\" && rm \"$1.neu\" && touch -d @$((alt - 1)) \"$1\"\n";
    }
    fs::permissions(editor, fs::perms(0700));
    return befehl("EDITOR=" + editor.string() + " vigr -s </dev/null");
  }
  uid_t uid(const char* k) const { return ::getpwnam(name(k).c_str())->pw_uid; }
  gid_t gruppe() const { return ::getgrnam(name("a").c_str())->gr_gid; }

  std::string vorsilbe;
  bool angelegt = false;
  kh_test::TempOrdner skripte;
};

TEST_F(Konten, GroupWritableFolderIsFineOnlyForTheUsersOwnPrivateGroup) {
  kh_test::TempOrdner wurzel;
  const fs::path ordner = wurzel / "Dokumente";
  fs::create_directory(ordner);
  ASSERT_EQ(::chown(ordner.c_str(), uid("a"), gruppe()), 0);
  ASSERT_EQ(::chmod(ordner.c_str(), 0775), 0);
  struct stat st;
  ASSERT_EQ(::stat(ordner.c_str(), &st), 0);
  const auto geht = [&] { return !ordner_unsicher(ordner, st, uid("a")).has_value(); };
  struct Schritt {
    const char* was;
    std::string befehl;  // empty: the state as made in SetUp
    bool eigen;
    std::string schatten = {};  // when set: the group's line in the shadow group file after its name
  };
  const Schritt schritte[] = {
      {"private group, no other member", "", true},
      // sg and newgrp read the shadow group file: what it lists lets others in as well.
      {"another account listed only in the shadow group file", "", false, "!::" + name("b")},
      {"another account administrator there (he can add himself)", "", false, "!:" + name("b") + ":"},
      {"a group password there", "", false, "$6$salz$abcdefghijklmnopqrstuvwxyz::"},
      {"a locked group password there", "", true, "!$6$salz$abcdefghijklmnopqrstuvwxyz::"},
      {"only the user himself listed there", "", true, "!::" + name("a")},
      {"the shadow group file clean again", "", true, "!::"},
      {"another account listed as member", "useradd -M -N -s /usr/sbin/nologin -G " + name("a") + " " + name("b"), false},
      {"that member gone again", "userdel " + name("b"), true},
      {"another account's primary group", "useradd -M -s /usr/sbin/nologin -g " + name("a") + " " + name("c"), false},
  };
  for (const Schritt& s : schritte) {
    SCOPED_TRACE(s.was);
    if (!s.befehl.empty()) {
      ASSERT_TRUE(befehl(s.befehl));
    }
    if (!s.schatten.empty()) {
      if (!fs::exists("/usr/sbin/vigr") || !fs::exists("/etc/gshadow")) continue;
      ASSERT_TRUE(schatten(s.schatten));
    }
    EXPECT_EQ(eigene_gruppe(gruppe(), uid("a")), s.eigen);
    EXPECT_EQ(geht(), s.eigen);
    if (!s.eigen) {
      EXPECT_NE(ordner_unsicher(ordner, st, uid("a")).value_or("").find(
                    "Der Ordner " + ordner.string() + " ist für andere Benutzer beschreibbar"),
                std::string::npos);
    }
  }
  // Sticky, the group's write does not matter; others' write never counts as the user's own.
  for (auto [modus, sicher] : {std::pair{01775u, true}, std::pair{0777u, false}, std::pair{01777u, true}}) {
    st.st_mode = S_IFDIR | modus;
    EXPECT_EQ(!ordner_unsicher(ordner, st, uid("a")).has_value(), sicher) << std::oct << modus;
  }
  // Not his group at all.
  EXPECT_FALSE(eigene_gruppe(0, uid("a")));
}

TEST(OrdnerRecht, ARefusedOpenRemovesTheFoldersItMade) {
  kh_test::TempOrdner wurzel;
  const fs::path offen = wurzel / "offen";
  fs::create_directory(offen);
  fs::permissions(offen, fs::perms(0777));
  auto v = kh_server::db::oeffnen(offen / "Merivo" / "Daten" / "merivo.db");
  ASSERT_FALSE(v.ok());
  EXPECT_NE(v.fehler().kette().find("Der Ordner " + offen.string() + " ist für andere Benutzer beschreibbar"),
            std::string::npos)
      << v.fehler().kette();
  EXPECT_TRUE(fs::is_empty(offen));
  // A folder that was there stays, and so does what is in it.
  fs::create_directory(offen / "Merivo");
  kh_test::datei_schreiben(offen / "Merivo" / "notiz.txt", "bleibt");
  auto w = kh_server::db::oeffnen(offen / "Merivo" / "Daten" / "merivo.db");
  ASSERT_FALSE(w.ok());
  EXPECT_FALSE(fs::exists(offen / "Merivo" / "Daten"));
  EXPECT_EQ(kh_test::datei_lesen(offen / "Merivo" / "notiz.txt"), "bleibt");
  fs::permissions(offen, fs::perms(0700));
}

}  // namespace
