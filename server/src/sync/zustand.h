// The records that the sync thread, the server start and the sync routes share: where this device
// syncs (`Ort`), a device card (`Geraet`) and the sync status (`Zustand`) with their JSON forms.
// Plain values; the status lives behind its own mutex in the server state.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gemeinsam/json.h"

namespace kh_server::sync {

// How long the sync thread waits for a wake-up between runs, and how long it lets a burst of
// wake-ups settle before the next run.
struct Takt {
  std::chrono::milliseconds warten{10000};
  std::chrono::milliseconds beruhigen{300};
};

// Where and how this device syncs (built by the shell; never changed once built).
struct Ort {
  std::string standard_name;  // device name when the user has set none
  std::string art;            // device kind written into the card
  std::string version;
  std::optional<std::filesystem::path> eingang;  // inbox folder; absent in every build so far
  // The shared folder, or a hint text why there is none right now. Called before every run,
  // without any lock held.
  std::function<std::variant<std::filesystem::path, std::string>()> ordner_finden;
  // Fetches a cloud file before it is read; absent when files are always local.
  std::function<void(const std::filesystem::path&)> herunterladen;
  Takt takt;
  // The wall clock that card times are written and compared with; absent: the system's. Tests
  // set it to let two devices' clocks differ.
  std::function<std::chrono::system_clock::time_point()> uhr;

  // A fixed folder (test mode): version "0.1.0", no inbox, no download hook; the finder always
  // answers the folder and creates nothing.
  static Ort fest(std::filesystem::path ordner, std::string name, std::string art);
};

// A device card (geraet.json). `ich` marks this device's own card; a card read from a file never
// has it.
struct Geraet {
  std::string id;
  std::string name;
  std::string art;
  std::string version;
  std::string zuletzt;
  bool ich = false;
};

// Members in their fixed order.
kh_core::json::Wert als_json(const Geraet& geraet);
// Unreadable (not an object, a text member missing or not text): none. Unknown members ignored.
std::optional<Geraet> geraet_aus_json(const kh_core::json::Wert& wert);

// The sync status shown by the sync API.
struct Zustand {
  bool ein = false;
  bool aktiv = false;
  std::optional<std::string> ordner;
  std::optional<std::string> hinweis;
  std::string geraet;
  std::string name;
  std::optional<std::string> letzter;
  std::optional<std::string> fehler;
  uint64_t eingelesen = 0;
  std::vector<Geraet> geraete;
  // Information beside the state, no error: entries the merges moved to the top level to keep
  // the tree within its rules, one text per merge, for a day (sync/durchlauf.h).
  std::vector<std::string> mitteilungen;
};

// The ten keys in their fixed order, then `mitteilungen` (a list of texts); absent values as null.
kh_core::json::Wert als_json(const Zustand& zustand);

// Fixed texts of the status.
inline constexpr const char* TEXT_AUS = "Aus – dieses Gerät gleicht nicht ab.";
inline constexpr const char* TEXT_NEUERE_VERSION =
    "Ein anderes Gerät hat eine neuere Merivo-Version – bitte hier aktualisieren.";

}  // namespace kh_server::sync
