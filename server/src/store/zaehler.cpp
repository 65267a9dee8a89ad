#include "store/zaehler.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "faelligkeit/faelligkeit.h"
#include "prioritaet/prioritaet.h"
#include "store/lesen.h"
#include "store/liste.h"

namespace kh_server::store {

namespace {

using kh_core::fehlschlag;
using kh_core::faelligkeit::Gruppe;
using kh_core::prioritaet::Prioritaet;

constexpr std::string_view PAUSIERTE =
    "SELECT count(*) FROM eintraege WHERE status = 'offen' AND iv_anzahl IS NOT NULL AND "
    "iv_pausiert = 1";

// Reference dates, as the column list's ist_stichtag finds them: read once as a set instead of
// one look-up per open entry.
std::string stichtage_anweisung() {
  std::string sql =
      "SELECT DISTINCT u.eltern_id FROM eintraege u WHERE u.eltern_id IS NOT NULL AND ";
  sql += STICHTAG_UNTERPUNKT;
  sql += " ORDER BY u.eltern_id";
  return sql;
}

// The open view with only what the counters need of each entry: its group and effective
// priority (as the row reader derives them), its category and its sort key. The list's own
// statement with fewer columns, without reading whole entries.
std::string offen_anweisung() {
  return sicht_anweisung(Ansicht::Offen,
                         "e.id, e.kategorie_id, e.prioritaet, e.faellig, e.zurueckgestellt_bis, "
                         "k.eskalation_tage, e.titel");
}
enum Sp : int {
  kId, kKategorieId, kPrioritaet, kFaellig, kZurueckgestelltBis, kEskalationTage, kTitel
};
// The result names of offen_anweisung, position by position (checked before the rows are read).
constexpr std::string_view OFFEN_NAMEN[] = {
    "id", "kategorie_id", "prioritaet", "faellig", "zurueckgestellt_bis", "eskalation_tage",
    "titel"};

db::DbErgebnis<std::vector<int64_t>> stichtage(db::Verbindung& v) {
  auto a = v.anweisung(stichtage_anweisung());
  KH_TRY(a);
  std::vector<int64_t> ids;
  KH_TRY(a->fuer_jede_zeile([&](const db::Anweisung& z) -> db::DbErgebnis<void> {
    auto id = z.spalte<int64_t>(0);
    KH_TRY(id);
    ids.push_back(id.wert());
    return {};
  }));
  return ids;
}

// What the counters use of one entry of the open view.
struct Offen {
  std::optional<int64_t> kategorie;
  Gruppe gruppe = Gruppe::OhneTermin;
  Prioritaet wirksam = Prioritaet::Normal;
  std::optional<Datum> faellig;
};

// Reads like the row reader, with the same due-ness rule.
db::DbErgebnis<Offen> offen_lesen(const db::Anweisung& z, const std::vector<int64_t>& stichtage,
                                  Datum heute) {
  auto id = z.spalte<int64_t>(kId);
  KH_TRY(id);
  // A value the reader refuses counts as absent, as the list reads it (store/lesen.h).
  const auto oder_leer = [&](auto ergebnis) {
    if (!ergebnis) {
      unlesbar_melden("Eintrag", id.wert(), ergebnis.fehler());
      return std::remove_cvref_t<decltype(ergebnis.wert())>{};
    }
    return std::move(ergebnis).wert();
  };
  const auto kategorie = oder_leer(z.spalte<std::optional<int64_t>>(kKategorieId));
  const auto prioritaet = oder_leer(z.spalte<std::string>(kPrioritaet));
  const kh_core::faelligkeit::Termine termine{
      oder_leer(z.spalte<std::optional<Datum>>(kFaellig)),
      oder_leer(z.spalte<std::optional<Datum>>(kZurueckgestelltBis)),
      prioritaet_aus_spalte(prioritaet),
      std::binary_search(stichtage.begin(), stichtage.end(), id.wert())};
  auto stand = stand_lesen(z, kEskalationTage, termine, heute);
  if (!stand) {
    unlesbar_melden("Eintrag", id.wert(), stand.fehler());
    stand = kh_core::faelligkeit::stand(termine, std::nullopt, heute);
  }
  return Offen{kategorie, stand->gruppe, stand->wirksam, termine.faellig};
}

uint64_t& gruppen_zahl(Zaehler& z, Gruppe g) {
  switch (g) {
    case Gruppe::Ueberfaellig: return z.ueberfaellig;
    case Gruppe::Heute: return z.heute;
    case Gruppe::Demnaechst: return z.demnaechst;
    case Gruppe::Spaeter: return z.spaeter;
    case Gruppe::OhneTermin: return z.ohne_termin;
    case Gruppe::Zurueckgestellt: break;
  }
  return z.zurueckgestellt;
}

// A category's counts and its first counted entry in the order of the open list.
struct KategorieStand {
  KategorieZahl zahl;
  Offen erster;
  std::string titel;
  std::size_t pos = 0;  // position in the statement's order
  OffenSchluessel schluessel() const {
    return {erster.gruppe, erster.wirksam, erster.faellig, titel};
  }
};

class Zaehlung {
 public:
  explicit Zaehlung(std::vector<int64_t> gedeckelt) : gedeckelt_(std::move(gedeckelt)) {}

