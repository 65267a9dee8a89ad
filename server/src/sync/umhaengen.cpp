/*
 * Applies the entry tree's repair to the database during a merge. Baumbuch records each touched
 * entry's parent uid and trash flag the first time the merge reaches it, and queues these states
 * so each part can save them. kinder_retten runs before a tombstone deletes an entry and lifts the
 * sub-items the deleting device did not know. baum_pruefen runs after all rows are written: it
 * loads every entry into a Baumbild, passes it to baum::reparieren with the before-states and the
 * foreign lookups, then writes and reports each detachment. For older peers, gekanntes_lesen and
 * gekanntes_merken load and store per-peer stamps in sync_meta around the judging.
 */
#include "sync/umhaengen.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "db/zellwert.h"
#include "store/sync_meta.h"

namespace kh_server::sync {

namespace {

// A NULL or numeric cell gives "", so a missing uid or stamp reads as empty text.
std::string text_oder_leer(const db::Anweisung& z, int i) {
  const db::Zellwert w = db::zellwert(z, i);
  return w.art == db::Speicherart::Text ? std::string(w.text) : std::string();
}

// Parent NULL and the repair's stamp; nothing else of the row changes.
db::DbErgebnis<void> nach_oben(Anweisungen& c, int64_t id, const std::string& stand) {
  auto a = c.holen("UPDATE eintraege SET eltern_id = NULL, sync_stand = ?2 WHERE id = ?1");
  KH_TRY(a);
  return (*a)->binden(1, id).binden(2, stand).ausfuehren();
}

struct Kind {
  int64_t id = 0;
  std::string uid;
  std::string stand;
};

// Sorting by uid makes the sub-items, and so the moves and reports, come in the same order on
// every run; a row whose id is not an integer fails the whole call.
db::DbErgebnis<std::vector<Kind>> kinder(Anweisungen& c, int64_t id) {
  static constexpr std::string_view SPALTEN[] = {"id", "uid", "sync_stand"};
  auto a = c.holen("SELECT id, uid, sync_stand FROM eintraege WHERE eltern_id = ?1 ORDER BY uid");
  KH_TRY(a);
  (*a)->binden(1, id);
  std::vector<Kind> alle;
  KH_TRY((*a)->fuer_jede_zeile(SPALTEN, [&](const db::Anweisung& z) -> db::DbErgebnis<void> {
    auto kid = z.spalte<int64_t>(0);
    KH_TRY(kid);
    alle.push_back({kid.wert(), text_oder_leer(z, 1), text_oder_leer(z, 2)});
    return kh_core::Ok{};
  }));
  return alle;
}

// Works depth first. Each child is remembered in `buch` before anything changes it. A child the
// snapshot holds a tombstone for stays with the deleted parent, and its own children are checked
// in turn. Any other child is lifted to the top level, and its sub-items go with it.
db::DbErgebnis<void> retten(Anweisungen& c, Baumbuch& buch, int64_t id, baum::FremdeGrabsteine& steine, std::unordered_set<int64_t>& gesehen,
                            const Melden& melden) {
  if (!gesehen.insert(id).second) return kh_core::Ok{};  // a loop stored here earlier
  auto alle = kinder(c, id);
  KH_TRY(alle);
  for (const Kind& k : alle.wert()) {
    KH_TRY(buch.merken(c, k.id, k.uid));
    if (steine.stand(k.uid)) {
      KH_TRY(retten(c, buch, k.id, steine, gesehen, melden));
      continue;
    }
    // The lifted child is not recursed into: its subtree stays attached to it.
    KH_TRY(nach_oben(c, k.id, baum::reparatur_stand(k.stand, baum::Grund::Geloescht)));
    KH_TRY(melden(k.uid, baum::Grund::Geloescht));
  }
  return kh_core::Ok{};
}

// Every entry as the repair sees it, in the order of their ids; their texts lie in `texte`.
struct Baumbild {
  std::vector<int64_t> ids;
  std::vector<baum::Knoten> knoten;
  std::string texte;
};

// Rows are read ordered by id so that `bild.ids` is sorted for the binary search below. All uids
// and stamps go into one string, and the views are cut only after the last row, because appending
// may reallocate `texte` and break earlier views.
db::DbErgebnis<void> baum_lesen(Anweisungen& c, Baumbild& bild) {
  static constexpr std::string_view SPALTEN[] = {"id", "eltern_id", "status", "uid", "sync_stand"};
  auto a = c.holen("SELECT id, eltern_id, status = 'geloescht' AS status, uid, sync_stand FROM eintraege ORDER BY id");
  KH_TRY(a);
  std::vector<std::optional<int64_t>> eltern_ids;
  std::vector<uint32_t> enden;  // where each uid and each stamp ends in `texte`
  KH_TRY((*a)->fuer_jede_zeile(SPALTEN, [&](const db::Anweisung& z) {
    const db::Zellwert id = db::zellwert(z, 0), eltern = db::zellwert(z, 1), papierkorb = db::zellwert(z, 2);
    bild.ids.push_back(id.ganz);
    eltern_ids.push_back(eltern.art == db::Speicherart::Ganz ? std::optional<int64_t>(eltern.ganz) : std::nullopt);
    baum::Knoten k;
    k.papierkorb = papierkorb.art == db::Speicherart::Ganz && papierkorb.ganz == 1;
    bild.knoten.push_back(k);
    // Each row pushes two ends, one after its uid and one after its stamp; a NULL pushes the same
    // end again, giving an empty view. Example: uid "ab", stamp "x1" on an empty `texte` give
    // "abx1" with ends 2 and 4.
    for (int i : {3, 4}) {
      const db::Zellwert t = db::zellwert(z, i);
      if (t.art == db::Speicherart::Text) bild.texte += t.text;
      enden.push_back(static_cast<uint32_t>(bild.texte.size()));
    }
  }));
  uint32_t von = 0;
  for (size_t i = 0; i < bild.knoten.size(); ++i) {
    baum::Knoten& k = bild.knoten[i];
    k.uid = std::string_view(bild.texte).substr(von, enden[2 * i] - von);
    k.stand = std::string_view(bild.texte).substr(enden[2 * i], enden[2 * i + 1] - enden[2 * i]);
    von = enden[2 * i + 1];
    if (!eltern_ids[i]) continue;
    // A parent id with no row here is not found, and `k.eltern` keeps its default.
    auto e = std::lower_bound(bild.ids.begin(), bild.ids.end(), *eltern_ids[i]);
    if (e != bild.ids.end() && *e == *eltern_ids[i]) k.eltern = static_cast<int32_t>(e - bild.ids.begin());
  }
  return kh_core::Ok{};
}

}  // namespace

// Three outcomes: the recorded state (its inner none means "not here"), an inner none for a
// foreign row marked new here, or an outer none when the merge has not touched the uid.
std::optional<std::optional<baum::Lage>> Baumbuch::vorher(std::string_view uid) const {
  if (auto it = geaendert_.find(std::string(uid)); it != geaendert_.end()) return it->second;
  if (auto zeile = fremd_.finden(uid); zeile && neu_[*zeile]) return std::optional<baum::Lage>();
  return std::nullopt;
}

// The uid is queued as "not here" only on the first mark, and only when no state is recorded yet,
// so a state taken over or remembered earlier wins.
void Baumbuch::neu(uint32_t zeile, const std::string& uid) {
  if (!neu_[zeile] && !geaendert_.contains(uid)) ungesichert_.emplace_back(uid, std::nullopt);
  neu_[zeile] = true;
}

// emplace keeps an existing state, so only the first call for a uid counts; nothing is queued,
// since these states come from the saved record.
void Baumbuch::frueher(std::string uid, std::optional<baum::Lage> lage) { geaendert_.emplace(std::move(uid), std::move(lage)); }

// Must run before the row changes. The LEFT JOIN gives a NULL parent for a top-level entry. When
// no row has that id, `lage` stays none, which records the entry as "not here".
db::DbErgebnis<void> Baumbuch::merken(Anweisungen& c, int64_t id, const std::string& uid) {
  if (vorher(uid)) return kh_core::Ok{};
  static constexpr std::string_view SPALTEN[] = {"eltern", "status"};
  auto a = c.holen(
      "SELECT p.uid AS eltern, e.status FROM eintraege e LEFT JOIN eintraege p ON p.id = e.eltern_id "
      "WHERE e.id = ?1");
  KH_TRY(a);
  (*a)->binden(1, id);
  std::optional<baum::Lage> lage;
  KH_TRY((*a)->fuer_jede_zeile(SPALTEN, [&](const db::Anweisung& z) {
    baum::Lage l;
    if (const db::Zellwert e = db::zellwert(z, 0); e.art == db::Speicherart::Text) l.eltern = std::string(e.text);
    l.papierkorb = text_oder_leer(z, 1) == "geloescht";
    lage = std::move(l);
  }));
  // Queued for the part's record and stored, so later calls for this uid return at once.
  ungesichert_.emplace_back(uid, lage);
  geaendert_.emplace(uid, std::move(lage));
  return kh_core::Ok{};
}

db::DbErgebnis<void> kinder_retten(Anweisungen& c, Baumbuch& buch, int64_t id, baum::FremdeGrabsteine& steine,
                                   const Melden& melden) {
  std::unordered_set<int64_t> gesehen;
  return retten(c, buch, id, steine, gesehen, melden);
}

db::DbErgebnis<void> baum_pruefen(Anweisungen& c, const Baumbuch& buch, const baum::FremdeEintraege& fremd,
                                  const Melden& melden) {
  Baumbild bild;
  KH_TRY(baum_lesen(c, bild));
  // The lambdas capture by reference and are only valid during this call.
  const baum::Vorher vorher = [&](std::string_view uid) { return buch.vorher(uid); };
  const baum::Blick fremd_blick = [&](std::string_view uid) { return fremd.lage(uid); };
  for (const baum::Abhaengung& z : baum::reparieren(bild.knoten, vorher, fremd_blick)) {
    const int64_t id = bild.ids[z.knoten];
    // Copied because `melden` takes a std::string.
    const std::string uid(bild.knoten[z.knoten].uid);
    KH_TRY(nach_oben(c, id, z.stand));
    KH_TRY(melden(uid, z.grund));
  }
  return kh_core::Ok{};
}

namespace {

// Where this database keeps them: one row of sync_meta per peer, a line "device\tstamp" each.
std::string gekannt_schluessel(const baum::FremdeEintraege& fremd) { return "gekannt:" + fremd.geraet(); }

}  // namespace

// Parses lines of "device\tstamp". A line without a tab is dropped, the last line may lack its
// newline, and for a duplicate device the first line wins. Example: "A\t5\nB\t7" gives {A: 5, B:
// 7}; a missing key hands on an empty map.
db::DbErgebnis<void> gekanntes_lesen(Anweisungen& c, baum::FremdeEintraege& fremd) {
  if (fremd.haelt_regeln()) return kh_core::Ok{};
  auto text = store::meta(c.verbindung(), gekannt_schluessel(fremd));
  KH_TRY(text);
  std::map<std::string, std::string, std::less<>> staende;
  const std::string gemerkt = text.wert().value_or("");
  std::string_view rest = gemerkt;
  while (!rest.empty()) {
    const std::string_view zeile = rest.substr(0, rest.find('\n'));
    // The min covers the last line, where find returned npos.
    rest.remove_prefix(std::min(rest.size(), zeile.size() + 1));
    const std::size_t tab = zeile.find('\t');
    if (tab != std::string_view::npos) staende.emplace(zeile.substr(0, tab), zeile.substr(tab + 1));
  }
  fremd.gekannt(std::move(staende));
  return kh_core::Ok{};
}

// A device or stamp containing a tab or newline is skipped, because it would break the line format
// when read back.
db::DbErgebnis<void> gekanntes_merken(Anweisungen& c, const baum::FremdeEintraege& fremd) {
  if (fremd.haelt_regeln()) return kh_core::Ok{};
  std::string text;
  for (const auto& [geraet, stand] : fremd.neueste_staende()) {
    const auto trenner = [](std::string_view t) { return t.find_first_of("\t\n") != std::string_view::npos; };
    if (trenner(geraet) || trenner(stand)) continue;
    text += geraet + '\t' + stand + '\n';
  }
  auto bisher = store::meta(c.verbindung(), gekannt_schluessel(fremd));
  KH_TRY(bisher);
  if (bisher.wert() == text) return kh_core::Ok{};  // unchanged: the database stays as it was
  return store::meta_setzen(c.verbindung(), gekannt_schluessel(fremd), text);
}

// Maps child id to parent id for every entry that has a parent. Example: with D→C→B→A, D's parent
// C has parent B, and B is a key, so the result is true. A self-loop or a two-entry loop hits the
// same test. A parent id with no row is not a key, so the chain stops there.
db::DbErgebnis<bool> baum_krumm(Anweisungen& c) {
  static constexpr std::string_view SPALTEN[] = {"id", "eltern_id"};
  auto a = c.holen("SELECT id, eltern_id FROM eintraege WHERE eltern_id IS NOT NULL");
  KH_TRY(a);
  std::unordered_map<int64_t, int64_t> eltern;
  KH_TRY((*a)->fuer_jede_zeile(SPALTEN, [&](const db::Anweisung& z) {
    eltern.emplace(db::zellwert(z, 0).ganz, db::zellwert(z, 1).ganz);
  }));
  // An entry with three ancestors lies too deep; on a loop every walk goes on for ever.
  for (const auto& [id, oben] : eltern) {
    auto zwei = eltern.find(oben);
    if (zwei != eltern.end() && eltern.contains(zwei->second)) return true;
  }
  return false;
}

// When several rows match, the last one read wins; no row gives "".
db::DbErgebnis<std::string> titel_von(Anweisungen& c, const std::string& uid) {
  static constexpr std::string_view SPALTEN[] = {"titel"};
  auto a = c.holen("SELECT titel FROM eintraege WHERE uid = ?1");
  KH_TRY(a);
  (*a)->binden(1, uid);
  std::string titel;
  KH_TRY((*a)->fuer_jede_zeile(SPALTEN, [&](const db::Anweisung& z) { titel = text_oder_leer(z, 0); }));
  return titel;
}

}  // namespace kh_server::sync
