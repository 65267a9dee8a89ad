#include "gemeinsam/datei.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace kh_core {
namespace {

namespace fs = std::filesystem;

class DateiTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string muster = (fs::temp_directory_path() / "merivo-datei-XXXXXX").string();
    ASSERT_NE(::mkdtemp(muster.data()), nullptr);
    ordner = muster;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(ordner, ec);
  }

  static std::string lesen(const fs::path& p) {
    std::ifstream ein(p, std::ios::binary);
    std::stringstream s;
    s << ein.rdbuf();
    return s.str();
  }
  static void anlegen(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::set<std::string> namen() const {
    std::set<std::string> aus;
    for (const auto& e : fs::directory_iterator(ordner)) aus.insert(e.path().filename().string());
    return aus;
  }
  static unsigned modus(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  fs::path ordner;
};

// A symbolic link at the target or at a fixed temporary name is replaced by the new file; the
// file it points to is never written.
TEST_F(DateiTest, LinksAreReplacedNeverFollowed) {
  struct Fall {
    const char* name;
    const char* link;  // where the link is planted
    std::string_view temp_name;
  };
  for (const Fall& f : {Fall{"ziel am ziel", "stand.json", ""},
                        Fall{"ziel an fixem temp", ".stand.json.neu", ".stand.json.neu"},
                        Fall{"haengend am ziel", "stand.json", ""}}) {
    SCOPED_TRACE(f.name);
    fs::remove_all(ordner);
    fs::create_directory(ordner);
    const fs::path fremd = ordner / "fremd";
    if (std::string_view(f.name).starts_with("haengend"))
      fs::create_symlink(ordner / "fehlt", ordner / f.link);
    else {
      anlegen(fremd, "fremd");
      fs::create_symlink(fremd, ordner / f.link);
    }
    auto r = datei::ersetzen(ordner / "stand.json", "neu", {.rechte = 0644, .temp_name = f.temp_name});
    ASSERT_TRUE(r.ok()) << r.fehler();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(ordner / "stand.json")));
    EXPECT_EQ(lesen(ordner / "stand.json"), "neu");
    EXPECT_FALSE(fs::exists(ordner / "fehlt"));
    if (fs::exists(fremd)) {
      EXPECT_EQ(lesen(fremd), "fremd");
    }
    std::set<std::string> erwartet{"stand.json"};
    if (fs::exists(fremd)) erwartet.insert("fremd");
    EXPECT_EQ(namen(), erwartet);
  }
}

TEST_F(DateiTest, ModeIsTheChosenOneWhateverTheUmask) {
  struct Fall {
    mode_t umask;
    mode_t rechte;
  };
  anlegen(ordner / "d", "alt");
  fs::permissions(ordner / "d", fs::perms(0666));
  for (const Fall& f : {Fall{077, 0644}, Fall{022, 0600}, Fall{0, 0600}, Fall{0777, 0640}}) {
    SCOPED_TRACE(testing::Message() << std::oct << f.umask << " " << f.rechte);
    const mode_t alt = ::umask(f.umask);
    auto r = datei::ersetzen(ordner / "d", "x", {.rechte = f.rechte});
    ::umask(alt);
    ASSERT_TRUE(r.ok()) << r.fehler();
    EXPECT_EQ(modus(ordner / "d"), f.rechte);
  }
}

