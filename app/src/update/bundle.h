// The installed app folder and its replacement in place.
//
// The app lives in a folder "<Name>.app" whose "Contents/MacOS/merivo" is the executable (the
// layout `cmake --install` makes). An update archive (gzip + tar, everything below one top
// folder of any name) is unpacked into the work folder ".merivo-update-neu" inside the app
// folder, checked, and its "Contents" swapped in for the old one, which waits in
// ".merivo-update-alt" until the swap has succeeded. The app folder keeps its name and place.
//
// Unpacking refuses any entry path (and any link target) that would leave the work folder, and
// anything but files, folders and links. Every file and folder is installed without group or
// other write and without set-user, set-group and sticky bits, whatever the archive says and
// whatever the umask: the modes are masked explicitly after unpacking, so no other account can
// change a program that this account (or root) runs. The unpacked Info.plist must carry the
// offered version, newer than the running one (versionspruefung.h). On every outcome both work
// folders are removed again; leftovers of an interrupted run go at the next start. One
// replacement at a time (the server allows only one installation).
//
// Unpacking stops at a total size: every entry counts its size rounded up to whole 4 KiB blocks,
// at least one block (folders and links too, so that masses of empty entries count as well).
// The entry that would pass the limit is refused by its header, before any of its bytes are
// written, so a small archive of zeros cannot fill the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gemeinsam/ergebnis.h"
#include "update/versionspruefung.h"

namespace kh_app::mac_update {

inline constexpr std::string_view NEU = ".merivo-update-neu";
inline constexpr std::string_view ALT = ".merivo-update-alt";
// The mode bits an installed file or folder may keep: no group or other write, no set-id, no
// sticky bit.
inline constexpr unsigned ERLAUBTE_RECHTE = 0755;
// The most an update may take when unpacked.
inline constexpr std::uint64_t ENTPACK_GRENZE = std::uint64_t{1} << 30;

// The app folder of an executable: three levels up from its real path, named "*.app"; none
// otherwise.
std::optional<std::filesystem::path> bundle_von(const std::filesystem::path& programm);
// The app folder of the running executable, or none.
std::optional<std::filesystem::path> bundle();

// The version in the first "<top>/Contents/Info.plist" of `archiv`, read without unpacking;
// none when there is none or it is unreadable. An early look only (a later entry could still
// replace the file): the swap checks the unpacked file again.
std::optional<std::string> version_im_archiv(std::string_view archiv);

// Removes both work folders inside `bundle` (errors ignored).
void aufraeumen(const std::filesystem::path& bundle);
// The same for the running app's folder, when there is one.
void aufraeumen();

// Unpacks `archiv` and swaps its "Contents" into `bundle` ("kein App-Ordner" when none) when it
// carries `versionen.angeboten`, newer than `versionen.laufend`. The error text is German and
// names the reason (size limit, paths, version); it follows "Das Update ließ sich nicht
// installieren: ". `grenze`: the unpacked size limit (smaller only in tests).
kh_core::Ergebnis<void, std::string> im_bundle_ersetzen(
    const std::optional<std::filesystem::path>& bundle, std::string_view archiv,
    const update::Versionen& versionen, std::uint64_t grenze = ENTPACK_GRENZE);

}  // namespace kh_app::mac_update
