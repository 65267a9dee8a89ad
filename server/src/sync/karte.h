// The device card geraet.json: each device's own folder holds one, naming the device for the
// others. Its text is the card's JSON form indented by two spaces; a card is read from a file of
// at most KARTE_GRENZE bytes and refused as a whole when it is not a card.
//
// Plain functions; no database, no lock. Called from the sync thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <filesystem>
#include <optional>
#include <string>

#include "gemeinsam/ergebnis.h"
#include "sync/eigener_ordner.h"
#include "sync/zustand.h"

namespace kh_server::sync {

// A device card is small; anything larger is not a card.
inline constexpr std::size_t KARTE_GRENZE = 64 * 1024;

// A device card as indented JSON (two spaces, no final newline).
std::string geraet_text(const Geraet& geraet);
// The card in the file at `pfad` (a symbolic link is followed); none when there is no readable
// card there.
std::optional<Geraet> karte_lesen(const std::filesystem::path& pfad);
// Why the file at `pfad` (a link followed) is not to be read as a card, told from its status
// alone: a German text for a file above KARTE_GRENZE or of another account than this one and
// root; none otherwise (also when there is none).
std::optional<std::string> karte_pruefen(const std::filesystem::path& pfad);

// How far the card's time lies ahead of `jetzt` (this device's clock), in a German text naming
// the device, when more than ZEIT_TOLERANZ: the other device's clock is fast or this one's slow,
// and the later stamps win every merge. None for a card time that cannot be read.
inline constexpr std::chrono::minutes ZEIT_TOLERANZ{5};
std::optional<std::string> uhr_abweichung(const Geraet& karte, std::chrono::system_clock::time_point jetzt);
// Seconds since the epoch of an RFC 3339 time ("2026-12-17T10:00:00.5+01:00", "…Z"); none when
// the text is not one.
std::optional<int64_t> rfc3339_sekunden(std::string_view text);
// Replaces this device's card in its own folder; the error is the writer's German text.
kh_core::Ergebnis<void, std::string> karte_schreiben(const EigenerOrdner& eigen, const Geraet& geraet);

}  // namespace kh_server::sync
