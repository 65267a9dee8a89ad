// The standard-input transport of the agent protocol ("merivo --mcp"): one message per line in,
// one compact reply line per request out, flushed at once. The bridge opens a connection of its
// own (the desktop application may have the same file open; the database's locking and busy
// wait keep them apart) and reads the access switch again for every message, so a change made
// in the application counts from the next line on. No key is asked for here: access being on is
// the only condition.
//
// Nothing but reply lines goes to the output, and nothing to standard error: every log line is
// dropped. Runs on the calling thread; messages are handled strictly one after another.
#pragma once

#include <cstdio>
#include <filesystem>

namespace kh_server::agent {

// Runs until the input ends, cannot be read, holds a line that is not UTF-8, or the output is
// gone (a closed pipe). SIGPIPE is ignored from here on.
void bruecke(const std::filesystem::path& datenbank_pfad);

// The same on the given streams (for tests); leaves SIGPIPE and logging as they are.
void bruecke(const std::filesystem::path& datenbank_pfad, std::FILE* ein, std::FILE* aus);

}  // namespace kh_server::agent
