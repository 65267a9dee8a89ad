// A lock between processes for one short step on a database file: taking the earlier product's
// file over (the copy is made once, by whoever comes first) and the last close (of two
// processes ending at once, the one that closes second finds the other gone and removes the
// log). An flock on "<file>.sperre" beside the database, which exists only while it is held:
// the holder removes it before letting go, and a waiter that then holds a removed file opens
// the name anew, so two holders never overlap and no lock file stays behind.
//
// Something else at the name (a link, a file of another account) is removed first; where it
// cannot be (a folder others may write to), there is no lock and `nehmen` fails. The lock ends
// with the process, so a killed holder never blocks the next start.
#pragma once

#include <chrono>
#include <filesystem>

#include "db/verbindung.h"

namespace kh_server::db {

class Dateisperre {
 public:
  // Waits at most `warten` for the lock on `datei`'s lock file; an error when the file cannot be
  // had or the time ran out.
  static DbErgebnis<Dateisperre> nehmen(const std::filesystem::path& datei,
                                        std::chrono::milliseconds warten);

  Dateisperre(Dateisperre&& andere) noexcept;
  Dateisperre& operator=(Dateisperre&&) = delete;
  Dateisperre(const Dateisperre&) = delete;
  Dateisperre& operator=(const Dateisperre&) = delete;
  ~Dateisperre();

 private:
  Dateisperre(std::filesystem::path pfad, int fd) : pfad_(std::move(pfad)), fd_(fd) {}
  std::filesystem::path pfad_;
  int fd_ = -1;
};

}  // namespace kh_server::db
