// A realistic database for benchmarks, filled deterministically (fixed seed) and fast (one
// transaction, statements prepared once). For n entries it holds:
//   - 20 categories (the 7 seeded ones and 13 more; three of them with a daily limit),
//   - 5 people,
//   - n entries, n/5 of them sub-items (a quarter of those one level deeper), with a mix of due
//     dates around bench_heute(), postponements, recurrences (some paused, some with a season
//     pause), high priorities, measurements, orders, offsets; about 72 % open, 22 % done, 6 % in
//     the trash,
//   - 2n completions over the last ~400 days, a few of them today (so daily limits bite), some
//     taken back.
// Errors end the program with a message on standard error: a benchmark without its data is
// meaningless.
#pragma once

#include <filesystem>

#include "db/verbindung.h"
#include "gemeinsam/datum.h"

// The "today" the generated dates are spread around (Monday, 15 March 2027).
kh_core::Datum bench_heute();

// Fills a freshly migrated, otherwise empty database.
void bench_db_fuellen(kh_server::db::Verbindung& verbindung, int eintraege);

// Opens (creates and migrates) the file at `pfad` and fills it; the file must not exist yet.
kh_server::db::Verbindung bench_db_anlegen(const std::filesystem::path& pfad, int eintraege);
