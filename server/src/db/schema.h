// The schema of the database file: its version (the one constant that the status, the snapshots
// and the migrations all read), the migration scripts that bring any older file to that version,
// and the preparation every connection passes through.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "db/verbindung.h"

namespace kh_server::db {

inline constexpr int64_t SCHEMA_VERSION = 8;

// Script N (from 1) takes a file from version N-1 to N.
extern const std::array<std::string_view, SCHEMA_VERSION> MIGRATIONEN;

// "Die Datenbank stammt von einer neueren Version (Schema {}, diese Version kennt {}). ..."
std::string neuer_schema_text(int64_t gefunden);

// PRAGMA user_version.
DbErgebnis<int64_t> schema_version(Verbindung& verbindung);

// Switches foreign keys on for this connection, migrates, and makes sure the indexes of the hot
// reads exist (every connection needs this).
DbErgebnis<void> vorbereiten(Verbindung& verbindung);

// Runs the missing steps up to SCHEMA_VERSION, each in its own transaction together with its
// user_version, that transaction holding the write lock from before the version is read until
// the step is committed (another connection migrating the same file at once is waited for, and
// no step runs twice); refuses a newer file (Fehler::Art::Schema) without changing it.
DbErgebnis<void> migrieren(Verbindung& verbindung);
// Runs the steps from the file's version up to `ziel` only (test fixtures of older versions).
DbErgebnis<void> migrieren_bis(Verbindung& verbindung, int64_t ziel);

}  // namespace kh_server::db
