/*
 * Reads and writes the agent key in the sync_meta row named by ZEILE, where an empty value means
 * access is off. einschalten keeps the stored key unless neu is set; otherwise it makes one from a
 * UUID and writes it. ausschalten overwrites the row with the empty text. schluessel_gleich
 * compares keys through libsodium.
 */
#include "agent/zugang.h"

#include <sodium.h>

#include "store/sync_meta.h"
#include "store/uuid.h"

namespace kh_server::agent {

namespace {

constexpr std::string_view ZEILE = "agent_schluessel";

db::DbErgebnis<void> speichern(db::Verbindung& v, std::string_view wert) {
  return store::meta_setzen(v, ZEILE, wert);
}

}  // namespace

std::optional<std::string> schluessel(db::Verbindung& v) {
  auto a = v.anweisung("SELECT wert FROM sync_meta WHERE schluessel = ?1");
  // A failure to prepare, step or read the row gives none, the same answer as access being off.
  if (!a) return std::nullopt;
  a->binden(1, ZEILE);
  auto s = a->schritt();
  // A failed step and a step that finds no row both end here.
  if (!s || !s.wert()) return std::nullopt;
  auto w = a->spalte<std::string>(0);
  if (!w || w.wert().empty()) return std::nullopt;
  return std::move(w).wert();
}

kh_core::Ergebnis<std::string, std::string> neuer_schluessel(Zufall zufall) {
  // A null zufall falls back to store::neue_uuid, so a test can pass its own source.
  auto uuid = (zufall ? zufall : store::neue_uuid)();
  KH_TRY(uuid);
  // A 36-character UUID loses its four dashes, which leaves 32 characters; with the prefix the key
  // is 35 characters.
  std::string k = "mr_";
  for (char c : uuid.wert())
    if (c != '-') k += c;
  return k;
}

store::Ergebnis<std::string> einschalten(db::Verbindung& v, bool neu, Zufall zufall) {
  if (!neu)
    if (auto alt = schluessel(v)) return *alt;
  auto k = neuer_schluessel(zufall);
  if (!k) return store::ungueltig("Interner Fehler: Kein Zufall vom System: " + k.fehler());
  auto r = speichern(v, k.wert());
  KH_TRY(r);
  return std::move(k).wert();
}

store::Ergebnis<void> ausschalten(db::Verbindung& v) {
  auto r = speichern(v, "");
  KH_TRY(r);
  return {};
}

bool schluessel_gleich(std::string_view vorgelegt, std::string_view gespeichert) {
  // An empty stored key never matches, and sodium_memcmp needs equal lengths, so unequal sizes are
  // rejected first.
  if (vorgelegt.size() != gespeichert.size() || gespeichert.empty()) return false;
  return sodium_memcmp(vorgelegt.data(), gespeichert.data(), gespeichert.size()) == 0;
}

}  // namespace kh_server::agent
