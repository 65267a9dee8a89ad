// The device card geraet.json: each device's own folder holds one, naming the device for the
// others. Its text is the card's JSON form indented by two spaces; a card is read from a file of
// at most KARTE_GRENZE bytes and refused as a whole when it is not a card.
//
// Plain functions; no database, no lock. Called from the sync thread.
#pragma once

#include <cstddef>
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
// Replaces this device's card in its own folder; the error is the writer's German text.
kh_core::Ergebnis<void, std::string> karte_schreiben(const EigenerOrdner& eigen, const Geraet& geraet);

}  // namespace kh_server::sync
