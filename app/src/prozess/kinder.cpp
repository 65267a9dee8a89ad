#include "prozess/kinder.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>

namespace kh_app {

namespace {

std::string stat_lesen(const std::filesystem::path& datei) {
  std::ifstream d(datei, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(d)), std::istreambuf_iterator<char>());
}

// Waits for the one child on a thread of its own. Every signal stays blocked there, so the
// termination signals keep going to the threads that handle them.
void warten_auf(pid_t kind) {
  sigset_t alle, vorher;
  sigfillset(&alle);
  pthread_sigmask(SIG_SETMASK, &alle, &vorher);
  try {
    std::thread([kind] {
      while (::waitpid(kind, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the child stays a zombie until the process ends, as it would without this.
  }
  pthread_sigmask(SIG_SETMASK, &vorher, nullptr);
}

}  // namespace

pid_t eltern_aus_stat(std::string_view stat) {
  // "pid (name) state ppid …": the name may hold blanks and parentheses, so it ends at the last
  // ')'.
  const auto klammer = stat.rfind(')');
  if (klammer == std::string_view::npos || stat.size() < klammer + 4) return -1;
  std::string_view rest = stat.substr(klammer + 1);
  if (rest[0] != ' ' || rest[2] != ' ') return -1;
  rest.remove_prefix(3);
  pid_t eltern = -1;
  const auto [ende, fehler] = std::from_chars(rest.data(), rest.data() + rest.size(), eltern);
  if (fehler != std::errc() || ende == rest.data() ||
      (ende != rest.data() + rest.size() && *ende != ' '))
    return -1;
  return eltern;
}

std::vector<pid_t> kinder() {
  const pid_t selbst = ::getpid();
  std::vector<pid_t> gefunden;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    pid_t pid = 0;
    const auto [ende, fehler] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (fehler != std::errc() || ende != name.data() + name.size()) continue;
    // A process that ended meanwhile leaves an empty text, which is no child.
    if (eltern_aus_stat(stat_lesen(e.path() / "stat")) == selbst) gefunden.push_back(pid);
  }
  return gefunden;
}

void geerbte_kinder_ernten() {
  // Nothing of this image has started a child yet: whatever has ended is inherited.
  pid_t geerntet = 0;
  while ((geerntet = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
  }
  if (geerntet < 0) return;  // no children at all: nothing to look for
  for (const pid_t kind : kinder())
    if (::waitpid(kind, nullptr, WNOHANG) == 0) warten_auf(kind);
}

}  // namespace kh_app