  // Counts the entry at `pos` of the statement; reads its title only when it may decide the
  // order of its category.
  db::DbErgebnis<void> zaehlen(const db::Anweisung& zeile, Offen o, std::size_t pos) {
    if (ruht_wegen_tageslimit(gedeckelt_, o.kategorie, o.gruppe))
      o.gruppe = Gruppe::Zurueckgestellt;
    const bool ruht = o.gruppe == Gruppe::Zurueckgestellt;
    const bool faellig = kh_core::faelligkeit::ist_faellig(o.gruppe);
    ++gruppen_zahl(z_, o.gruppe);
    if (o.wirksam == Prioritaet::Hoch) {
      if (!ruht) ++z_.hoch;
      if (faellig) ++z_.dringend;
    }
    if (!o.kategorie || ruht) return {};
    auto titel = zeile.spalte<std::string>(kTitel);
    KH_TRY(titel);
    auto k = std::find_if(staende_.begin(), staende_.end(), [&](const KategorieStand& s) {
      return s.zahl.id == *o.kategorie;
    });
    if (k == staende_.end()) {
      k = staende_.insert(k,
                          KategorieStand{{*o.kategorie, 0, 0}, o, std::move(titel).wert(), pos});
    } else if (vergleichen(OffenSchluessel(o.gruppe, o.wirksam, o.faellig, titel.wert()),
                           k->schluessel()) < 0) {
      // Rows come in the statement's order, so a tie keeps the earlier entry.
      k->erster = o;
      k->titel = std::move(titel).wert();
      k->pos = pos;
    }
    ++k->zahl.offen;
    if (faellig) ++k->zahl.faellig;
    return {};
  }

  // The counters, categories in the order of their first counted entry in the sorted list.
  Zaehler ergebnis() && {
    std::sort(staende_.begin(), staende_.end(),
              [](const KategorieStand& a, const KategorieStand& b) {
                const int c = vergleichen(a.schluessel(), b.schluessel());
                return c != 0 ? c < 0 : a.pos < b.pos;
              });
    for (const KategorieStand& s : staende_) z_.kategorien.push_back(s.zahl);
    return std::move(z_);
  }

 private:
  std::vector<int64_t> gedeckelt_;
  std::vector<KategorieStand> staende_;
  Zaehler z_;
};

db::DbErgebnis<int64_t> pausierte(db::Verbindung& v) {
  auto a = v.anweisung(PAUSIERTE);
  KH_TRY(a);
  auto s = a->schritt();
  KH_TRY(s);
  return a->spalte<int64_t>(0);
}

}  // namespace

Ergebnis<Zaehler> zaehler(db::Verbindung& verbindung, kh_core::Datum heute) {
  auto gedeckelt = gedeckelte_kategorien(verbindung, heute);
  KH_TRY(gedeckelt);
  auto stichtag = stichtage(verbindung);
  KH_TRY(stichtag);
  auto a = verbindung.anweisung(offen_anweisung());
  KH_TRY(a);
  Zaehlung zaehlung(std::move(gedeckelt).wert());
  std::size_t pos = 0;
  KH_TRY(a->fuer_jede_zeile(OFFEN_NAMEN, [&](const db::Anweisung& z) -> db::DbErgebnis<void> {
    auto o = offen_lesen(z, stichtag.wert(), heute);
    KH_TRY(o);
    return zaehlung.zaehlen(z, o.wert(), pos++);
  }));
  Zaehler z = std::move(zaehlung).ergebnis();
  auto p = pausierte(verbindung);
  KH_TRY(p);
  z.pausiert = p.wert();
  return z;
}

kh_core::json::Wert als_json(const KategorieZahl& k) {
  kh_core::json::Wert w = kh_core::json::Wert::object();
  w["id"] = k.id;
  w["offen"] = k.offen;
  w["faellig"] = k.faellig;
  return w;
}

kh_core::json::Wert als_json(const Zaehler& z) {
  kh_core::json::Wert w = kh_core::json::Wert::object();
  w["ueberfaellig"] = z.ueberfaellig;
  w["heute"] = z.heute;
  w["demnaechst"] = z.demnaechst;
  w["spaeter"] = z.spaeter;
  w["ohne_termin"] = z.ohne_termin;
  w["zurueckgestellt"] = z.zurueckgestellt;
  w["pausiert"] = z.pausiert;
  w["hoch"] = z.hoch;
  w["dringend"] = z.dringend;
  kh_core::json::Wert kategorien = kh_core::json::Wert::array();
  for (const KategorieZahl& k : z.kategorien) kategorien.push_back(als_json(k));
  w["kategorien"] = std::move(kategorien);
  return w;
}

}  // namespace kh_server::store
