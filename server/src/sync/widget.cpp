/*
 * Exchanges data with a widget through files in a "Widget" folder next to the inbox.
 * abgehakt_einlesen reads tick files from its "Erledigt" folder and completes the matching open
 * entries. stand collects due entries, sorts them and caps them at HOECHSTENS_EINTRAEGE.
 * stand_text turns the result into JSON, and schreiben replaces stand.json only when its bytes
 * would change.
 */
#include "sync/widget.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <system_error>

#include "gemeinsam/datei.h"
#include "gemeinsam/json.h"
#include "gemeinsam/text.h"
#include "store/erledigen.h"
#include "store/kategorien.h"
#include "store/liste.h"
#include "sync/ablage.h"

namespace kh_server::widget {

namespace fs = std::filesystem;
namespace json = kh_core::json;
using kh_core::Datum;

// Example: "a/inbox" and "a/inbox/" give "a/Widget". A bare "inbox" has no parent and gives none.
std::optional<fs::path> ordner_zu(const fs::path& eingang) {
  fs::path i = eingang;
  if (!i.has_filename() && i.has_relative_path()) i = i.parent_path();  // "a/inbox/" -> "a/inbox"
  if (!i.has_relative_path()) return std::nullopt;
  const fs::path eltern = i.parent_path();
  if (eltern.empty()) return std::nullopt;
  return eltern / "Widget";
}

// ---- Ticks

std::optional<Abgehakt> abgehakt_lesen(std::string_view text) {
  // "uid" is required and "datum" optional; any parse or type failure gives none.
  auto w = json::parsen(text);
  if (!w || !w.wert().is_object()) return std::nullopt;
  auto o = json::Objekt::oeffnen(w.wert(), "Abgehakt", {"uid", "datum"});
  if (!o) return std::nullopt;
  auto uid = o->pflicht<std::string>("uid");
  auto datum = o->optional<Datum>("datum");
  if (!uid || !datum) return std::nullopt;
  return Abgehakt{std::move(uid).wert(), datum.wert()};
}

namespace {

struct Fund {
  int64_t id = 0;
  std::string status;
};

std::optional<Fund> eintrag_finden(db::Verbindung& v, const std::string& uid) {
  auto a = v.anweisung("SELECT id, status FROM eintraege WHERE uid = ?1");
  if (!a) return std::nullopt;
  a->binden(1, uid);
  auto s = a->schritt();
  if (!s || !s.wert()) return std::nullopt;
  auto id = a->spalte<int64_t>(0);
  auto status = a->spalte<std::string>(1);
  if (!id || !status) return std::nullopt;
  return Fund{id.wert(), std::move(status).wert()};
}

// True when the tick completed an entry.
bool anwenden(db::Verbindung& v, const Abgehakt& haken, Datum heute) {
  // Only an entry still "offen" is completed; an unknown uid, any other status or a failed query
  // gives false.
  auto fund = eintrag_finden(v, haken.uid);
  if (!fund || fund->status != "offen") return false;
  store::ErledigenEingabe e;
  // A tick dated after today is ignored, so `e.datum` stays unset.
  if (haken.datum && *haken.datum <= heute) e.datum = haken.datum;
  auto r = store::erledigen(v, fund->id, e, heute);
  if (!r) {
    spdlog::warn("Im Widget abgehakt, aber nicht erledigt ({}): {}", haken.uid,
                 ablage::diagnose(r.fehler()));
    return false;
  }
  return true;
}

}  // namespace

// A file already handled, by its identifier, is skipped. Every other file is removed after one
// attempt, whether or not it parsed and applied, so a bad tick is never retried. The count
// returned is the number of entries completed.
uint64_t abgehakt_einlesen(db::Verbindung& v, const fs::path& ordner, Datum heute) {
  auto dateien = ablage::json_dateien(ordner / "Erledigt");
  if (!dateien) return 0;
  uint64_t erledigt = 0;
  for (const auto& pfad : *dateien) {
    auto inhalt = ablage::lesen(pfad, GROESSTER_HAKEN);
    if (!inhalt || ablage::schon_behandelt(pfad, inhalt->kennung)) continue;
    if (auto haken = abgehakt_lesen(inhalt->bytes); haken && anwenden(v, *haken, heute)) ++erledigt;
    ablage::entfernen(pfad, inhalt->kennung);
  }
  return erledigt;
}

// ---- The list

namespace {

std::string farbe_von(const store::Eintrag& e, const store::Kategorie* kategorie) {
  if (kategorie && kategorie->farbe) return *kategorie->farbe;
  // Without a category colour, the low three bits of the category id pick the colour: id 13 gives
  // 13 & 7 = 5. No category gives 0.
  const auto stelle = e.kategorie_id ? static_cast<uint64_t>(*e.kategorie_id) & 7u : 0u;
  return std::string(PALETTE[stelle]);
}

WidgetEintrag umwandeln(const store::Eintrag& e, const std::vector<store::Kategorie>& kategorien) {
  const store::Kategorie* kategorie = nullptr;
  if (e.kategorie_id)
    for (const auto& k : kategorien)
      if (k.id == *e.kategorie_id) kategorie = &k;
  WidgetEintrag w;
  w.id = e.id;
  w.uid = e.uid;
  w.titel = e.titel;
  w.eltern = e.eltern_titel;
  // Dereferencing is sound only because stand passes only entries that have a due date.
  w.faellig = *e.faellig;
  w.ab = *e.faellig;
  // A postponed entry shows from the later of its due date and its postponement: due on the 3rd
  // and postponed to the 10th gives the 10th.
  if (e.gruppe == kh_core::faelligkeit::Gruppe::Zurueckgestellt && e.zurueckgestellt_bis)
    w.ab = std::max(*e.faellig, *e.zurueckgestellt_bis);
  w.hoch = e.wirksame_prioritaet == kh_core::prioritaet::Prioritaet::Hoch;
  w.intervall = e.intervall.has_value();
  w.abhakbar = !e.messwert && e.unterpunkte_offen == 0;
  w.farbe = farbe_von(e, kategorie);
  if (kategorie) w.kategorie = kategorie->name;
  return w;
}

// Sorts by start date, then high priority first, then due date, then lower-cased title. The stable
// sort keeps the list's order for full ties, and each title is lower-cased once rather than on
// every comparison.
void ordnen(std::vector<WidgetEintrag>& eintraege) {
  std::vector<std::pair<std::string, std::size_t>> klein;  // lower-cased title, old position
  klein.reserve(eintraege.size());
  for (std::size_t i = 0; i < eintraege.size(); ++i)
    klein.emplace_back(kh_core::text::klein(eintraege[i].titel), i);
  std::stable_sort(klein.begin(), klein.end(), [&](const auto& x, const auto& y) {
    const auto& a = eintraege[x.second];
    const auto& b = eintraege[y.second];
    if (a.ab != b.ab) return a.ab < b.ab;
    if (a.hoch != b.hoch) return a.hoch;
    if (a.faellig != b.faellig) return a.faellig < b.faellig;
    return x.first < y.first;  // byte order; a prefix sorts first
  });
  std::vector<WidgetEintrag> geordnet;
  geordnet.reserve(eintraege.size());
  for (const auto& k : klein) geordnet.push_back(std::move(eintraege[k.second]));
  eintraege = std::move(geordnet);
}

}  // namespace

store::Ergebnis<Stand> stand(db::Verbindung& v, Datum heute) {
  auto kategorien = store::kategorien(v);
  if (!kategorien) return kh_core::fehlschlag(std::move(kategorien).fehler());
  auto liste = store::liste(v, store::Filter{}, heute);
  if (!liste) return kh_core::fehlschlag(std::move(liste).fehler());
  Stand s;
  s.heute = heute;
  for (const auto& e : liste.wert())
    if (!e.stichtag && e.faellig) s.eintraege.push_back(umwandeln(e, kategorien.wert()));
  ordnen(s.eintraege);
  // The list is cut after sorting, so the earliest entries are the ones kept.
  if (s.eintraege.size() > HOECHSTENS_EINTRAEGE) s.eintraege.resize(HOECHSTENS_EINTRAEGE);
  return s;
}

std::string stand_text(const Stand& s) {
  json::Wert liste = json::Wert::array();
  for (const auto& e : s.eintraege) {
    json::Wert w = json::Wert::object();
    w["id"] = e.id;
    w["uid"] = e.uid;
    w["titel"] = e.titel;
    if (e.eltern) w["eltern"] = *e.eltern;
    w["faellig"] = e.faellig.text();
    w["ab"] = e.ab.text();
    w["hoch"] = e.hoch;
    w["intervall"] = e.intervall;
    w["abhakbar"] = e.abhakbar;
    w["farbe"] = e.farbe;
    if (e.kategorie) w["kategorie"] = *e.kategorie;
    liste.push_back(std::move(w));
  }
  json::Wert ganz = json::Wert::object();
  ganz["heute"] = s.heute.text();
  ganz["eintraege"] = std::move(liste);
  return kh_core::json::schreiben(ganz);
}

// ---- Writing

bool schreiben(db::Verbindung& v, const fs::path& ordner, Datum heute) {
  // Returns true only when the file was written. A failed read, unchanged bytes or a failed write
  // give false.
  auto s = stand(v, heute);
  if (!s) return false;
  const std::string bytes = stand_text(s.wert());
  const fs::path ziel = ordner / "stand.json";
  // Read one byte more than the new list has: a longer file is different anyway.
  if (auto alt = ablage::lesen(ziel, bytes.size() + 1); alt && alt->bytes == bytes) return false;
  std::error_code ec;
  // The error is ignored here; a folder that could not be made shows up as ersetzen failing.
  fs::create_directories(ordner, ec);
  // Readable by the widget; the fixed temporary name leaves at most one remnant after a crash.
  return kh_core::datei::ersetzen(ziel, bytes, {.rechte = 0644, .temp_name = ".stand.json.neu"}).ok();
}

}  // namespace kh_server::widget
