// Rueckschreiber: copies the write-ahead log back into the database file on a thread of its own,
// so that a change rarely waits for that copy and its two fsyncs.
//
// SQLite does this copy (a checkpoint) itself inside the commit that brings the log past 1000
// pages, which made every hundredth or so change take several milliseconds. Once attached, the
// connection's commits only report the log's length; past `SCHWELLE` pages the thread (started
// on first need, with a connection of its own for each pass) runs a passive checkpoint, which
// waits for no reader or writer. Durability is SQLite's own: the checkpoint syncs the log before
// it copies and the file after, as it does in the commit.
//
// The thread copies while the writer goes on, so it rarely ends between two commits, and only
// then can the next commit start the log over. So the commit that finds the log past
// `NACHHOLEN` pages copies the rest itself, as SQLite would (the same stop as before, but under
// steady writing about one in a thousand changes instead of one in a hundred, and short, as the
// thread copied most); this also bounds the log when the thread cannot open its connection.
//
// A change is also copied back once writing has rested for `RUHE`: the database file alone then
// holds every change but those of the last seconds, so a copy of it (a backup tool, a move to
// another computer) is complete, without the log beside it.
//
// Threading: attached to one connection, which it must not outlive; the destructor stops and
// joins the thread (whose connection is closed after each pass).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "gemeinsam/gesperrt.h"

struct sqlite3;

namespace kh_server::db {

class Rueckschreiber {
 public:
  static constexpr int SCHWELLE = 1000;
  static constexpr int NACHHOLEN = 8 * SCHWELLE;
  static constexpr std::chrono::milliseconds RUHE{2000};

  // Takes over the checkpoints of `db` (a connection to `pfad` in WAL mode).
  Rueckschreiber(sqlite3* db, std::string pfad);
  ~Rueckschreiber();
  Rueckschreiber(const Rueckschreiber&) = delete;
  Rueckschreiber& operator=(const Rueckschreiber&) = delete;

  // Passive checkpoints the thread has completed so far (after a long log or a rest).
  uint64_t durchlaeufe() const;

 private:
  using Uhr = std::chrono::steady_clock;
  enum class Schritt { Ende, Lang, Ruhe };

  static int nach_commit(void* selbst, sqlite3* db, const char* schema, int seiten);
  // After a commit; `lang`: the log has passed SCHWELLE pages.
  void geschrieben(bool lang);
  Schritt warten();
  bool kopieren();
  void laufen();

  // What the writing thread and the checkpoint thread share.
  struct Lage {
    bool faellig = false;
    bool laeuft = false;
    bool ende = false;
    bool nachlauf = false;  // a commit since the last pass began: copy once writing rests
    std::chrono::steady_clock::time_point zuletzt;  // the last commit
    uint64_t durchlaeufe = 0;
    std::thread faden;  // started by the first commit that needs it
  };

  sqlite3* db_;
  std::string pfad_;
  kh_core::Gesperrt<Lage> lage_;
  std::condition_variable signal_;  // `lage_` became due, ended or got its first commit to copy
};

}  // namespace kh_server::db
