// Zustand: the shared server state that every handler receives as its own copy. Copying it is
// cheap (two shared handles, a wake-up handle, two paths) and takes no lock; only the records
// behind the two mutexes change after the state is built.
//
// Lock order, wherever both are held: `verbindung` first, then `sync_zustand`.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "db/verbindung.h"
#include "laufzeit/abgleich.h"
#include "laufzeit/zelle.h"

namespace kh_server {

struct Zustand {
  std::optional<sync::Wecker> sync_wecker;            // absent without a sync location
  std::optional<std::filesystem::path> datenbank_pfad;  // always set by the server start
  std::optional<std::filesystem::path> seiten_pfad;     // page file served instead of the built-in one
  std::shared_ptr<Gesperrt<db::Verbindung>> verbindung;  // the one connection; jobs go through mit()
  std::shared_ptr<Gesperrt<sync::Zustand>> sync_zustand;
  int kunde = -1;  // the socket of the request's client, or -1; mit() starts no job once it has gone
};

}  // namespace kh_server
