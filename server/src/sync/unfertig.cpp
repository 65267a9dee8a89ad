/*
 * Saves and reloads the record of a merge that was cut off, keyed by the sending device. sichern
 * sets the marker key in sync_meta and inserts one row per remembered state or received old
 * repair. laden returns none when the key is absent; otherwise it splits the rows back by kind.
 * loeschen removes both the key and the rows, and geraete lists the devices by scanning the marker
 * keys.
 */
#include "sync/unfertig.h"

#include "db/zellwert.h"
#include "store/sync_meta.h"

namespace kh_server::sync::unfertig {

namespace {

// Kinds of rows: an entry as it was ('v'), an entry that was not here ('n'), a repair of the
// previous release ('a', `eltern` its former parent).
constexpr std::string_view VORHER = "v", NICHT_DA = "n", ALT = "a";

std::string schluessel(std::string_view geraet) { return "unfertig:" + std::string(geraet); }

std::optional<std::string> text(const db::Anweisung& z, int i) {
  const db::Zellwert w = db::zellwert(z, i);
  if (w.art != db::Speicherart::Text) return std::nullopt;
  return std::string(w.text);
}

}  // namespace

db::DbErgebnis<void> sichern(Anweisungen& c, std::string_view geraet, const std::vector<Vorher>& vorher,
                             const std::vector<AlteReparatur>& alte) {
  // The key is set first, so the record exists even when both lists are empty.
  KH_TRY(store::meta_setzen(c.verbindung(), schluessel(geraet), "1"));
  // OR IGNORE leaves an existing row with the same key untouched, so the earliest state stays.
  auto a = c.holen(
      "INSERT OR IGNORE INTO sync_unfertig(geraet, art, uid, eltern, papierkorb) VALUES(?1, ?2, ?3, ?4, ?5)");
  KH_TRY(a);
  const std::string g(geraet);
  for (const auto& [uid, lage] : vorher) {
    (*a)->zuruecksetzen();
    (*a)->binden(1, g).binden(2, std::string(lage ? VORHER : NICHT_DA)).binden(3, uid);
    (*a)->binden(4, lage ? lage->eltern : std::nullopt).binden(5, int64_t{lage && lage->papierkorb ? 1 : 0});
    KH_TRY((*a)->ausfuehren());
  }
  for (const auto& [uid, eltern] : alte) {
    (*a)->zuruecksetzen();
    (*a)->binden(1, g).binden(2, std::string(ALT)).binden(3, uid).binden(4, eltern).binden(5, int64_t{0});
    KH_TRY((*a)->ausfuehren());
  }
  return kh_core::Ok{};
}

db::DbErgebnis<std::optional<Satz>> laden(Anweisungen& c, std::string_view geraet) {
  auto da = store::meta(c.verbindung(), schluessel(geraet));
  KH_TRY(da);
  if (!da.wert()) return std::optional<Satz>();
  static constexpr std::string_view SPALTEN[] = {"art", "uid", "eltern", "papierkorb"};
  auto a = c.holen("SELECT art, uid, eltern, papierkorb FROM sync_unfertig WHERE geraet = ?1");
  KH_TRY(a);
  (*a)->binden(1, std::string(geraet));
  Satz satz;
  KH_TRY((*a)->fuer_jede_zeile(SPALTEN, [&](const db::Anweisung& z) {
    const auto art = text(z, 0).value_or("");
    auto uid = text(z, 1).value_or("");
    auto eltern = text(z, 2);
    // An old repair without a text parent is dropped.
    if (art == ALT) {
      if (eltern) satz.alte.emplace_back(std::move(uid), std::move(*eltern));
      return;
    }
    std::optional<baum::Lage> lage;
    // A row of kind 'n', or of any unknown kind, is read back as "not here".
    if (art == VORHER) {
      const db::Zellwert p = db::zellwert(z, 3);
      lage = baum::Lage{std::move(eltern), p.art == db::Speicherart::Ganz && p.ganz == 1, true};
    }
    satz.vorher.emplace_back(std::move(uid), std::move(lage));
  }));
  return std::optional<Satz>(std::move(satz));
}

db::DbErgebnis<void> loeschen(Anweisungen& c, std::string_view geraet) {
  KH_TRY(store::meta_loeschen(c.verbindung(), schluessel(geraet)));
  auto a = c.holen("DELETE FROM sync_unfertig WHERE geraet = ?1");
  KH_TRY(a);
  return (*a)->binden(1, std::string(geraet)).ausfuehren();
}

db::DbErgebnis<std::vector<std::string>> geraete(db::Verbindung& v) {
  static constexpr std::string_view SPALTEN[] = {"geraet"};
  // Keys from 'unfertig:' up to 'unfertig;' are exactly those starting with "unfertig:", since ';'
  // follows ':' in ASCII. substr is 1-based, so position 10 skips the 9-character prefix.
  auto a = v.anweisung(
      "SELECT substr(schluessel, 10) AS geraet FROM sync_meta WHERE schluessel >= 'unfertig:' AND "
      "schluessel < 'unfertig;' ORDER BY schluessel");
  KH_TRY(a);
  std::vector<std::string> alle;
  KH_TRY(a->fuer_jede_zeile(SPALTEN, [&](const db::Anweisung& z) { alle.push_back(text(z, 0).value_or("")); }));
  return alle;
}

}  // namespace kh_server::sync::unfertig
