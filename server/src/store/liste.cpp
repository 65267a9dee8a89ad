#include "store/liste.h"

#include <algorithm>
#include <numeric>

#include "gemeinsam/gesperrt.h"
#include "gemeinsam/text.h"
#include "store/lesen.h"

namespace kh_server::store {

namespace {

using kh_core::fehlschlag;
using kh_core::faelligkeit::Gruppe;
using kh_core::prioritaet::Prioritaet;

// Hides entries whose parent or grandparent lies in the trash.
#define ELTERN_TEST \
  "(p.id IS NULL OR p.status != 'geloescht') AND (gp.id IS NULL OR gp.status != 'geloescht')"

// The unary plus keeps SQLite off the (status, faellig) index, which would pay a row look-up for
// nearly every open entry and a sort by id after it; the scan in rowid order needs neither.
#define OFFEN_TEST \
  "+e.status = 'offen' AND NOT (e.iv_anzahl IS NOT NULL AND e.iv_pausiert = 1) AND " ELTERN_TEST

struct SichtSql {
  std::string_view bedingung;
  std::string_view ordnung;
};

SichtSql sicht_sql(Ansicht a) {
  switch (a) {
    case Ansicht::Offen:
      return {OFFEN_TEST, "e.id"};
    case Ansicht::Pausiert:
      return {"e.status = 'offen' AND e.iv_anzahl IS NOT NULL AND e.iv_pausiert = 1 AND "
              ELTERN_TEST,
              "e.titel COLLATE NOCASE"};
    case Ansicht::Erledigt:
      return {"e.status = 'erledigt' AND " ELTERN_TEST, "e.erledigt_am DESC, e.id DESC"};
    case Ansicht::Papierkorb:
      break;
  }
  return {"e.status = 'geloescht'", "e.geloescht_am DESC, e.id DESC"};
}

// What follows the joins: the view's condition, the filter's parameters and the order.
void bedingung_anhaengen(std::string& sql, Ansicht a) {
  const SichtSql s = sicht_sql(a);
  sql += " WHERE ";
  sql += s.bedingung;
  sql += " AND (?1 IS NULL OR e.kategorie_id = ?1) AND (?2 IS NULL OR e.person_id = ?2) ORDER BY ";
  sql += s.ordnung;
}

}  // namespace

std::string sicht_anweisung(Ansicht a) {
  std::string sql = "SELECT ";
  sql += EINTRAG_SPALTEN;
  bedingung_anhaengen(sql, a);
  return sql;
}

std::string sicht_anweisung(Ansicht a, std::string_view spalten) {
  std::string sql = "SELECT ";
  sql += spalten;
  sql += "\n    ";
  sql += EINTRAG_QUELLE;
  bedingung_anhaengen(sql, a);
  return sql;
}

namespace {

constexpr std::string_view GEDECKELTE_KATEGORIEN =
    "SELECT k.id FROM kategorien k WHERE k.tageslimit IS NOT NULL AND k.tageslimit > 0 AND "
    "k.tageslimit <= (\n"
    "            SELECT count(*) FROM erledigungen r JOIN eintraege e ON e.id = r.eintrag_id\n"
    "            WHERE e.kategorie_id = k.id AND r.rueckgaengig = 0 AND r.datum = ?1)";

// The number of entries in the table: room for any view, so that the list never moves its large
// records while it grows (one cheap count instead of a dozen reallocations).
db::DbErgebnis<int64_t> alle_eintraege(db::Verbindung& v) {
  auto a = v.anweisung("SELECT count(*) FROM eintraege");
  KH_TRY(a);
  auto s = a->schritt();
  KH_TRY(s);
  return a->spalte<int64_t>(0);
}

// The statement of a view with the filter's category and person bound.
db::DbErgebnis<db::Anweisung> sicht_vorbereiten(db::Verbindung& v, const Filter& f) {
  auto a = v.anweisung(sicht_anweisung(f.ansicht));
  KH_TRY(a);
  a->binden_alle(f.kategorie, f.person);
  return a;
}

// Byte-wise comparison of the lower-case forms of two texts that are Latin-1 text or already
// lower-cased; a text that is the start of the other comes first.
int klein_vergleichen(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  unsigned char davor_a = 0, davor_b = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto roh_a = static_cast<unsigned char>(a[i]);
    const auto roh_b = static_cast<unsigned char>(b[i]);
    const unsigned char x = kh_core::text::latin1_klein(roh_a, davor_a);
    const unsigned char y = kh_core::text::latin1_klein(roh_b, davor_b);
    if (x != y) return x < y ? -1 : 1;
    davor_a = roh_a;
    davor_b = roh_b;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

std::string suchtext(const Eintrag& e) {
  std::string t;
  if (e.bestellung) {
    t += e.bestellung->haendler;
    t += ' ';
    t += e.bestellung->nummer;
  }
  for (const std::string* teil : {&e.titel, &e.beschreibung, &e.stand, &e.naechster_schritt}) {
    t += ' ';
    t += *teil;
  }
  t += ' ';
  if (e.eltern_titel) t += *e.eltern_titel;
  return kh_core::text::klein(t);
}

// The daily limit of the open view: an entry of a category whose completions today reached its
// limit, and that is overdue or due today, rests until tomorrow (group "zurueckgestellt",
// `tageslimit_erreicht`). Marks the entry; writes nothing.
void ruhen_lassen(Eintrag& e, const std::vector<int64_t>& gedeckelt, std::optional<Datum> morgen) {
  if (!ruht_wegen_tageslimit(gedeckelt, e.kategorie_id, e.gruppe)) return;
  e.gruppe = Gruppe::Zurueckgestellt;
  if (morgen) e.zurueckgestellt_bis = *morgen;
  e.tageslimit_erreicht = true;
}

// What happens to each entry of a view after it is read, in this order: the daily limit (open
// view only), then the "hoch" filter, then the search words.
class Auswahl {
 public:
  static Ergebnis<Auswahl> fuer(db::Verbindung& v, const Filter& f, Datum heute) {
    Auswahl a;
    if (f.ansicht == Ansicht::Offen) {
      auto g = gedeckelte_kategorien(v, heute);
      KH_TRY(g);
      a.gedeckelt_ = std::move(g).wert();
      a.morgen_ = heute.plus_tage(1);
    }
    a.hoch_ = f.hoch;
    if (f.suche) {
      const std::string_view getrimmt = kh_core::text::trimmen(*f.suche);
      if (!getrimmt.empty()) {
        const std::string gesucht = kh_core::text::klein(getrimmt);
        for (std::string_view w : kh_core::text::woerter(gesucht)) a.woerter_.emplace_back(w);
        a.suchen_ = true;
      }
    }
    return a;
  }

  // Marks `e` when it rests for the daily limit; whether it stays in the list.
  bool behalten(Eintrag& e) const {
    if (!gedeckelt_.empty()) ruhen_lassen(e, gedeckelt_, morgen_);
    if (hoch_ && e.wirksame_prioritaet != Prioritaet::Hoch) return false;
    if (!suchen_) return true;
    const std::string t = suchtext(e);
    return std::all_of(woerter_.begin(), woerter_.end(),
                       [&](const std::string& w) { return t.find(w) != std::string::npos; });
  }

 private:
  std::vector<int64_t> gedeckelt_;
  std::optional<Datum> morgen_;
  bool hoch_ = false;
  bool suchen_ = false;
  std::vector<std::string> woerter_;
};

// The order of the open view: place k of the list receives the entry at position folge[k].
// Sorted by the keys, then by position (the statement's order).
std::vector<uint32_t> reihenfolge(const std::vector<OffenSchluessel>& schluessel) {
  struct Platz {
    uint64_t rang;
    uint64_t titel_anfang;
    uint32_t pos;
  };
  std::vector<Platz> plaetze;
  plaetze.reserve(schluessel.size());
  for (uint32_t i = 0; i < schluessel.size(); ++i)
    plaetze.push_back({schluessel[i].rang(), schluessel[i].titel_anfang(), i});
  std::sort(plaetze.begin(), plaetze.end(), [&](const Platz& a, const Platz& b) {
    if (a.rang != b.rang) return a.rang < b.rang;
    if (a.titel_anfang != b.titel_anfang) return a.titel_anfang < b.titel_anfang;
    const int c = vergleichen(schluessel[a.pos], schluessel[b.pos]);
    return c != 0 ? c < 0 : a.pos < b.pos;
  });
  std::vector<uint32_t> folge;
  folge.reserve(plaetze.size());
  for (const Platz& p : plaetze) folge.push_back(p.pos);
  return folge;
}

// Sorts the open view. The entries are permuted in place, one move each, rather than into a
// second list.
void sortieren(std::vector<Eintrag>& eintraege) {
  std::vector<OffenSchluessel> schluessel;
  schluessel.reserve(eintraege.size());
  for (const Eintrag& e : eintraege)
    schluessel.emplace_back(e.gruppe, e.wirksame_prioritaet, e.faellig, e.titel);
  std::vector<uint32_t> folge = reihenfolge(schluessel);
  // Place k receives entry folge[k]; a place that holds its entry is marked folge[k] == k.
  for (uint32_t start = 0; start < folge.size(); ++start) {
    if (folge[start] == start) continue;
    Eintrag zwischen = std::move(eintraege[start]);
    uint32_t k = start;
    while (folge[k] != start) {
      const uint32_t von = folge[k];
      eintraege[k] = std::move(eintraege[von]);
      folge[k] = k;
      k = von;
    }
    eintraege[k] = std::move(zwischen);
    folge[k] = k;
  }
}

}  // namespace

std::string_view text(Ansicht a) {
  switch (a) {
    case Ansicht::Offen: return "offen";
    case Ansicht::Pausiert: return "pausiert";
    case Ansicht::Erledigt: return "erledigt";
    case Ansicht::Papierkorb: break;
  }
  return "papierkorb";
}

std::optional<Ansicht> ansicht_aus(std::string_view t) {
  for (Ansicht a : {Ansicht::Offen, Ansicht::Pausiert, Ansicht::Erledigt, Ansicht::Papierkorb})
    if (text(a) == t) return a;
  return std::nullopt;
}

const std::string_view OFFEN_BEDINGUNG = OFFEN_TEST;

db::DbErgebnis<std::vector<int64_t>> gedeckelte_kategorien(db::Verbindung& verbindung,
                                                           Datum heute) {
  auto a = verbindung.anweisung(GEDECKELTE_KATEGORIEN);
  KH_TRY(a);
  a->binden(1, heute);
  std::vector<int64_t> gedeckelt;
  KH_TRY(a->fuer_jede_zeile([&](const db::Anweisung& z) -> db::DbErgebnis<void> {
    auto id = z.spalte<int64_t>(0);
    KH_TRY(id);
    gedeckelt.push_back(id.wert());
    return {};
  }));
  return gedeckelt;
}

bool ruht_wegen_tageslimit(const std::vector<int64_t>& gedeckelt,
                           std::optional<int64_t> kategorie, std::optional<Gruppe> gruppe) {
  if (!kategorie || !gruppe || !kh_core::faelligkeit::ist_faellig(*gruppe)) return false;
  return std::find(gedeckelt.begin(), gedeckelt.end(), *kategorie) != gedeckelt.end();
}

OffenSchluessel::OffenSchluessel(std::optional<Gruppe> gruppe, Prioritaet wirksame_prioritaet,
                                 std::optional<Datum> faellig, std::string_view titel)
    : titel_(titel), einfach_(kh_core::text::ist_latin1(titel)) {
  const uint64_t g = gruppe ? static_cast<uint64_t>(*gruppe) + 1 : 0;
  const uint64_t normal = wirksame_prioritaet == Prioritaet::Hoch ? 0 : 1;
  const uint64_t ohne_datum = faellig ? 0 : 1;
  // A day number fits 32 bits; flipping the sign bit keeps its order among unsigned numbers.
  const uint64_t tag =
      faellig ? (static_cast<uint32_t>(static_cast<int32_t>(faellig->tagnummer())) ^ 0x80000000u)
              : 0;
  rang_ = g << 34 | normal << 33 | ohne_datum << 32 | tag;
}

std::string_view OffenSchluessel::titel_klein() const {
  if (einfach_) return titel_;
  if (klein_.empty()) klein_ = kh_core::text::klein(titel_);
  return klein_;
}

uint64_t OffenSchluessel::titel_anfang() const {
  const std::string_view t = titel_klein();
  uint64_t anfang = 0;
  unsigned char davor = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    unsigned char b = 0;  // a shorter title is padded with the smallest byte
    if (i < t.size()) {
      const auto roh = static_cast<unsigned char>(t[i]);
      b = kh_core::text::latin1_klein(roh, davor);
      davor = roh;
    }
    anfang = anfang << 8 | b;
  }
  return anfang;
}

int vergleichen(const OffenSchluessel& a, const OffenSchluessel& b) {
  if (a.rang_ != b.rang_) return a.rang_ < b.rang_ ? -1 : 1;
  return klein_vergleichen(a.titel_klein(), b.titel_klein());
}

Ergebnis<std::vector<Eintrag>> liste(db::Verbindung& verbindung, const Filter& filter,
                                     Datum heute) {
  auto auswahl = Auswahl::fuer(verbindung, filter, heute);
  KH_TRY(auswahl);
  auto platz = alle_eintraege(verbindung);
  KH_TRY(platz);
  auto a = sicht_vorbereiten(verbindung, filter);
  KH_TRY(a);
  std::vector<Eintrag> eintraege;
  eintraege.reserve(static_cast<std::size_t>(platz.wert()));
  KH_TRY(a->fuer_jede_zeile([&](const db::Anweisung& z) -> db::DbErgebnis<void> {
    // Read in place: an entry is a large record, and the list is moved once more when sorted.
    Eintrag& e = eintraege.emplace_back();
    KH_TRY(zeile(z, heute, e));
    if (!auswahl->behalten(e)) eintraege.pop_back();
    return {};
  }));
  if (filter.ansicht == Ansicht::Offen) sortieren(eintraege);
  return eintraege;
}

// Each entry's text stands in its block behind a comma; the first entry of the list is given
// without it. Entries that follow each other in their block as in the list make one piece.
std::size_t ListenText::groesse() const {
  std::size_t n = stellen_.empty() ? 2 : 1;
  for (const Stelle& s : stellen_) n += s.laenge;
  return n;
}

std::vector<std::string_view> ListenText::stuecke() const {
  std::vector<std::string_view> aus;
  aus.reserve(stellen_.size() + 2);
  aus.emplace_back("[");
  for (std::size_t i = 0; i < stellen_.size(); ++i) {
    const Stelle& s = stellen_[i];
    std::string_view text = std::string_view(bloecke_[s.block]).substr(s.anfang, s.laenge);
    if (i == 0) text.remove_prefix(1);
    std::string_view& letztes = aus.back();
    if (i > 0 && letztes.data() + letztes.size() == text.data())
      letztes = std::string_view(letztes.data(), letztes.size() + text.size());
    else
      aus.push_back(text);
  }
  aus.emplace_back("]");
  return aus;
}

std::string ListenText::text() const {
  std::string t;
  t.reserve(groesse());
  for (std::string_view s : stuecke()) t += s;
  return t;
}

namespace {

kh_core::Gesperrt<std::vector<std::string>>& blockvorrat() {
  static auto* vorrat = new kh_core::Gesperrt<std::vector<std::string>>;  // never destroyed
  return *vorrat;
}

}  // namespace

ListenText::~ListenText() {
  if (bloecke_.empty()) return;
  blockvorrat().gesperrt([&](std::vector<std::string>& vorrat) {
    for (std::string& b : bloecke_) {
      if (vorrat.size() >= VORRAT) break;
      if (b.capacity() > BLOCK + BLOCK / 4) continue;  // grown for one huge entry: not kept
      b.clear();
      vorrat.push_back(std::move(b));
    }
  });
}

void ListenText::anhaengen(const Eintrag& e) {
  if (bloecke_.empty() || bloecke_.back().size() >= BLOCK) {
    std::string block = blockvorrat().gesperrt([](std::vector<std::string>& vorrat) {
      std::string b;
      if (!vorrat.empty()) {
        b = std::move(vorrat.back());
        vorrat.pop_back();
      }
      return b;
    });
    block.reserve(BLOCK + BLOCK / 4);
    bloecke_.push_back(std::move(block));
  }
  std::string& block = bloecke_.back();
  const std::size_t anfang = block.size();
  block += ',';
  json_text_anhaengen(e, block);
  stellen_.push_back({static_cast<uint32_t>(bloecke_.size() - 1), static_cast<uint32_t>(anfang),
                      static_cast<uint32_t>(block.size() - anfang)});
}

Ergebnis<ListenText> liste_text(db::Verbindung& verbindung, const Filter& filter, Datum heute) {
  auto auswahl = Auswahl::fuer(verbindung, filter, heute);
  KH_TRY(auswahl);
  auto a = sicht_vorbereiten(verbindung, filter);
  KH_TRY(a);
  const bool offen = filter.ansicht == Ansicht::Offen;
  // What the open view sorts by; the titles are kept one after the other in `titel`.
  struct Merkmal {
    std::optional<Gruppe> gruppe;
    Prioritaet wirksam;
    std::optional<Datum> faellig;
    std::size_t titel_anfang;
  };
  std::vector<Merkmal> merkmale;
  std::string titel;
  ListenText text;
  // One record for all rows: its texts keep their storage from row to row.
  Eintrag e;
  KH_TRY(a->fuer_jede_zeile([&](const db::Anweisung& z) -> db::DbErgebnis<void> {
    KH_TRY(zeile(z, heute, e));
    if (!auswahl->behalten(e)) return {};
    text.anhaengen(e);
    if (offen) {
      merkmale.push_back({e.gruppe, e.wirksame_prioritaet, e.faellig, titel.size()});
      titel += e.titel;
    }
    return {};
  }));
  if (offen) {
    std::vector<OffenSchluessel> schluessel;
    schluessel.reserve(merkmale.size());
    for (std::size_t i = 0; i < merkmale.size(); ++i) {
      const Merkmal& m = merkmale[i];
      const std::size_t ende = i + 1 < merkmale.size() ? merkmale[i + 1].titel_anfang : titel.size();
      schluessel.emplace_back(m.gruppe, m.wirksam, m.faellig,
                              std::string_view(titel).substr(m.titel_anfang, ende - m.titel_anfang));
    }
    const std::vector<uint32_t> folge = reihenfolge(schluessel);
    std::vector<ListenText::Stelle> geordnet;
    geordnet.reserve(folge.size());
    for (uint32_t von : folge) geordnet.push_back(text.stellen_[von]);
    text.stellen_ = std::move(geordnet);
  }
  return text;
}

#undef OFFEN_TEST
#undef ELTERN_TEST

}  // namespace kh_server::store

namespace kh_core::json {

FormErgebnis<kh_server::store::Ansicht> Leser<kh_server::store::Ansicht>::lesen(
    const Wert& w, const std::string& pfad) {
  if (w.is_string()) {
    if (auto a = kh_server::store::ansicht_aus(w.get_ref<const std::string&>())) return *a;
  }
  return fehlschlag(variantenfehler(w, {"offen", "pausiert", "erledigt", "papierkorb"}, pfad));
}

}  // namespace kh_core::json
