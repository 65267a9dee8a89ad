// This device's own folder inside the shared folder: opened without following a symbolic link,
// kept owner-only, its files replaced atomically and owner-only, and temporary files that an
// interrupted write left behind removed.
//
// Works only on the descriptor of the folder once it is open, so a link put in place of a file
// or of the folder later is never written through. No lock; called from the sync thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "gemeinsam/datei.h"
#include "gemeinsam/ergebnis.h"

namespace kh_server::sync {

class EigenerOrdner {
 public:
  // Creates `wurzel` (owner-only when it is made here) and its sub-folder `name` (0700) when
  // missing, and opens the sub-folder. Refuses a sub-folder that is a symbolic link; narrows an
  // existing one to 0700. The error is a German text naming the folder.
  static kh_core::Ergebnis<EigenerOrdner, std::string> oeffnen(const std::filesystem::path& wurzel,
                                                               const std::string& name);
  EigenerOrdner(EigenerOrdner&&) noexcept = default;
  EigenerOrdner& operator=(EigenerOrdner&&) = delete;
  EigenerOrdner(const EigenerOrdner&) = delete;

  const std::filesystem::path& pfad() const { return pfad_; }

  // Replaces the file `name` with `bytes`: a temporary "<stem>.tmp-XXXXXX" (0600) written and
  // synced, then renamed onto it. On failure the temporary file is removed and the old file stays.
  kh_core::Ergebnis<void, std::string> schreiben(std::string_view name, std::string_view bytes) const;

  // Removes regular files named "stand.tmp-*" or "geraet.tmp-*" last modified more than `alter`
  // ago; the number removed.
  int reste_entfernen(std::chrono::seconds alter = std::chrono::minutes(5)) const;

 private:
  EigenerOrdner(kh_core::Datei ordner, std::filesystem::path pfad)
      : ordner_(std::move(ordner)), pfad_(std::move(pfad)) {}
  kh_core::Datei ordner_;
  std::filesystem::path pfad_;
};

}  // namespace kh_server::sync
