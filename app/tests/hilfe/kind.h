// Child processes for the tests and benchmarks that drive a real program from outside: start it
// with its standard streams on pipes and its environment changed as asked, read what it writes
// (the address line of a headless merivo, a reply line, everything up to the end), and end it.
// Nothing here fails a test or ends the program: callers decide what a missing answer means.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kh_test {

struct Aufruf {
  std::string programm;
  std::vector<std::string> argumente{"merivo"};
  // Applied in order: "NAME=WERT" sets a variable, a plain "NAME" removes it.
  std::vector<std::string> umgebung;
  bool leere_umgebung = false;  // start from an empty environment instead of this process's own
  bool eingabe = false;         // a pipe to standard input (otherwise it is inherited)
  bool eingabe_zu = false;      // standard input closed (instead of a pipe or inherited)
  bool fehlerausgabe = false;   // a pipe from standard error (otherwise it is inherited)
  rlim_t dateien = 0;           // a limit on open file descriptors (0 = unchanged)
};

// A started child with the parent's ends of its pipes. Destruction ends a child still running
// (SIGTERM) and waits for it, so no test leaves a process behind.
class Kind {
 public:
  pid_t pid = -1;   // -1 when the start failed or the child was waited for
  int ein = -1;     // write end of its standard input, or -1
  int aus = -1;     // read end of its standard output
  int fehler = -1;  // read end of its standard error, or -1

  Kind() = default;
  Kind(Kind&& anderes) noexcept;
  Kind& operator=(Kind&& anderes) noexcept;
  Kind(const Kind&) = delete;
  Kind& operator=(const Kind&) = delete;
  ~Kind();

  // Sends `signal`, waits and closes the pipes; the status as waitpid gives it (0: exited with 0).
  int beenden(int signal = SIGTERM);
  // Waits for the end without a signal and closes the pipes; the status as above.
  int warten();
  void eingabe_schliessen();

 private:
  void schliessen();
};

Kind starten(const Aufruf& aufruf);

// merivo headless (no DISPLAY, no WAYLAND_DISPLAY) on `db`, choosing a free port (KH_PORT=0).
Aufruf merivo_kopflos(std::string programm, const std::filesystem::path& db);

// Reads `fd` until the line "Merivo läuft auf http://127.0.0.1:PORT/" has come, the other end
// closes or `sekunden` pass (a loaded machine or a sanitizer build starts slowly). The port, 0
// when no such line came; `gelesen` receives everything read.
uint16_t port_lesen(int fd, std::string* gelesen = nullptr, int sekunden = 60);
// Reads `fd` until a line end has come (everything read, the end included), the other end
// closes or `sekunden` pass.
std::string zeile_lesen(int fd, int sekunden = 60);
// Reads `fd` to its end (or until `sekunden` pass).
std::string alles_lesen(int fd, int sekunden = 60);

}  // namespace kh_test
