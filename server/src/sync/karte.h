// The device card geraet.json: each device's own folder holds one, naming the device for the
// others and telling them whose clocks it found ahead of its own. Its text is the card's JSON
// form indented by two spaces; a card is read from a file of at most KARTE_GRENZE bytes and
// refused as a whole when it is not a card.
//
// Plain functions; no database, no lock. Called from the sync thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "gemeinsam/ergebnis.h"
#include "sync/eigener_ordner.h"
#include "sync/zustand.h"

namespace kh_server::sync {

// A device card is small; anything larger is not a card.
inline constexpr std::size_t KARTE_GRENZE = 64 * 1024;
// A running device writes its card anew at least this often.
inline constexpr std::chrono::seconds KARTE_ERNEUERN{600};
// How far clocks may differ before it is named.
inline constexpr std::chrono::minutes ZEIT_TOLERANZ{5};

// A card as it lies in a file: the device, and the devices whose card times it found ahead of its
// own clock by more than ZEIT_TOLERANZ, with the amount in whole minutes (the member "voraus",
// written only when there are some; older versions ignore it). That is how a device whose clock
// runs ahead learns of it: only the others can see it.
struct Karte {
  Geraet geraet;
  std::map<std::string, int64_t> voraus;
};

// A device card as indented JSON (two spaces, no final newline).
std::string geraet_text(const Geraet& geraet, const std::map<std::string, int64_t>& voraus = {});
// The card in the file at `pfad` (a symbolic link is followed); none when there is no readable
// card there. A "voraus" that is not an object of whole minutes (1 to ten years) loses the
// members that are not; the card stays.
std::optional<Karte> karte_lesen(const std::filesystem::path& pfad);
// Why the file at `pfad` (a link followed) is not to be read as a card, told from its status
// alone: a German text for a file above KARTE_GRENZE or of another account than this one and
// root; none otherwise (also when there is none).
std::optional<std::string> karte_pruefen(const std::filesystem::path& pfad);

// Seconds the card's time lies ahead of `jetzt` (this device's clock; negative: behind); none for
// a card time that cannot be read.
std::optional<int64_t> voraus_sekunden(const Geraet& karte, std::chrono::system_clock::time_point jetzt);
// The German text naming a card `voraus` seconds ahead of this device's clock, when that is more
// than ZEIT_TOLERANZ: the other device's clock is fast or this one's slow, and the later stamps
// win every merge.
std::optional<std::string> uhr_abweichung(const std::string& name, int64_t voraus);
// The same seen from the other side: the German text naming this device's clock (id `ich`) when
// the card reports it ahead and the card's own time agrees, lying behind `jetzt` by about that
// much (no more than a card may age besides). A report the card's time does not bear out is
// stale: the clock was set right since, or the other device has been away too long to tell.
std::optional<std::string> eigene_uhr_abweichung(const Karte& karte, const std::string& ich,
                                                 std::chrono::system_clock::time_point jetzt);
// A span of time in German words, rounded to the nearest minute below 50 minutes, else to the
// nearest hour below a day, else to the nearest day ("49 Minuten", "1 Stunde", "3 Tage").
std::string dauer_text(int64_t sekunden);
// Seconds since the epoch of an RFC 3339 time ("2026-12-17T10:00:00.5+01:00", "…Z"); none when
// the text is not one.
std::optional<int64_t> rfc3339_sekunden(std::string_view text);
// Replaces this device's card in its own folder; the error is the writer's German text.
kh_core::Ergebnis<void, std::string> karte_schreiben(const EigenerOrdner& eigen, const Geraet& geraet,
                                                     const std::map<std::string, int64_t>& voraus = {});

}  // namespace kh_server::sync