// A write that fails at any step leaves the old file as it was and no temporary file behind.
TEST_F(DateiTest, FailureKeepsTheOldFileAndLeavesNoTemporaryFile) {
  anlegen(ordner / "stand.json", "alt");
  fs::create_directories(ordner / "ordner" / "drin");
  const std::string gross(256 * 1024, 'g');

  // The file size limit cuts the write short, then refuses it, as a full disk would.
  struct rlimit vorher {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &vorher), 0);
  struct rlimit eng = vorher;
  eng.rlim_cur = 4096;
  const auto signal_vorher = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &eng), 0);
  auto zu_gross = datei::ersetzen(ordner / "stand.json", gross);
  ::setrlimit(RLIMIT_FSIZE, &vorher);
  std::signal(SIGXFSZ, signal_vorher);
  ASSERT_FALSE(zu_gross.ok());
  EXPECT_EQ(zu_gross.fehler(), "Schreiben von " + (ordner / "stand.json").string() + ": " +
                                   std::strerror(EFBIG));

  struct Fall {
    fs::path ziel;
    datei::Art art;
    std::string anfang;
  };
  const std::vector<Fall> faelle = {
      {ordner / "ordner", {}, "Umbenennen nach " + (ordner / "ordner").string() + ": "},
      {ordner / "fehlt" / "stand.json", {}, "Temporäre Datei für " + (ordner / "fehlt" / "stand.json").string()},
      {ordner / "stand.json", {.temp_name = "a/b"}, "Temporäre Datei für "},
      {ordner / "stand.json", {.temp_name = "ordner"}, "Temporäre Datei für "},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.ziel.string() + " " + std::string(f.art.temp_name));
    auto r = datei::ersetzen(f.ziel, gross, f.art);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fehler().rfind(f.anfang, 0), 0u) << r.fehler();
  }
  EXPECT_EQ(lesen(ordner / "stand.json"), "alt");
  EXPECT_TRUE(fs::is_directory(ordner / "ordner" / "drin"));
  EXPECT_EQ(namen(), (std::set<std::string>{"ordner", "stand.json"}));
}

// Readers see the old bytes or all of the new ones, never a mixture or an empty file; a reader
// that opened the old file keeps reading it.
TEST_F(DateiTest, ReplacementIsAtomic) {
  const std::string a(100000, 'a');
  const std::string b(3000, 'b');
  const fs::path ziel = ordner / "stand.json";
  ASSERT_TRUE(datei::ersetzen(ziel, a).ok());
  std::ifstream alt(ziel, std::ios::binary);

  std::atomic<bool> fertig = false;
  std::atomic<int> falsch = 0;
  std::thread leser([&] {
    while (!fertig) {
      const std::string s = lesen(ziel);
      if (s != a && s != b) ++falsch;
    }
  });
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(datei::ersetzen(ziel, i % 2 ? a : b).ok());
  fertig = true;
  leser.join();
  EXPECT_EQ(falsch, 0);
  EXPECT_EQ(lesen(ziel), a);
  std::stringstream s;
  s << alt.rdbuf();
  EXPECT_EQ(s.str(), a);
  EXPECT_EQ(namen(), std::set<std::string>{"stand.json"});
}

