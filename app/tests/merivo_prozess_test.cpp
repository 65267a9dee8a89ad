// Runs the built program headless against a fresh database and talks to it over HTTP.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "../../server/tests/http_hilfe.h"
#include "agent/zugang.h"
#include "db/schema.h"
#include "hilfe/kind.h"

namespace {

// merivo headless on `db`; `dateien`: a limit on open file descriptors for it (0 = unchanged).
kh_test::Kind starten(const std::filesystem::path& db, rlim_t dateien = 0) {
  kh_test::Aufruf aufruf = kh_test::merivo_kopflos(MERIVO_PROGRAMM, db);
  aufruf.dateien = dateien;
  return kh_test::starten(aufruf);
}

TEST(MerivoProzess, ServesHeadlessUntilTerminated) {
  kh_test::TempOrdner ordner;
  const auto db = ordner / "daten.db";
  kh_test::Kind p = starten(db);
  ASSERT_GT(p.pid, 0);
  std::string ausgabe;
  kh_test::port_lesen(p.aus, &ausgabe);
  std::smatch treffer;
  ASSERT_TRUE(std::regex_search(ausgabe, treffer, std::regex("Merivo läuft auf http://127\\.0\\.0\\.1:(\\d+)/")))
      << ausgabe;
  const uint16_t port = static_cast<uint16_t>(std::stoi(treffer[1]));

  auto status = kh_test::anfrage(port, kh_test::http::verb::get, "/api/status");
  EXPECT_EQ(status.status, 200u);
  EXPECT_EQ(status.json()["datenbank"], db.string());
  auto neu = kh_test::anfrage(port, kh_test::http::verb::post, "/api/eintraege", R"({"titel": "Prozess"})");
  EXPECT_EQ(neu.status, 200u) << neu.koerper;
  EXPECT_EQ(kh_test::anfrage(port, kh_test::http::verb::get, "/").status, 200u);
  EXPECT_TRUE(std::filesystem::exists(ordner / "agent.json"));

  const int zustand = p.beenden(SIGTERM);
  EXPECT_TRUE(WIFEXITED(zustand));
  EXPECT_EQ(WEXITSTATUS(zustand), 0);
}

// Running out of file descriptors makes accepting fail for a while; serving goes on afterwards.
TEST(MerivoProzess, FailedAcceptsDoNotEndServing) {
  kh_test::TempOrdner ordner;
  kh_test::Kind p = starten(ordner / "daten.db", 40);
  ASSERT_GT(p.pid, 0);
  const uint16_t port = kh_test::port_lesen(p.aus);
  ASSERT_NE(port, 0) << "no address line";
  {
    kh_test::asio::io_context io;
    std::vector<kh_test::tcp::socket> offen;
    for (int i = 0; i < 60; ++i) offen.push_back(kh_test::verbinden(io, port));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }  // all closed again
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(kh_test::anfrage(port, kh_test::http::verb::get, "/api/status").status, 200u);
  EXPECT_TRUE(WIFEXITED(p.beenden(SIGTERM)));
}

// A database the server cannot open: the server thread reports why on standard error, and no
// address is printed.
TEST(MerivoProzess, FailedStartIsReportedOnStandardError) {
  kh_test::TempOrdner ordner;
  const auto db = ordner / "neuer.db";
  {
    auto v = kh_test::neue_datenbank(db);
    ASSERT_TRUE(v.ausfuehren("PRAGMA user_version = 99").ok());
  }
  kh_test::Aufruf aufruf = kh_test::merivo_kopflos(MERIVO_PROGRAMM, db);
  aufruf.fehlerausgabe = true;
  kh_test::Kind p = kh_test::starten(aufruf);
  ASSERT_GT(p.pid, 0);
  const std::string stderr_text = kh_test::alles_lesen(p.fehler);
  const std::string stdout_text = kh_test::alles_lesen(p.aus);
  const int zustand = p.warten();
  const auto anfang = stderr_text.find("Merivo-Server beendet: ");
  ASSERT_NE(anfang, std::string::npos) << stderr_text;
  const std::string zeile = stderr_text.substr(anfang, stderr_text.find('\n', anfang) - anfang);
  EXPECT_GT(zeile.size(), std::string("Merivo-Server beendet: ").size()) << "no cause given";
  EXPECT_NE(stderr_text.find('\n', anfang), std::string::npos);
  EXPECT_EQ(stdout_text.find("Merivo läuft auf"), std::string::npos) << stdout_text;
  EXPECT_TRUE(WIFEXITED(zustand));
  EXPECT_NE(WEXITSTATUS(zustand), 0);
}

namespace fs = std::filesystem;

// Mode with the sticky bit.
unsigned rechte(const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()); }

