// The parts of sync that the server start and the shared state need before the sync thread
// exists: the sync location handed in by the shell, the sync status record and the wake-up end
// of the sync thread's channel. The sync subsystem fills these in; the server only carries them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kh_server::sync {

// Where and how this device syncs (built by the shell).
struct Ort {
  std::string standard_name;  // default device name
  std::string art;            // device kind
  std::string version;
  std::optional<std::filesystem::path> eingang;  // inbox folder, usually none
  // The shared folder, or a hint text why there is none right now.
  std::function<std::variant<std::filesystem::path, std::string>()> ordner_finden;
  // Fetches a cloud file before it is read; none when files are always local.
  std::function<void(const std::filesystem::path&)> herunterladen;
};

// One other device as its card in the shared folder describes it.
struct Geraet {
  std::string id;
  std::string name;
};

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
};

// Sending end of the sync thread's wake-up channel: calling it sends one empty message and never
// blocks; a closed channel is ignored. Copies share the channel.
using Wecker = std::function<void()>;

}  // namespace kh_server::sync
