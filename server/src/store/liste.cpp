#include "store/liste.h"

#include <algorithm>
#include <numeric>

#include "gemeinsam/text.h"
#include "store/lesen.h"

namespace kh_server::store {

namespace {

using kh_core::fehlschlag;
using kh_core::faelligkeit::Gruppe;
using kh_core::json::FormFehler;
using kh_core::prioritaet::Prioritaet;

// Hides entries whose parent or grandparent lies in the trash.
#define ELTERN_TEST \
  "(p.id IS NULL OR p.status != 'geloescht') AND (gp.id IS NULL OR gp.status != 'geloescht')"

struct SichtSql {
  std::string_view bedingung;
  std::string_view ordnung;
};

SichtSql sicht_sql(Ansicht a) {
  switch (a) {
    case Ansicht::Offen:
      return {"e.status = 'offen' AND NOT (e.iv_anzahl IS NOT NULL AND e.iv_pausiert = 1) AND "
              ELTERN_TEST,
              "e.id"};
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

#undef ELTERN_TEST

std::string sicht_anweisung(Ansicht a) {
  const SichtSql s = sicht_sql(a);
  std::string sql = "SELECT ";
  sql += EINTRAG_SPALTEN;
  sql += " WHERE ";
  sql += s.bedingung;
  sql += " AND (?1 IS NULL OR e.kategorie_id = ?1) AND (?2 IS NULL OR e.person_id = ?2) ORDER BY ";
  sql += s.ordnung;
  return sql;
}

constexpr std::string_view GEDECKELTE_KATEGORIEN =
    "SELECT k.id FROM kategorien k WHERE k.tageslimit IS NOT NULL AND k.tageslimit > 0 AND "
    "k.tageslimit <= (\n"
    "            SELECT count(*) FROM erledigungen r JOIN eintraege e ON e.id = r.eintrag_id\n"
    "            WHERE e.kategorie_id = k.id AND r.rueckgaengig = 0 AND r.datum = ?1)";

Ergebnis<std::vector<Eintrag>> sicht_lesen(db::Verbindung& v, const Filter& f, Datum heute) {
  auto a = v.anweisung(sicht_anweisung(f.ansicht));
  if (!a) return fehlschlag(std::move(a).fehler());
  a->binden_alle(f.kategorie, f.person);
  std::vector<Eintrag> aus;
  while (true) {
    auto s = a->schritt();
    if (!s) return fehlschlag(std::move(s).fehler());
    if (!s.wert()) break;
    auto e = zeile(*a, heute);
    if (!e) return fehlschlag(std::move(e).fehler());
    aus.push_back(std::move(e).wert());
  }
  return aus;
}

// Full Unicode lower-casing; plain ASCII (the common case) needs no conversion through ICU.
std::string klein(std::string_view text) {
  bool ascii = std::all_of(text.begin(), text.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? kh_core::text::ascii_klein(text) : kh_core::text::klein(text);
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
  return klein(t);
}

void suchen(std::vector<Eintrag>& eintraege, std::string_view suche) {
  const std::string_view getrimmt = kh_core::text::trimmen(suche);
  if (getrimmt.empty()) return;
  const std::string gesucht = klein(getrimmt);
  const std::vector<std::string_view> woerter = kh_core::text::woerter(gesucht);
  std::erase_if(eintraege, [&](const Eintrag& e) {
    const std::string t = suchtext(e);
    return !std::all_of(woerter.begin(), woerter.end(),
                        [&](std::string_view w) { return t.find(w) != std::string::npos; });
  });
}

// The sort keys of one entry of the open view, computed once per query.
struct Schluessel {
  int gruppe;  // -1 without group, so such entries come first
  int rang;    // 0 for effective priority "hoch"
  bool ohne_datum;
  int64_t tag;
  std::string titel;
  std::size_t pos;  // order of the statement: keeps the sort stable

  friend bool operator<(const Schluessel& a, const Schluessel& b) {
    if (a.gruppe != b.gruppe) return a.gruppe < b.gruppe;
    if (a.rang != b.rang) return a.rang < b.rang;
    if (a.ohne_datum != b.ohne_datum) return !a.ohne_datum;
    if (a.tag != b.tag) return a.tag < b.tag;
    if (int c = a.titel.compare(b.titel); c != 0) return c < 0;
    return a.pos < b.pos;
  }
};

void sortieren(std::vector<Eintrag>& eintraege) {
  std::vector<Schluessel> schluessel;
  schluessel.reserve(eintraege.size());
  for (std::size_t i = 0; i < eintraege.size(); ++i) {
    const Eintrag& e = eintraege[i];
    schluessel.push_back({e.gruppe ? static_cast<int>(*e.gruppe) : -1,
                          e.wirksame_prioritaet == Prioritaet::Hoch ? 0 : 1, !e.faellig,
                          e.faellig ? e.faellig->tagnummer() : 0, klein(e.titel), i});
  }
  std::sort(schluessel.begin(), schluessel.end());
  std::vector<Eintrag> sortiert;
  sortiert.reserve(eintraege.size());
  for (const Schluessel& s : schluessel) sortiert.push_back(std::move(eintraege[s.pos]));
  eintraege = std::move(sortiert);
}

// Rust-style integer reading of a query value (sign allowed, decimal digits only).
kh_core::json::FormErgebnis<int64_t> ganzzahl(std::string_view t) {
  if (t.empty()) return fehlschlag(FormFehler{"", "cannot parse integer from empty string"});
  bool negativ = false;
  std::size_t i = 0;
  if (t[0] == '+' || t[0] == '-') {
    negativ = t[0] == '-';
    i = 1;
    if (t.size() == 1) return fehlschlag(FormFehler{"", "invalid digit found in string"});
  }
  int64_t wert = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return fehlschlag(FormFehler{"", "invalid digit found in string"});
    const int ziffer = t[i] - '0';
    if (__builtin_mul_overflow(wert, 10, &wert) ||
        (negativ ? __builtin_sub_overflow(wert, ziffer, &wert)
                 : __builtin_add_overflow(wert, ziffer, &wert)))
      return fehlschlag(FormFehler{"", negativ ? "number too small to fit in target type"
                                               : "number too large to fit in target type"});
  }
  return wert;
}

kh_core::json::FormErgebnis<Ansicht> ansicht_lesen(std::string_view t) {
  if (auto a = ansicht_aus(t)) return *a;
  return fehlschlag(FormFehler{"", "unknown variant `" + std::string(t) +
                                       "`, expected one of `offen`, `pausiert`, `erledigt`, "
                                       "`papierkorb`"});
}

kh_core::json::FormErgebnis<bool> wahrheit(std::string_view t) {
  if (t == "true") return true;
  if (t == "false") return false;
  return fehlschlag(FormFehler{"", "provided string was not `true` or `false`"});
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

kh_core::json::FormErgebnis<Filter> filter_aus_query(const QueryWerte& werte) {
  Filter f;
  std::vector<std::string_view> gesehen;
  for (const auto& [name, wert] : werte) {
    if (name != "ansicht" && name != "suche" && name != "kategorie" && name != "person" &&
        name != "hoch")
      continue;
    if (std::find(gesehen.begin(), gesehen.end(), name) != gesehen.end())
      return fehlschlag(FormFehler{"", "duplicate field `" + name + "`"});
    gesehen.push_back(name);
    if (name == "ansicht") {
      auto a = ansicht_lesen(wert);
      if (!a) return fehlschlag(std::move(a).fehler());
      f.ansicht = a.wert();
    } else if (name == "suche") {
      f.suche = wert;
    } else if (name == "hoch") {
      auto h = wahrheit(wert);
      if (!h) return fehlschlag(std::move(h).fehler());
      f.hoch = h.wert();
    } else {
      auto z = ganzzahl(wert);
      if (!z) return fehlschlag(std::move(z).fehler());
      (name == "kategorie" ? f.kategorie : f.person) = z.wert();
    }
  }
  return f;
}

Ergebnis<void> tageslimit_anwenden(db::Verbindung& verbindung, std::vector<Eintrag>& eintraege,
                                   Datum heute) {
  auto a = verbindung.anweisung(GEDECKELTE_KATEGORIEN);
  if (!a) return fehlschlag(std::move(a).fehler());
  a->binden(1, heute);
  std::vector<int64_t> gedeckelt;
  while (true) {
    auto s = a->schritt();
    if (!s) return fehlschlag(std::move(s).fehler());
    if (!s.wert()) break;
    auto id = a->spalte<int64_t>(0);
    if (!id) return fehlschlag(std::move(id).fehler());
    gedeckelt.push_back(id.wert());
  }
  if (gedeckelt.empty()) return {};
  const std::optional<Datum> morgen = heute.plus_tage(1);
  for (Eintrag& e : eintraege) {
    if (!e.kategorie_id || !e.gruppe || *e.gruppe > Gruppe::Heute) continue;
    if (std::find(gedeckelt.begin(), gedeckelt.end(), *e.kategorie_id) == gedeckelt.end())
      continue;
    e.gruppe = Gruppe::Zurueckgestellt;
    if (morgen) e.zurueckgestellt_bis = *morgen;
    e.tageslimit_erreicht = true;
  }
  return {};
}

Ergebnis<std::vector<Eintrag>> liste(db::Verbindung& verbindung, const Filter& filter,
                                     Datum heute) {
  auto gelesen = sicht_lesen(verbindung, filter, heute);
  if (!gelesen) return gelesen;
  std::vector<Eintrag> eintraege = std::move(gelesen).wert();
  const bool offen = filter.ansicht == Ansicht::Offen;
  if (offen) {
    auto r = tageslimit_anwenden(verbindung, eintraege, heute);
    if (!r) return fehlschlag(std::move(r).fehler());
  }
  if (filter.hoch)
    std::erase_if(eintraege,
                  [](const Eintrag& e) { return e.wirksame_prioritaet != Prioritaet::Hoch; });
  if (filter.suche) suchen(eintraege, *filter.suche);
  if (offen) sortieren(eintraege);
  return eintraege;
}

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