// A database in a folder that others may write to, as in KH_DB=/tmp/x.db: served when the folder
// is sticky, refused with the reason when it is not; the folder's mode stays as it was.
TEST(MerivoProzess, DataFolderWritableByOthersIsUsedOnlyWhenSticky) {
  struct Fall {
    unsigned modus;
    bool dient;
  };
  for (const Fall& f : {Fall{01777, true}, Fall{0777, false}}) {
    SCOPED_TRACE(testing::Message() << std::oct << f.modus);
    kh_test::TempOrdner wurzel;
    const fs::path ordner = wurzel / "geteilt";
    fs::create_directory(ordner);
    fs::permissions(ordner, fs::perms(f.modus));
    kh_test::Aufruf aufruf = kh_test::merivo_kopflos(MERIVO_PROGRAMM, ordner / "x.db");
    aufruf.fehlerausgabe = true;
    kh_test::Kind p = kh_test::starten(aufruf);
    ASSERT_GT(p.pid, 0);
    if (f.dient) {
      const uint16_t port = kh_test::port_lesen(p.aus);
      ASSERT_NE(port, 0) << kh_test::alles_lesen(p.fehler, 1);
      EXPECT_EQ(kh_test::anfrage(port, kh_test::http::verb::post, "/api/eintraege", R"({"titel": "Geteilt"})").status,
                200u);
      for (const char* name : {"x.db", "x.db-wal", "x.db-shm", "agent.json"}) {
        struct stat st;
        ASSERT_EQ(::lstat((ordner / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
      }
      EXPECT_EQ(p.beenden(SIGTERM), 0);
    } else {
      const std::string fehler = kh_test::alles_lesen(p.fehler);
      const std::string ausgabe = kh_test::alles_lesen(p.aus);
      const int zustand = p.warten();
      EXPECT_NE(fehler.find("Merivo-Server beendet: "), std::string::npos) << fehler;
      EXPECT_NE(fehler.find("Der Ordner " + ordner.string() +
                            " ist für andere Benutzer beschreibbar und hat kein Sticky-Bit"),
                std::string::npos)
          << fehler;
      EXPECT_EQ(ausgabe.find("Merivo läuft auf"), std::string::npos) << ausgabe;
      EXPECT_TRUE(WIFEXITED(zustand) && WEXITSTATUS(zustand) != 0);
      EXPECT_TRUE(fs::is_empty(ordner));
    }
    EXPECT_EQ(rechte(ordner), f.modus);
  }
}

// The entries of a copy of the database file alone, as a backup or a move to another computer
// takes it; -1 when the copy holds no entry table.
int64_t eintraege_der_kopie(const fs::path& datei) {
  kh_test::TempOrdner woanders;
  const fs::path kopie = woanders / "kopie.db";
  fs::copy_file(datei, kopie);
  auto v = kh_server::db::Verbindung::roh_oeffnen(kopie, false);
  if (!v) return -1;
  auto n = v->erster_wert<int64_t>("SELECT count(*) FROM eintraege");
  return n && *n ? **n : -1;
}

void ein_datei_pruefen(const fs::path& db, int64_t eintraege) {
  for (const char* endung : {"-wal", "-shm"})
    EXPECT_FALSE(fs::exists(db.string() + endung)) << endung << " left";
  EXPECT_EQ(eintraege_der_kopie(db), eintraege);
}

bool befehl(const std::string& text) { return std::system((text + " >/dev/null 2>&1").c_str()) == 0; }

// A normal Debian account (user-private group, umask 002): its 0775 folders are its own and the
// program serves a database there; once another account joins the group it refuses with the
// reason, and the folder that refused start made is gone.
TEST(MerivoProzess, FolderOfTheUsersPrivateGroupServesAndASharedOneIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to create accounts";
  for (const char* werkzeug : {"/usr/sbin/useradd", "/usr/sbin/groupadd", "/usr/sbin/runuser"})
    if (!fs::exists(werkzeug)) GTEST_SKIP() << werkzeug << " missing";
  const std::string name = "mvp" + std::to_string(::getpid() % 100000);
  ASSERT_TRUE(befehl("groupadd " + name));
  ASSERT_TRUE(befehl("useradd -M -s /bin/sh -g " + name + " " + name));
  std::string muster = "/tmp/merivo-konto-XXXXXX";
  ASSERT_NE(::mkdtemp(muster.data()), nullptr);
  const fs::path heim = muster;
  struct Aufraeumen {
    std::string name;
    fs::path heim;
    ~Aufraeumen() {
      befehl("userdel " + name + "b");
      befehl("userdel " + name);
      befehl("groupdel " + name);
      std::error_code ec;
      fs::remove_all(heim, ec);
    }
  } aufraeumen{name, heim};
  const fs::path dokumente = heim / "Dokumente";
  fs::create_directory(dokumente);
  for (const fs::path& o : {heim, dokumente}) {
    ASSERT_TRUE(befehl("chown " + name + ":" + name + " " + o.string()));
    fs::permissions(o, fs::perms(0775));
  }
  if (!befehl("runuser -u " + name + " -- test -x " + std::string(MERIVO_PROGRAMM)))
    GTEST_SKIP() << "the program is not reachable for another account";

  const auto als_konto = [&](const fs::path& db) {
    kh_test::Aufruf a = kh_test::merivo_kopflos("/usr/sbin/runuser", db);
    a.argumente = {"runuser", "-u", name, "--", MERIVO_PROGRAMM};
    a.umgebung.push_back("HOME=" + heim.string());
    a.fehlerausgabe = true;
    return kh_test::starten(a);
  };
  {
    kh_test::Kind p = als_konto(dokumente / "merivo.db");
    ASSERT_NE(kh_test::port_lesen(p.aus), 0) << kh_test::alles_lesen(p.fehler, 1);
    // runuser hands the signal on, waits for the program and then ends by the same signal.
    p.beenden(SIGTERM);
    ein_datei_pruefen(dokumente / "merivo.db", 0);
  }
  ASSERT_TRUE(befehl("useradd -M -N -s /bin/sh -G " + name + " " + name + "b"));
  kh_test::Kind p = als_konto(dokumente / "Neu" / "merivo.db");
  const std::string fehler = kh_test::alles_lesen(p.fehler);
  EXPECT_NE(p.warten(), 0);
  EXPECT_NE(fehler.find("Der Ordner " + dokumente.string() + " ist für andere Benutzer beschreibbar"),
            std::string::npos)
      << fehler;
  EXPECT_FALSE(fs::exists(dokumente / "Neu"));
}

// An agent.json that another account put into the shared folder before the start is replaced
// by the program's own, owner-only file holding the real port.
TEST(MerivoProzess, PlantedAgentFileIsReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a file of another account";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  kh_test::TempOrdner wurzel;
  const fs::path ordner = wurzel / "geteilt";
  fs::create_directory(ordner);
  fs::permissions(ordner, fs::perms(01777));
  const fs::path agent = ordner / "agent.json";
  std::ofstream(agent) << "{}";
  fs::permissions(agent, fs::perms(0666));
  ASSERT_EQ(::lchown(agent.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

  kh_test::Kind p = starten(ordner / "x.db");
  ASSERT_GT(p.pid, 0);
  const uint16_t port = kh_test::port_lesen(p.aus);
  ASSERT_NE(port, 0);
  // Answered requests mean serving has begun, which comes after the file is written.
  EXPECT_EQ(kh_test::anfrage(port, kh_test::http::verb::get, "/api/status").status, 200u);
  struct stat st;
  ASSERT_EQ(::lstat(agent.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::ifstream ein(agent);
  EXPECT_EQ(nlohmann::json::parse(ein)["port"], port);
}

// Every clean end of the headless program (SIGTERM at logout, Ctrl+C, the terminal closed; also
// with the sync thread running) closes the database: its file alone holds every entry.
TEST(MerivoProzess, EveryCleanEndLeavesOneSelfContainedFile) {
  struct Fall {
    int signal;
    bool abgleich;
  };
  for (const Fall& f : {Fall{SIGTERM, false}, Fall{SIGINT, false}, Fall{SIGHUP, false}, Fall{SIGTERM, true}}) {
    SCOPED_TRACE(testing::Message() << strsignal(f.signal) << (f.abgleich ? " with sync" : ""));
    kh_test::TempOrdner ordner;
    const auto db = ordner / "merivo.db";
    kh_test::Aufruf aufruf = kh_test::merivo_kopflos(MERIVO_PROGRAMM, db);
    if (f.abgleich) {
      fs::create_directory(ordner / "sync");
      aufruf.umgebung.push_back("KH_SYNC=" + (ordner / "sync").string());
      aufruf.umgebung.push_back("KH_SYNC_WARTEN_MS=50");
    }
    kh_test::Kind p = kh_test::starten(aufruf);
    ASSERT_GT(p.pid, 0);
    const uint16_t port = kh_test::port_lesen(p.aus);
    ASSERT_NE(port, 0);
    for (const char* titel : {"Eins", "Zwei", "Drei"}) {
      auto neu = kh_test::anfrage(port, kh_test::http::verb::post, "/api/eintraege",
                                  std::string(R"({"titel": ")") + titel + R"("})");
      ASSERT_EQ(neu.status, 200u) << neu.koerper;
    }
    EXPECT_EQ(p.beenden(f.signal), 0);
    ein_datei_pruefen(db, 3);
  }
}

// A second start on the same database serves it too, but agent.json keeps naming the first
// while it runs; when the first ends, the one still running takes the file over.
TEST(MerivoProzess, AgentFileAlwaysNamesARunningServer) {
  kh_test::TempOrdner ordner;
  const auto db = ordner / "merivo.db";
  const auto agent_port = [&] {
    std::ifstream ein(ordner / "agent.json");
    auto j = nlohmann::json::parse(ein, nullptr, false);
    return j.is_object() && j["port"].is_number() ? j["port"].get<int>() : -1;
  };
  kh_test::Kind erster = starten(db);
  const uint16_t port1 = kh_test::port_lesen(erster.aus);
  ASSERT_NE(port1, 0);
  ASSERT_EQ(kh_test::anfrage(port1, kh_test::http::verb::get, "/api/status").status, 200u);
  EXPECT_EQ(agent_port(), port1);
  {
    kh_test::Kind zweiter = starten(db);
    const uint16_t port2 = kh_test::port_lesen(zweiter.aus);
    ASSERT_NE(port2, 0);
    EXPECT_EQ(kh_test::anfrage(port2, kh_test::http::verb::get, "/api/status").status, 200u);
    EXPECT_EQ(agent_port(), port1);
    EXPECT_EQ(zweiter.beenden(SIGTERM), 0);
  }
  EXPECT_EQ(agent_port(), port1);
  kh_test::Kind dritter = starten(db);
  const uint16_t port3 = kh_test::port_lesen(dritter.aus);
  ASSERT_NE(port3, 0);
  ASSERT_EQ(kh_test::anfrage(port3, kh_test::http::verb::get, "/api/status").status, 200u);
  EXPECT_EQ(agent_port(), port1);
  EXPECT_EQ(erster.beenden(SIGTERM), 0);
  EXPECT_TRUE(kh_test::warten_bis([&] { return agent_port() == port3; })) << agent_port();
  EXPECT_EQ(kh_test::anfrage(port3, kh_test::http::verb::get, "/api/status").status, 200u);
  EXPECT_EQ(dritter.beenden(SIGTERM), 0);
  ein_datei_pruefen(db, 0);
}

// Whatever happens to the lock file, agent.json names a running server: a second start that
// cannot tell whether the first still runs may name itself while it runs, but its end gives the
// file back to the first.
TEST(MerivoProzess, AgentFileNamesARunningServerWhateverHappenedToTheLockFile) {
  struct Fall {
    const char* was;
    bool vor_dem_ersten;  // the change is made before the first starts, else while it runs
    std::function<void(const fs::path&)> aendern;
  };
  const Fall faelle[] = {
      {"deleted while the first runs", false, [](const fs::path& sperre) { fs::remove(sperre); }},
      {"a folder in its place while the first runs", false,
       [](const fs::path& sperre) {
         fs::remove(sperre);
         fs::create_directories(sperre / "drin");
       }},
      {"a folder there before the first starts", true,
       [](const fs::path& sperre) { fs::create_directories(sperre / "drin"); }},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.was);
    kh_test::TempOrdner ordner;
    const auto db = ordner / "merivo.db";
    const auto agent_port = [&] {
      std::ifstream ein(ordner / "agent.json");
      auto j = nlohmann::json::parse(ein, nullptr, false);
      return j.is_object() && j["port"].is_number() ? j["port"].get<int>() : -1;
    };
    if (f.vor_dem_ersten) f.aendern(ordner / "agent.sperre");
    kh_test::Kind erster = starten(db);
    const uint16_t port1 = kh_test::port_lesen(erster.aus);
    ASSERT_NE(port1, 0);
    ASSERT_EQ(kh_test::anfrage(port1, kh_test::http::verb::get, "/api/status").status, 200u);
    EXPECT_EQ(agent_port(), port1);
    if (!f.vor_dem_ersten) f.aendern(ordner / "agent.sperre");
    {
      kh_test::Kind zweiter = starten(db);
      const uint16_t port2 = kh_test::port_lesen(zweiter.aus);
      ASSERT_NE(port2, 0);
      ASSERT_EQ(kh_test::anfrage(port2, kh_test::http::verb::get, "/api/status").status, 200u);
      EXPECT_TRUE(agent_port() == port1 || agent_port() == port2) << agent_port();
      EXPECT_EQ(zweiter.beenden(SIGTERM), 0);
    }
    EXPECT_EQ(agent_port(), port1);
    EXPECT_EQ(kh_test::anfrage(port1, kh_test::http::verb::get, "/api/status").status, 200u);
    EXPECT_EQ(erster.beenden(SIGTERM), 0);
  }
}

// Two processes started at the same moment on one new database (the application started twice at
// its first launch; the application beside an agent host's bridge): both come up, every time, and
// the file is migrated once. 20 pairs of each kind, four pairs (each on its own file) at a time.
TEST(MerivoProzess, TwoProcessesOnANewDatabaseBothComeUp) {
  constexpr int PAARE = 20, ZUGLEICH = 4;
  struct Paar {
    kh_test::TempOrdner ordner;
    kh_test::Kind a, b;
  };
  for (const bool bruecke : {false, true}) {
    for (int anfang = 0; anfang < PAARE; anfang += ZUGLEICH) {
      std::array<Paar, ZUGLEICH> paare;
      for (Paar& p : paare) {
        kh_test::Aufruf kopflos = kh_test::merivo_kopflos(MERIVO_PROGRAMM, p.ordner / "neu.db");
        kopflos.fehlerausgabe = true;
        kh_test::Aufruf zweiter = kopflos;
        if (bruecke) {
          zweiter.argumente = {"merivo", "--mcp"};
          zweiter.eingabe = true;
        }
        p.a = kh_test::starten(kopflos);
        p.b = kh_test::starten(zweiter);
      }
      for (int i = 0; i < ZUGLEICH; ++i) {
        SCOPED_TRACE(testing::Message() << (bruecke ? "headless and --mcp" : "headless twice") << ", pair "
                                        << anfang + i);
        Paar& p = paare[static_cast<std::size_t>(i)];
        ASSERT_GT(p.a.pid, 0);
        ASSERT_GT(p.b.pid, 0);
        if (bruecke) {
          const std::string ping = "{\"id\":1,\"method\":\"ping\"}\n";
          ASSERT_EQ(::write(p.b.ein, ping.data(), ping.size()), static_cast<ssize_t>(ping.size()));
          const std::string antwort = kh_test::zeile_lesen(p.b.aus);
          EXPECT_NE(antwort.find(R"("id":1)"), std::string::npos) << antwort;
          EXPECT_EQ(antwort.find("nicht lesbar"), std::string::npos) << antwort;
        } else {
          EXPECT_NE(kh_test::port_lesen(p.b.aus), 0) << kh_test::alles_lesen(p.b.fehler, 1);
        }
        // A signal, not the end of the input: the children started beside it hold its input too.
        EXPECT_EQ(p.b.beenden(SIGTERM), 0);
        EXPECT_NE(kh_test::port_lesen(p.a.aus), 0) << kh_test::alles_lesen(p.a.fehler, 1);
        EXPECT_EQ(p.a.beenden(SIGTERM), 0);
        auto v = kh_server::db::Verbindung::roh_oeffnen(p.ordner / "neu.db", false);
        ASSERT_TRUE(v);
        const auto zahl = [&](const char* sql) {
          auto n = v->erster_wert<int64_t>(sql);
          return n && *n ? **n : -1;
        };
        EXPECT_EQ(zahl("PRAGMA user_version"), kh_server::db::SCHEMA_VERSION);
        EXPECT_EQ(zahl("SELECT count(*) FROM vorlagen"), 6) << "the shipped templates once";
      }
    }
  }
}

TEST(MerivoProzess, McpModeEndsWithStatusZeroAtTheEndOfInput) {
  kh_test::TempOrdner ordner;
  kh_test::Aufruf aufruf;
  aufruf.programm = MERIVO_PROGRAMM;
  aufruf.argumente = {"merivo", "--mcp"};
  aufruf.umgebung = {"KH_DB=" + (ordner / "merivo.db").string()};
  aufruf.leere_umgebung = true;
  aufruf.eingabe = true;
  kh_test::Kind p = kh_test::starten(aufruf);
  ASSERT_GT(p.pid, 0);
  p.eingabe_schliessen();
  const int zustand = p.warten();
  EXPECT_TRUE(WIFEXITED(zustand));
  EXPECT_EQ(WEXITSTATUS(zustand), 0);
  // The database it made is closed: one file, whole.
  ein_datei_pruefen(ordner / "merivo.db", 0);
}

// The program's first step blocks the end signals in its main thread (/proc shows its mask):
// from then on it has begun, and a signal sent comes during its start.
bool ende_signale_blockiert(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  constexpr unsigned long long ENDE = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) | (1ull << (SIGHUP - 1));
  for (std::string zeile; std::getline(status, zeile);)
    if (zeile.starts_with("SigBlk:")) return (std::stoull(zeile.substr(7), nullptr, 16) & ENDE) == ENDE;
  return false;
}

// A signal while the headless program is still starting (also while it tries a display that
// cannot be opened) ends it like one later: status 0, the database in its one file, whole.
TEST(MerivoProzess, SignalDuringTheStartEndsCleanly) {
  kh_test::TempOrdner ordner;
  const auto db = ordner / "merivo.db";
  {
    kh_test::Kind p = starten(db);
    const uint16_t port = kh_test::port_lesen(p.aus);
    ASSERT_NE(port, 0);
    for (const char* titel : {"Eins", "Zwei", "Drei"})
      ASSERT_EQ(kh_test::anfrage(port, kh_test::http::verb::post, "/api/eintraege",
                                 std::string(R"({"titel": ")") + titel + R"("})")
                    .status,
                200u);
    ASSERT_EQ(p.beenden(SIGTERM), 0);
  }
  struct Fall {
    int signal;
    const char* anzeige;  // nullptr: none
  };
  for (const Fall& f : {Fall{SIGTERM, nullptr}, Fall{SIGHUP, nullptr}, Fall{SIGINT, ":98765"}}) {
    SCOPED_TRACE(testing::Message() << strsignal(f.signal) << " display " << (f.anzeige ? f.anzeige : "none"));
    kh_test::Aufruf aufruf = kh_test::merivo_kopflos(MERIVO_PROGRAMM, db);
    if (f.anzeige) aufruf.umgebung.push_back(std::string("DISPLAY=") + f.anzeige);
    kh_test::Kind p = kh_test::starten(aufruf);
    ASSERT_TRUE(kh_test::warten_bis([&] { return ende_signale_blockiert(p.pid); }, std::chrono::seconds(60),
                                    std::chrono::milliseconds(1)));
    ::kill(p.pid, f.signal);
    EXPECT_EQ(p.warten(), 0);
    ein_datei_pruefen(db, 3);
  }
}

// "merivo --mcp" ended by a signal while its input is still open, as agent clients end their
// servers: every request sent before the signal is answered (also those not yet read then), a
// line begun is not, the status is 0 and the database file alone holds every answered write.
TEST(MerivoProzess, McpModeEndsCleanlyOnEachSignalWithItsInputOpen) {
  const auto anlegen = [](int i) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
           R"(,"method":"tools/call","params":{"name":"create_task","arguments":{"title":"Aufgabe )" +
           std::to_string(i) + "\"}}}\n";
  };
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    kh_test::TempOrdner ordner;
    const auto db = ordner / "merivo.db";
    {
      auto v = kh_test::neue_datenbank(db);
      ASSERT_TRUE(kh_server::agent::einschalten(v, false));
    }
    kh_test::Aufruf aufruf;
    aufruf.programm = MERIVO_PROGRAMM;
    aufruf.argumente = {"merivo", "--mcp"};
    aufruf.umgebung = {"KH_DB=" + db.string()};
    aufruf.leere_umgebung = true;
    aufruf.eingabe = true;
    kh_test::Kind p = kh_test::starten(aufruf);
    ASSERT_GT(p.pid, 0);
    const auto senden = [&](const std::string& text) {
      ASSERT_EQ(::write(p.ein, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    };
    std::string antworten;
    for (int i = 1; i <= 20; ++i) {
      senden(anlegen(i));
      antworten += kh_test::zeile_lesen(p.aus);
    }
    senden(anlegen(21) + anlegen(22) + R"({"jsonrpc":"2.0","id":99,"meth)");
    ::kill(p.pid, signal);
    antworten += kh_test::alles_lesen(p.aus);
    EXPECT_EQ(p.warten(), 0);  // the input stays open until the program has ended
    EXPECT_EQ(std::count(antworten.begin(), antworten.end(), '\n'), 22) << antworten;
    EXPECT_EQ(antworten.find(R"("isError":true)"), std::string::npos) << antworten;
    EXPECT_NE(antworten.find(R"("id":22,)"), std::string::npos) << antworten;
    EXPECT_EQ(antworten.find(R"("id":99)"), std::string::npos) << antworten;
    ein_datei_pruefen(db, 22);
  }
}

// The port agent.json names; -1 when the file holds none.
int agent_port(const fs::path& ordner) {
  std::ifstream ein(ordner / "agent.json");
  auto j = nlohmann::json::parse(ein, nullptr, false);
  return j.is_object() && j["port"].is_number() ? j["port"].get<int>() : -1;
}

// A child process that holds an flock on `pfad` (as `konto` when given) until it is destroyed.
struct SperrHalter {
  pid_t pid = -1;
  bool haelt = false;
  SperrHalter(const fs::path& pfad, const passwd* konto) {
    int bereit[2];
    if (::pipe(bereit) != 0) return;
    pid = ::fork();
    if (pid == 0) {  // only async-signal-safe calls until the end
      ::close(bereit[0]);
      if (konto && (::setgroups(0, nullptr) != 0 || ::setgid(konto->pw_gid) != 0 ||
                    ::setuid(konto->pw_uid) != 0))
        ::_exit(1);
      const int fd = ::open(pfad.c_str(), O_RDONLY);
      if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(1);
      if (::write(bereit[1], "x", 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(bereit[1]);
    char c;
    haelt = pid > 0 && ::read(bereit[0], &c, 1) == 1;
    ::close(bereit[0]);
  }
  ~SperrHalter() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  SperrHalter(const SperrHalter&) = delete;
  SperrHalter& operator=(const SperrHalter&) = delete;
};

// Another process that can read the data folder holds a lock on it (on the folder itself, or on a
// lock file it put there, as root can show with another account): a new start still serves and
// agent.json, left naming a dead port by a killed run, names the new one at once.
TEST(MerivoProzess, LockOfAnotherProcessOnTheDataFolderKeepsNoStaleAgentFile) {
  struct Fall {
    const char* was;
    bool anderes_konto;
    bool sperrdatei;  // the other holds a file it put at the lock file's name, else the folder
  };
  for (const Fall& f : {Fall{"folder, same account", false, false}, Fall{"folder, account nobody", true, false},
                        Fall{"planted lock file, account nobody", true, true}}) {
    SCOPED_TRACE(f.was);
    if (f.anderes_konto && (::geteuid() != 0 || !::getpwnam("nobody"))) {
      std::printf("skipped: %s (needs root and the account nobody)\n", f.was);
      continue;
    }
    kh_test::TempOrdner wurzel;
    fs::permissions(wurzel.pfad(), fs::perms(0755));
    const fs::path ordner = wurzel / "daten";
    fs::create_directory(ordner);
    fs::permissions(ordner, fs::perms(f.sperrdatei ? 01777 : 0755));
    const fs::path gesperrt = f.sperrdatei ? ordner / "agent.sperre" : ordner;
    if (f.sperrdatei) {
      std::ofstream(gesperrt) << "";
      fs::permissions(gesperrt, fs::perms(0666));
      const passwd* nobody = ::getpwnam("nobody");
      ASSERT_EQ(::chown(gesperrt.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    // A run killed earlier left agent.json naming its port, long dead.
    std::ofstream(ordner / "agent.json") << R"({"port": 1, "schluessel": null, "url": "http://127.0.0.1:1/mcp"})";
    fs::permissions(ordner / "agent.json", fs::perms(0600));

    SperrHalter sperre(gesperrt, f.anderes_konto ? ::getpwnam("nobody") : nullptr);
    ASSERT_TRUE(sperre.haelt) << gesperrt;

    kh_test::Kind p = starten(ordner / "merivo.db");
    const uint16_t port = kh_test::port_lesen(p.aus);
    ASSERT_NE(port, 0);
    // Answered requests mean serving has begun, which comes after the file is written.
    ASSERT_EQ(kh_test::anfrage(port, kh_test::http::verb::get, "/api/status").status, 200u);
    EXPECT_EQ(agent_port(ordner), port);
    EXPECT_EQ(p.beenden(SIGTERM), 0);
  }
}

// ---- the earlier product's database ----

// `n` entries "Alt 1" ... inserted in one statement.
std::string alte_eintraege(int n) {
  return "WITH RECURSIVE z(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM z WHERE i < " + std::to_string(n) +
         ") INSERT INTO eintraege(uid, titel, erstellt, geaendert) SELECT lower(hex(randomblob(16))), "
         "'Alt ' || i, '2026-01-01T08:00:00', '2026-01-01T08:00:00' FROM z";
}

// The earlier product's database as a crash leaves it: `alle` entries, the last `im_log` of them
// only in its -wal (written by a child process that is killed before it closes).
void vorgaenger_anlegen(const fs::path& datei, int alle, int im_log) {
  fs::create_directories(datei.parent_path());
  {
    auto v = kh_server::db::Verbindung::roh_oeffnen(datei);
    ASSERT_TRUE(v);
    ASSERT_TRUE(kh_server::db::migrieren_bis(*v, 7));
    ASSERT_TRUE(v->ausfuehren("PRAGMA journal_mode = WAL"));
    ASSERT_TRUE(v->ausfuehren(alte_eintraege(alle - im_log)));
  }
  int bereit[2];
  ASSERT_EQ(::pipe(bereit), 0);
  const pid_t kind = ::fork();
  if (kind == 0) {
    auto v = kh_server::db::Verbindung::roh_oeffnen(datei);
    const bool ok = v && v->ausfuehren("PRAGMA wal_autocheckpoint = 0") && v->ausfuehren(alte_eintraege(im_log));
    if (::write(bereit[1], ok ? "1" : "0", 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(bereit[1]);
  char c = 0;
  const bool gelesen = ::read(bereit[0], &c, 1) == 1;
  ::close(bereit[0]);
  ::kill(kind, SIGKILL);
  ::waitpid(kind, nullptr, 0);
  ASSERT_TRUE(gelesen && c == '1');
  const fs::path log = datei.string() + "-wal";
  ASSERT_TRUE(fs::exists(log) && fs::file_size(log) > 0) << "the last writes are in the log";
}

// The data folder below `home` as the default path uses it.
fs::path unterstuetzung(const fs::path& home) { return home / "Library/Application Support"; }

// merivo on the default path below `home` (no KH_DB), headless or as the agent bridge.
kh_test::Aufruf auf_standardpfad(const fs::path& home, bool bruecke) {
  kh_test::Aufruf a = kh_test::merivo_kopflos(MERIVO_PROGRAMM, home / "unbenutzt.db");
  a.umgebung = {"DISPLAY", "WAYLAND_DISPLAY", "KH_DB", "KH_SYNC", "KH_PORT=0", "HOME=" + home.string()};
  a.fehlerausgabe = true;
  if (bruecke) {
    a.argumente = {"merivo", "--mcp"};
    a.eingabe = true;
  }
  return a;
}

// The bridge's reply to a ping (a reply line, or what came instead).
std::string ping(kh_test::Kind& bruecke) {
  const std::string zeile = "{\"id\":1,\"method\":\"ping\"}\n";
  if (::write(bruecke.ein, zeile.data(), zeile.size()) != static_cast<ssize_t>(zeile.size())) return "";
  return kh_test::zeile_lesen(bruecke.aus);
}

int64_t eintraege_in(const fs::path& datei) {
  auto v = kh_server::db::Verbindung::roh_oeffnen(datei, false);
  if (!v) return -1;
  auto n = v->erster_wert<int64_t>("SELECT count(*) FROM eintraege");
  return n && *n ? **n : -1;
}

// A user of the earlier product starts Merivo for the first time, and a second process starts
// at the same moment (the application twice; the application and an agent host's bridge). Its
// file holds its last writes in its -wal, as a crash leaves them. The file is copied once, both
// processes serve every entry, and the old file stays. 10 pairs of each kind, five at a time.
TEST(MerivoProzess, TwoProcessesTakeTheEarlierDatabaseOverOnce) {
  constexpr int PAARE = 10, ZUGLEICH = 5, ALLE = 2010, IM_LOG = 10;
  struct Paar {
    kh_test::TempOrdner home;
    kh_test::Kind a, b;
  };
  for (const bool bruecke : {false, true}) {
    for (int anfang = 0; anfang < PAARE; anfang += ZUGLEICH) {
      std::array<Paar, ZUGLEICH> paare;
      for (Paar& p : paare) vorgaenger_anlegen(unterstuetzung(p.home.pfad()) / "Kelmarheft/kelmarheft.db", ALLE, IM_LOG);
      for (Paar& p : paare) {
        p.a = kh_test::starten(auf_standardpfad(p.home.pfad(), false));
        p.b = kh_test::starten(auf_standardpfad(p.home.pfad(), bruecke));
      }
      for (int i = 0; i < ZUGLEICH; ++i) {
        SCOPED_TRACE(testing::Message() << (bruecke ? "headless and --mcp" : "headless twice") << ", pair "
                                        << anfang + i);
        Paar& p = paare[static_cast<std::size_t>(i)];
        const fs::path ordner = unterstuetzung(p.home.pfad());
        for (kh_test::Kind* k : {&p.a, &p.b}) {
          if (k == &p.b && bruecke) {
            const std::string antwort = ping(p.b);
            EXPECT_NE(antwort.find(R"("id":1)"), std::string::npos) << antwort;
            EXPECT_EQ(antwort.find("nicht lesbar"), std::string::npos) << antwort;
            continue;
          }
          const uint16_t port = kh_test::port_lesen(k->aus);
          ASSERT_NE(port, 0) << kh_test::alles_lesen(k->fehler, 1);
          auto liste = kh_test::anfrage(port, kh_test::http::verb::get, "/api/eintraege");
          ASSERT_EQ(liste.status, 200u);
          EXPECT_EQ(liste.json().size(), static_cast<std::size_t>(ALLE));
        }
        EXPECT_EQ(p.b.beenden(SIGTERM), 0);
        EXPECT_EQ(p.a.beenden(SIGTERM), 0);
        EXPECT_EQ(eintraege_in(ordner / "Merivo/merivo.db"), ALLE);
        EXPECT_EQ(eintraege_in(ordner / "Kelmarheft/kelmarheft.db"), ALLE) << "the old file stays";
        std::vector<std::string> namen;
        for (const auto& e : fs::directory_iterator(ordner / "Merivo")) namen.push_back(e.path().filename());
        std::sort(namen.begin(), namen.end());
        EXPECT_EQ(namen, (std::vector<std::string>{"agent.json", "agent.sperre", "merivo.db",
                                                   "merivo.vor-schema-8.db"}));
      }
    }
  }
}

// A takeover that fails (here the old file is no database) stops the start with the reason,
// naming both files, and leaves no new file: the next start tries again and, once the old file
// can be read, serves its entries. The agent bridge answers every request with the same reason.
TEST(MerivoProzess, FailedTakeoverStopsTheStartAndIsTriedAgain) {
  kh_test::TempOrdner home;
  const fs::path ordner = unterstuetzung(home.pfad());
  const fs::path alt = ordner / "Kelmarheft/kelmarheft.db", neu = ordner / "Merivo/merivo.db";
  fs::create_directories(alt.parent_path());
  std::ofstream(alt) << std::string(8192, 'x');
  const std::string grund = "Alte Datenbank " + alt.string() + " konnte nicht übernommen werden: Kopie nach " +
                            neu.string() + ": ";
  for (int versuch = 1; versuch <= 2; ++versuch) {
    SCOPED_TRACE(testing::Message() << "start " << versuch);
    kh_test::Kind p = kh_test::starten(auf_standardpfad(home.pfad(), false));
    const std::string fehler = kh_test::alles_lesen(p.fehler);
    EXPECT_NE(fehler.find("Merivo-Server beendet: " + grund), std::string::npos) << fehler;
    const int zustand = p.warten();
    EXPECT_TRUE(WIFEXITED(zustand) && WEXITSTATUS(zustand) == 1) << zustand;

    kh_test::Kind b = kh_test::starten(auf_standardpfad(home.pfad(), true));
    const std::string antwort = ping(b);
    EXPECT_NE(antwort.find(grund), std::string::npos) << antwort;
    EXPECT_EQ(b.beenden(SIGTERM), 0);
    EXPECT_FALSE(fs::exists(neu));
  }
  fs::remove(alt);
  vorgaenger_anlegen(alt, 30, 5);
  kh_test::Kind p = kh_test::starten(auf_standardpfad(home.pfad(), false));
  const uint16_t port = kh_test::port_lesen(p.aus);
  ASSERT_NE(port, 0) << kh_test::alles_lesen(p.fehler, 1);
  EXPECT_EQ(kh_test::anfrage(port, kh_test::http::verb::get, "/api/eintraege").json().size(), 30u);
  EXPECT_EQ(p.beenden(SIGTERM), 0);
}

// ---- two processes ending ----

// Two processes on one file ending at the same moment (the application and its agent bridge at
// logout, the application started twice): the last to close leaves the file alone, with no -wal
// or -shm beside it, holding every entry. 20 pairs of each kind, five at a time.
TEST(MerivoProzess, TwoProcessesEndingAtOnceLeaveOneFile) {
  constexpr int PAARE = 20, ZUGLEICH = 5;
  struct Paar {
    kh_test::TempOrdner ordner;
    kh_test::Kind a, b;
    uint16_t port = 0;
  };
  for (const bool bruecke : {false, true}) {
    for (int anfang = 0; anfang < PAARE; anfang += ZUGLEICH) {
      std::array<Paar, ZUGLEICH> paare;
      for (Paar& p : paare) {
        kh_test::Aufruf kopflos = kh_test::merivo_kopflos(MERIVO_PROGRAMM, p.ordner / "merivo.db");
        p.a = kh_test::starten(kopflos);
        p.port = kh_test::port_lesen(p.a.aus);
        ASSERT_NE(p.port, 0);
        if (bruecke) {
          kopflos.argumente = {"merivo", "--mcp"};
          kopflos.eingabe = true;
        }
        p.b = kh_test::starten(kopflos);
      }
      // Both have the file open (the bridge opens it before it answers); one entry is written,
      // then both are ended at once.
      for (Paar& p : paare) {
        if (bruecke)
          ASSERT_NE(ping(p.b).find(R"("id":1)"), std::string::npos);
        else
          ASSERT_NE(kh_test::port_lesen(p.b.aus), 0);
        auto neu = kh_test::anfrage(p.port, kh_test::http::verb::post, "/api/eintraege", R"({"titel": "Vor dem Ende"})");
        ASSERT_EQ(neu.status, 200u) << neu.koerper;
      }
      for (Paar& p : paare) {
        ::kill(p.a.pid, SIGTERM);
        ::kill(p.b.pid, SIGTERM);
      }
      for (int i = 0; i < ZUGLEICH; ++i) {
        SCOPED_TRACE(testing::Message() << (bruecke ? "headless and --mcp" : "headless twice") << ", pair "
                                        << anfang + i);
        Paar& p = paare[static_cast<std::size_t>(i)];
        EXPECT_EQ(p.a.warten(), 0);
        EXPECT_EQ(p.b.warten(), 0);
        ein_datei_pruefen(p.ordner / "merivo.db", 1);
        EXPECT_FALSE(fs::exists(p.ordner / "merivo.db.sperre"));
      }
    }
  }
}

}  // namespace
