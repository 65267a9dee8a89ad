// The standard-input transport of the agent protocol ("merivo --mcp"): one message per line in,
// one compact reply line per request out, flushed at once. The bridge opens a connection of its
// own (the desktop application may have the same file open; the database's locking and busy
// wait keep them apart) at the start; when that fails, each request is answered with the reason
// and the next message tries to open it again. It reads the access switch again for every
// message, so a change made in the application counts from the next line on. No key is asked
// for here: access being on is the only condition.
//
// Nothing but reply lines goes to the output, and nothing to standard error: every log line is
// dropped. Runs on the calling thread; messages are handled strictly one after another.
//
// Every end closes the database (db::Verbindung::abschliessen): its file alone then holds every
// change, with no -wal or -shm file left beside it unless another program still has it open.
#pragma once

#include <filesystem>
#include <optional>

namespace kh_server::agent {

// Runs until the input ends, cannot be read, holds a line that is not UTF-8, the output is gone
// (a closed pipe), or `ende` (a descriptor, -1 for none) becomes readable: the caller's signal
// to stop (SIGTERM, SIGINT, SIGHUP through a signalfd). Then what the input holds at that moment
// (at most 1 MiB) is still read without waiting and its complete lines are answered; a line
// begun but not ended is not, and nothing more is read. At the end of the input a last line
// without its line end is answered.
//
// A reader that stops taking the replies holds the bridge only until the signal: the output,
// when it is a pipe or a socket, is written without blocking and waited for beside `ende`;
// after the signal a reply waits at most a tenth of a second for the reader, then the bridge
// ends.
// SIGPIPE is ignored from here on.
// `vorgaenger`: the earlier product's file, taken over while the database file is missing (the
// default path only); a failed takeover is answered like a failed open.
void bruecke(const std::filesystem::path& datenbank_pfad,
             const std::optional<std::filesystem::path>& vorgaenger, int ende);

// The same on the given input and output descriptors (for tests); leaves SIGPIPE and logging as
// they are.
void bruecke(const std::filesystem::path& datenbank_pfad, int ein, int aus, int ende);

}  // namespace kh_server::agent
