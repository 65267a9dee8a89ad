// benchdb_anlegen PATH [ENTRIES]: writes the benchmark database (default 10,000 entries) to a new
// file, for benchmarks that drive the real program from outside (the page benchmark).
#include <cstdio>
#include <filesystem>
#include <string>

#include "hilfe/benchdb.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: benchdb_anlegen PATH [ENTRIES]\n");
    return 2;
  }
  const std::filesystem::path pfad = argv[1];
  const int anzahl = argc > 2 ? std::stoi(argv[2]) : 10000;
  if (std::filesystem::exists(pfad)) {
    std::fprintf(stderr, "benchdb_anlegen: %s exists already\n", pfad.c_str());
    return 1;
  }
  bench_db_anlegen(pfad, anzahl);
  return 0;
}
