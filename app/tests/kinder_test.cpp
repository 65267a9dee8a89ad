// Children inherited from a replaced image: the parent in /proc's stat text, and reaping those
// that ended before the call and those that end after it.
#include "prozess/kinder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "../../server/tests/test_hilfe.h"

namespace {

TEST(Kinder, ParentFromTheStatText) {
  struct Fall {
    const char* text;
    pid_t eltern;
  };
  const Fall faelle[] = {
      {"123 (merivo) S 45 123 45 0 -1 4194560", 45},
      {"7 (a) b) (c) Z 1 7 7", 1},
      {"8 (x y) R 99", 99},
      {"9 (leer) S 0 1", 0},
      {"", -1},
      {"123 merivo S 45", -1},
      {"123 (merivo)", -1},
      {"123 (merivo) S", -1},
      {"123 (merivo) S x5", -1},
      {"123 (merivo) S 45x 1", -1},
      {"123 (merivo)S 45", -1},
  };
  for (const Fall& f : faelle) EXPECT_EQ(kh_app::eltern_aus_stat(f.text), f.eltern) << f.text;
}

bool gibt_es(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

pid_t kind_das_endet_nach(std::chrono::milliseconds dauer) {
  const pid_t kind = ::fork();
  if (kind == 0) {
    std::this_thread::sleep_for(dauer);
    ::_exit(0);
  }
  return kind;
}

// One child has ended (a zombie), one ends later, one is killed: all are reaped and none is
// left to this process, while a child started after the call stays with its own waiter.
TEST(Kinder, InheritedChildrenAreReapedWhenTheyEnd) {
  const pid_t fertig = kind_das_endet_nach(std::chrono::milliseconds(0));
  const pid_t spaeter = kind_das_endet_nach(std::chrono::milliseconds(300));
  const pid_t getoetet = kind_das_endet_nach(std::chrono::seconds(60));
  ASSERT_GT(fertig, 0);
  ASSERT_GT(spaeter, 0);
  ASSERT_GT(getoetet, 0);
  // The first one is a zombie once it has ended.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(fertig), &info, WEXITED | WNOWAIT), 0);
  const auto liste = kh_app::kinder();
  for (pid_t k : {fertig, spaeter, getoetet})
    EXPECT_NE(std::find(liste.begin(), liste.end(), k), liste.end()) << k;

  kh_app::geerbte_kinder_ernten();
  EXPECT_FALSE(gibt_es(fertig));
  const pid_t neues = kind_das_endet_nach(std::chrono::milliseconds(100));
  ASSERT_EQ(::kill(getoetet, SIGKILL), 0);

  kh_test::warten_bis([&] { return !gibt_es(spaeter) && !gibt_es(getoetet); },
                      std::chrono::seconds(30));
  EXPECT_FALSE(gibt_es(spaeter));
  EXPECT_FALSE(gibt_es(getoetet));
  int status = -1;
  EXPECT_EQ(::waitpid(neues, &status, 0), neues) << "the later child was taken";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
