#include "store/zaehler.h"

#include <algorithm>

#include "store/liste.h"

namespace kh_server::store {

namespace {

using kh_core::fehlschlag;
using kh_core::faelligkeit::Gruppe;
using kh_core::prioritaet::Prioritaet;

constexpr std::string_view PAUSIERTE =
    "SELECT count(*) FROM eintraege WHERE status = 'offen' AND iv_anzahl IS NOT NULL AND "
    "iv_pausiert = 1";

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

void zaehlen(Zaehler& z, const Eintrag& e) {
  if (!e.gruppe) return;
  const Gruppe g = *e.gruppe;
  const bool ruht = g == Gruppe::Zurueckgestellt;
  const bool faellig = g == Gruppe::Ueberfaellig || g == Gruppe::Heute;
  ++gruppen_zahl(z, g);
  if (e.wirksame_prioritaet == Prioritaet::Hoch) {
    if (!ruht) ++z.hoch;
    if (faellig) ++z.dringend;
  }
  if (!e.kategorie_id || ruht) return;
  auto k = std::find_if(z.kategorien.begin(), z.kategorien.end(),
                        [&](const KategorieZahl& k) { return k.id == *e.kategorie_id; });
  if (k == z.kategorien.end()) k = z.kategorien.insert(k, KategorieZahl{*e.kategorie_id, 0, 0});
  ++k->offen;
  if (faellig) ++k->faellig;
}

db::DbErgebnis<int64_t> pausierte(db::Verbindung& v) {
  auto a = v.anweisung(PAUSIERTE);
  if (!a) return fehlschlag(std::move(a).fehler());
  auto s = a->schritt();
  if (!s) return fehlschlag(std::move(s).fehler());
  return a->spalte<int64_t>(0);
}

}  // namespace

Ergebnis<Zaehler> zaehler(db::Verbindung& verbindung, kh_core::Datum heute) {
  auto l = liste(verbindung, Filter{}, heute);
  if (!l) return fehlschlag(std::move(l).fehler());
  Zaehler z;
  for (const Eintrag& e : l.wert()) zaehlen(z, e);
  auto p = pausierte(verbindung);
  if (!p) return fehlschlag(std::move(p).fehler());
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