// Inside an open folder the write lands in that folder even after its path has moved, and a
// link put at the old path is not followed.
TEST_F(DateiTest, InsideAnOpenFolderTheFolderIsNotLookedUpAgain) {
  fs::create_directory(ordner / "eigen");
  const Datei eigen(::open((ordner / "eigen").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(eigen.offen());
  fs::rename(ordner / "eigen", ordner / "verschoben");
  fs::create_directory(ordner / "anders");
  fs::create_directory_symlink(ordner / "anders", ordner / "eigen");

  auto r = datei::ersetzen(eigen.fd(), ordner / "eigen", "geraet.json", "{}", {.ordner_sichern = true});
  ASSERT_TRUE(r.ok()) << r.fehler();
  EXPECT_EQ(lesen(ordner / "verschoben" / "geraet.json"), "{}");
  EXPECT_TRUE(fs::is_empty(ordner / "anders"));

  auto falsch = datei::ersetzen(eigen.fd(), ordner / "eigen", "../geraet.json", "{}");
  ASSERT_FALSE(falsch.ok());
  EXPECT_EQ(falsch.fehler(), "Temporäre Datei für " + (ordner / "eigen" / "../geraet.json").string() + ": " +
                                 std::strerror(EINVAL));
  EXPECT_FALSE(fs::exists(ordner / "geraet.json"));
}

bool ist_offen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(Datei, ClosesExactlyOnceAndMovesOwnership) {
  const int roh_a = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int roh_b = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(roh_a, 0);
  ASSERT_GE(roh_b, 0);
  {
    Datei a(roh_a);
    Datei b(std::move(a));
    EXPECT_FALSE(a.offen());
    EXPECT_EQ(b.fd(), roh_a);
    Datei c(roh_b);
    c = std::move(b);  // c's own descriptor goes first
    EXPECT_FALSE(ist_offen(roh_b));
    EXPECT_TRUE(ist_offen(roh_a));
    EXPECT_EQ(c.schliessen(), 0);
    EXPECT_FALSE(ist_offen(roh_a));
    EXPECT_EQ(c.schliessen(), 0);  // nothing left to close
    EXPECT_FALSE(c.offen());
  }
  const int roh_c = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  { Datei d(roh_c); }
  EXPECT_FALSE(ist_offen(roh_c));
}

// More pieces than one writev takes, empty ones among them, arrive whole and in order.
TEST(Datei, AllPiecesAreWrittenInOrder) {
  std::vector<std::string> texte;
  for (int i = 0; i < 3000; ++i) texte.push_back(i % 7 == 0 ? "" : std::to_string(i) + ",");
  std::vector<std::string_view> stuecke(texte.begin(), texte.end());
  std::string erwartet;
  for (const auto& t : texte) erwartet += t;
  const Datei f(::memfd_create("datei-test", MFD_CLOEXEC));
  ASSERT_TRUE(f.offen());
  ASSERT_TRUE(datei::alles_schreiben(f.fd(), stuecke));
  std::string gelesen(erwartet.size() + 1, '\0');
  const ssize_t n = ::pread(f.fd(), gelesen.data(), gelesen.size(), 0);
  ASSERT_EQ(n, static_cast<ssize_t>(erwartet.size()));
  gelesen.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(gelesen, erwartet);
}

// Into a socket that takes only part at a time: each write goes on where the last one stopped,
// in the middle of a piece too, and nothing is written twice or left out.
TEST(Datei, AGatheredWriteGoesOnWhereItStopped) {
  const std::string gross(700 * 1024, 'g');
  std::vector<std::string> texte;
  for (int i = 0; i < 5000; ++i) texte.push_back(i % 9 == 0 ? "" : std::to_string(i) + ",");
  std::vector<std::string_view> stuecke(texte.begin(), texte.end());
  stuecke.insert(stuecke.begin() + 2000, gross);
  stuecke.push_back(gross);
  std::string erwartet;
  for (std::string_view s : stuecke) erwartet += s;

  int paar[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, paar), 0);
  const Datei schreib(paar[0]);
  const Datei lese(paar[1]);
  datei::Sammelschrift schrift(stuecke);
  std::string gelesen;
  std::vector<char> puffer(64 * 1024);
  int kurz = 0;  // writes that stopped because the socket was full
  while (!schrift.fertig()) {
    const ssize_t n = schrift.schreiben(schreib.fd());
    if (n < 0) {
      ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
      ++kurz;
      const ssize_t r = ::read(lese.fd(), puffer.data(), puffer.size());
      ASSERT_GT(r, 0);
      gelesen.append(puffer.data(), static_cast<std::size_t>(r));
    }
  }
  EXPECT_EQ(schrift.schreiben(schreib.fd()), 0);
  for (ssize_t r; (r = ::read(lese.fd(), puffer.data(), puffer.size())) > 0;)
    gelesen.append(puffer.data(), static_cast<std::size_t>(r));
  EXPECT_GT(kurz, 0);
  EXPECT_EQ(gelesen.size(), erwartet.size());
  EXPECT_TRUE(gelesen == erwartet);
}

}  // namespace
}  // namespace kh_core
