// Files on disk: one owner for an open descriptor, and the program's one way to write a file
// so that readers see either the old bytes or all of the new ones.
//
// `ersetzen` writes the bytes into a temporary file made anew in the target's folder (O_EXCL,
// never through a symbolic link planted under its name), gives it the chosen mode bits whatever
// the umask, syncs it to disk and renames it onto the target. A symbolic link at the target is
// replaced by the file, never written through. On any failure the temporary file is removed and
// the old target stays as it was. Errors are German texts naming the step and the target,
// e.g. "Schreiben von /pfad/stand.json: No space left on device".
//
// No state of its own; callers writing the same target at once must not share a fixed
// temporary name (with random names the last rename wins).
#pragma once

#include <sys/types.h>

#include <cstddef>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "gemeinsam/ergebnis.h"

namespace kh_core {

// Owns one open descriptor (a file, folder or socket) and closes it exactly once. Movable;
// a moved-from or default Datei holds -1.
class Datei {
 public:
  Datei() = default;
  explicit Datei(int fd) noexcept : fd_(fd) {}
  ~Datei() { schliessen(); }
  Datei(Datei&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Datei& operator=(Datei&& o) noexcept;
  Datei(const Datei&) = delete;
  Datei& operator=(const Datei&) = delete;

  int fd() const { return fd_; }
  bool offen() const { return fd_ >= 0; }

  // Closes now; 0, or the errno of close() (the descriptor is gone either way). Writers check
  // it: a delayed write error may show only here.
  int schliessen() noexcept;

 private:
  int fd_ = -1;
};

namespace datei {

// A gathered write of pieces in order that goes on where the last call stopped: each call
// writes as many pieces as one writev takes. Works for blocking files and non-blocking sockets
// alike (the caller waits on EAGAIN). The pieces must outlive it.
class Sammelschrift {
 public:
  explicit Sammelschrift(std::span<const std::string_view> stuecke) : stuecke_(stuecke) {}
  // One writev from where the last stopped: the bytes written (0 once all are), or -1 with
  // errno set.
  ssize_t schreiben(int fd);
  // Whether every byte is written.
  bool fertig() const;

 private:
  std::span<const std::string_view> stuecke_;
  std::size_t naechstes_ = 0;  // first piece not yet written whole
  std::size_t schon_ = 0;      // bytes of that piece already written
};

// Writes all pieces in order, as many at a time as one call takes; a short write goes on
// where it stopped, EINTR is retried. False with errno set when a write fails.
bool alles_schreiben(int fd, std::span<const std::string_view> stuecke);
bool alles_schreiben(int fd, std::string_view bytes);

struct Art {
  // Mode bits of the new file, applied regardless of the umask.
  mode_t rechte = 0600;
  // The temporary file's name. Empty: "<stem>.tmp-XXXXXX" (stem = name up to its last dot,
  // six random characters), retried on a clash. A fixed name is removed first, whatever
  // stands there, and then made anew.
  std::string_view temp_name = {};
  // Also syncs the folder after the rename, so the new name itself survives a power loss. A
  // failed folder sync is reported, though the file is replaced by then.
  bool ordner_sichern = false;
};

// Replaces the file at `ziel` as described above.
Ergebnis<void, std::string> ersetzen(const std::filesystem::path& ziel, std::string_view bytes,
                                     const Art& art = {});

// The same for `name` inside the folder open as descriptor `ordner`, without looking up its
// path again: a folder moved or swapped for a link meanwhile is not followed. `ordner_pfad`
// only names the target in errors.
Ergebnis<void, std::string> ersetzen(int ordner, const std::filesystem::path& ordner_pfad,
                                     std::string_view name, std::string_view bytes,
                                     const Art& art = {});

}  // namespace datei

}  // namespace kh_core
