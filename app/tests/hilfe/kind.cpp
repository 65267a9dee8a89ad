/*
 * Starts a program as a child process, with its standard streams on pipes and its environment
 * built from this process's own or an empty one. The parent's pipe ends and the child's pid live
 * in a Kind, which owns them. Moving a Kind hands them over, while destroying it or assigning over
 * it signals the child, waits for it and closes the pipes. The three readers share one poll loop
 * that stops when a predicate holds, when the other end closes, or when a deadline passes. None of
 * them reports an error: an empty or partial result is the signal.
 */
#include "kind.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <utility>

// Used only to copy this process's variables into the child's environment.
extern char** environ;

namespace kh_test {

namespace {

using Uhr = std::chrono::steady_clock;

// The descriptor is set to -1, so a second call never closes a number that has since been reused.
void schliessen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads `fd` until `fertig(text, alt)` holds after a piece arrived (`alt`: where the piece
// begins), the other end closes or the time is up.
template <class Fertig>
std::string lesen(int fd, int sekunden, Fertig fertig) {
  std::string text;
  const auto ende = Uhr::now() + std::chrono::seconds(sekunden);
  while (Uhr::now() < ende) {
    pollfd p{fd, POLLIN, 0};
    // Polling in 200 ms steps lets the deadline be checked again even when nothing arrives. A
    // failed poll is simply retried.
    if (::poll(&p, 1, 200) <= 0) continue;
    char puffer[65536];
    const ssize_t n = ::read(fd, puffer, sizeof puffer);
    // Zero means the writer closed its end, and a negative value is a read error. Either way the
    // text read so far is returned.
    if (n <= 0) break;
    // This offset lets a predicate look only at the new piece. With "ab" already read and "c\n"
    // arriving, alt is 2.
    const std::size_t alt = text.size();
    text.append(puffer, static_cast<std::size_t>(n));
    if (fertig(text, alt)) break;
  }
  return text;
}

// This process's environment (unless an empty one is asked for) with the changes applied.
std::vector<std::string> umgebung_fuer(const Aufruf& aufruf) {
  std::vector<std::string> umgebung;
  if (!aufruf.leere_umgebung)
    for (char** e = environ; *e; ++e) umgebung.emplace_back(*e);
  for (const auto& aenderung : aufruf.umgebung) {
    // The name is everything before the first '='. For a plain "DISPLAY", find gives npos and the
    // whole string is the name.
    const std::string name = aenderung.substr(0, aenderung.find('='));
    std::erase_if(umgebung, [&](const std::string& u) { return u.substr(0, u.find('=')) == name; });
    // "KH_PORT=0" is longer than its name "KH_PORT", so it is set. A plain "DISPLAY" equals its
    // name, so it stays removed.
    if (aenderung.size() > name.size()) umgebung.push_back(aenderung);
  }
  return umgebung;
}

}  // namespace

// The moved-from object is left with -1 in every field, so its destructor neither signals nor
// closes anything.
Kind::Kind(Kind&& anderes) noexcept
    : pid(std::exchange(anderes.pid, -1)),
      ein(std::exchange(anderes.ein, -1)),
      aus(std::exchange(anderes.aus, -1)),
      fehler(std::exchange(anderes.fehler, -1)) {}

Kind& Kind::operator=(Kind&& anderes) noexcept {
  if (this != &anderes) {
    if (pid > 0) beenden();
    // This still closes the pipes when there is no child to end, for example after a failed fork.
    schliessen();
    pid = std::exchange(anderes.pid, -1);
    ein = std::exchange(anderes.ein, -1);
    aus = std::exchange(anderes.aus, -1);
    fehler = std::exchange(anderes.fehler, -1);
  }
  return *this;
}

Kind::~Kind() {
  if (pid > 0) beenden();
  schliessen();
}

int Kind::beenden(int signal) {
  if (pid > 0) ::kill(pid, signal);
  return warten();
}

int Kind::warten() {
  int zustand = 0;
  // After the wait the pid is set to -1, so a second call does not wait again. With no child,
  // status 0 comes back.
  if (pid > 0) ::waitpid(pid, &zustand, 0);
  pid = -1;
  schliessen();
  return zustand;
}

// Closing the write end gives the child end of input on its standard input.
void Kind::eingabe_schliessen() { kh_test::schliessen(ein); }

void Kind::schliessen() {
  kh_test::schliessen(ein);
  kh_test::schliessen(aus);
  kh_test::schliessen(fehler);
}

Kind starten(const Aufruf& aufruf) {
  int ein[2] = {-1, -1}, aus[2] = {-1, -1}, fehler[2] = {-1, -1};
  // If the first pipe fails, the ones after it are not created. The cleanup closes only
  // descriptors that are not -1.
  if ((aufruf.eingabe && ::pipe(ein) != 0) || ::pipe(aus) != 0 ||
      (aufruf.fehlerausgabe && ::pipe(fehler) != 0)) {
    for (int fd : {ein[0], ein[1], aus[0], aus[1], fehler[0], fehler[1]})
      if (fd >= 0) ::close(fd);
    return {};
  }
  // Everything the child needs is prepared before the fork: between fork and exec a child of a
  // process with threads may only make async-signal-safe calls.
  std::vector<std::string> argumente = aufruf.argumente;
  std::vector<char*> argv;
  // These pointers point into the argument and environment copies, so those vectors must stay
  // unchanged until execve.
  for (auto& a : argumente) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> umgebung = umgebung_fuer(aufruf);
  std::vector<char*> envp;
  for (auto& u : umgebung) envp.push_back(u.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (aufruf.eingabe) ::dup2(ein[0], STDIN_FILENO);
    if (aufruf.eingabe_zu) ::close(STDIN_FILENO);
    ::dup2(aus[1], STDOUT_FILENO);
    if (aufruf.fehlerausgabe) ::dup2(fehler[1], STDERR_FILENO);
    // The child must not keep the parent's write end of its own input open. Otherwise it would
    // never see end of input there.
    for (int fd : {ein[0], ein[1], aus[0], aus[1], fehler[0], fehler[1]})
      if (fd >= 0) ::close(fd);
    if (aufruf.dateien) {
      // The soft and hard limits are both set to the same value.
      rlimit grenze{aufruf.dateien, aufruf.dateien};
      ::setrlimit(RLIMIT_NOFILE, &grenze);
    }
    ::execve(aufruf.programm.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // The parent must close the child's write ends. Otherwise reading standard output would never
  // see the end after the child exits, and alles_lesen would wait until its deadline.
  for (int fd : {ein[0], aus[1], fehler[1]})
    if (fd >= 0) ::close(fd);
  Kind k;
  k.pid = pid;
  k.ein = ein[1];
  k.aus = aus[0];
  k.fehler = fehler[0];
  // When fork failed, this sets pid to -1 and closes the parent's ends, so the caller sees a
  // failed start.
  if (pid < 0) k.warten();
  return k;
}

Aufruf merivo_kopflos(std::string programm, const std::filesystem::path& db) {
  Aufruf a;
  a.programm = std::move(programm);
  // The plain names remove both display variables. KH_PORT=0 lets the program pick a free port.
  a.umgebung = {"DISPLAY", "WAYLAND_DISPLAY", "KH_DB=" + db.string(), "KH_PORT=0"};
  return a;
}

uint16_t port_lesen(int fd, std::string* gelesen, int sekunden) {
  static const std::regex adresse("Merivo läuft auf http://127\\.0\\.0\\.1:(\\d+)/");
  std::smatch treffer;
  // The whole text is searched each time, because the line can be split across several reads.
  std::string text = lesen(fd, sekunden, [&](const std::string& t, std::size_t) {
    return std::regex_search(t, treffer, adresse);
  });
  // The search runs again on the returned string, because matches taken inside the reader point
  // into that function's own string.
  const bool gefunden = std::regex_search(text, treffer, adresse);
  const auto port = gefunden ? static_cast<uint16_t>(std::stoi(treffer[1])) : uint16_t{0};
  if (gelesen) *gelesen = std::move(text);
  return port;
}

std::string zeile_lesen(int fd, int sekunden) {
  return lesen(fd, sekunden, [](const std::string& t, std::size_t alt) {
    // A line end can only be in the new piece: an earlier one would already have stopped the loop.
    return t.find('\n', alt) != std::string::npos;
  });
}

std::string alles_lesen(int fd, int sekunden) {
  // The predicate never holds, so reading goes on until the other end closes or the deadline
  // passes.
  return lesen(fd, sekunden, [](const std::string&, std::size_t) { return false; });
}

}  // namespace kh_test
