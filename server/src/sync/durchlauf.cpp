#include "sync/durchlauf.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include <spdlog/spdlog.h>

#include "gemeinsam/text.h"
#include "store/zeit.h"
#include "sync/einlesen.h"
#include "sync/meta.h"
#include "sync/stand.h"

namespace kh_server::sync {

namespace fs = std::filesystem;

namespace {

// The sync folder's snapshots are read whole, also through a symbolic link.
std::optional<ablage::Inhalt> datei_lesen(const fs::path& pfad) {
  return ablage::lesen(pfad, std::numeric_limits<std::size_t>::max(), ablage::Verknuepfung::folgen);
}

std::optional<ablage::Kennung> kennung(const fs::path& pfad) {
  return ablage::kennung(pfad, ablage::Verknuepfung::folgen);
}

std::optional<Geraet> karte_lesen(const fs::path& pfad) {
  auto inhalt = datei_lesen(pfad);
  if (!inhalt) return std::nullopt;
  auto w = kh_core::json::parsen(inhalt->bytes);
  if (!w) return std::nullopt;
  return geraet_aus_json(w.wert());
}

std::string anzeige(const fs::path& pfad) {
  const std::string text = pfad.string();
  if (kh_core::text::ist_gueltiges_utf8(text)) return text;
  return kh_core::json::Wert::parse(
             kh_core::json::Wert(text).dump(-1, ' ', false, kh_core::json::Wert::error_handler_t::replace))
      .get<std::string>();
}

kh_core::Fehlschlag<LaufFehler> fehler(std::string text) { return kh_core::fehlschlag(LaufFehler{std::move(text)}); }

// Merges one other device's sub-folder; its card goes into `karten`. A merge error is returned
// as text (the run goes on).
std::optional<std::string> fremden_ordner(db::Verbindung& v, const fs::path& eintrag, const std::string& name,
                                          const std::string& ich, const Ort& ort, Gedaechtnis& gedaechtnis,
                                          Zustand& status, std::vector<Geraet>& karten, uint64_t& summe) {
  const fs::path karte = eintrag / "geraet.json";
  const fs::path stand_datei = eintrag / "stand.json";
  if (ort.herunterladen) {
    ort.herunterladen(karte);
    if (name != ich) ort.herunterladen(stand_datei);
  }
  if (auto g = karte_lesen(karte); g && g->id != ich) {
    g->ich = false;
    karten.push_back(std::move(*g));
  }
  if (name == ich) return std::nullopt;
  auto k = kennung(stand_datei);
  if (!k) return std::nullopt;
  if (auto alt = gedaechtnis.gelesen.find(stand_datei); alt != gedaechtnis.gelesen.end() && alt->second == *k)
    return std::nullopt;
  auto inhalt = datei_lesen(stand_datei);
  if (!inhalt) return std::nullopt;
  auto stand = stand_aus_text(inhalt->bytes);
  if (!stand) return std::nullopt;
  if (stand->schema > SCHEMA_VERSION) status.hinweis = TEXT_NEUERE_VERSION;
  auto n = einlesen(v, *stand);
  if (!n) return "Abgleich mit " + anzeige(eintrag.filename()) + ": " + n.fehler().kette();
  gedaechtnis.gelesen[stand_datei] = inhalt->kennung;
  summe += n.wert();
  return std::nullopt;
}


bool karte_behalten(const fs::path& pfad, const std::string& name, bool stand_unveraendert,
                    const Gedaechtnis& gedaechtnis) {
  if (!stand_unveraendert || !gedaechtnis.geraet_geschrieben) return false;
  auto alt = karte_lesen(pfad);
  if (!alt || alt->name != name) return false;
  const auto vergangen = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::now() - *gedaechtnis.geraet_geschrieben);
  return vergangen.count() <= 600;
}

}  // namespace

kh_core::Ergebnis<uint64_t, LaufFehler> durchlauf_in(db::Verbindung& v,
                                                     std::variant<fs::path, std::string> ordner,
                                                     const Ort& ort, Gedaechtnis& gedaechtnis,
                                                     Zustand& status) {
  auto id = geraet_id(v);
  if (!id) return fehler("Geräte-Kennung lesen: " + id.fehler().kette());
  auto gespeichert = meta(v, "name");
  if (!gespeichert) return fehler("Gerätename lesen: " + gespeichert.fehler().kette());
  const std::string& ich = id.wert();
  const std::string name = (gespeichert.wert() && !kh_core::text::ist_leer(*gespeichert.wert()))
                               ? *gespeichert.wert()
                               : ort.standard_name;
  status.geraet = ich;
  status.name = name;

  if (auto* hinweis = std::get_if<std::string>(&ordner)) {
    status.aktiv = false;
    status.hinweis = *hinweis;
    return uint64_t{0};
  }
  const fs::path wurzel = std::get<fs::path>(std::move(ordner));
  status.ordner = anzeige(wurzel);
  status.hinweis.reset();
  // An empty path would put this device's folder into the working directory.
  if (wurzel.empty()) return fehler("Der Abgleichsordner ist leer angegeben.");
  const fs::path eigen = wurzel / ich;
  std::error_code ec;
  fs::create_directories(eigen, ec);
  if (ec) return fehler("Ordner " + anzeige(eigen) + " anlegen: " + ec.message());

  std::vector<Geraet> karten;
  std::vector<std::string> merge_fehler;
  uint64_t summe = 0;
  fs::directory_iterator liste(wurzel, ec);
  if (ec) return fehler("Ordner " + anzeige(wurzel) + " lesen: " + ec.message());
  for (; liste != fs::directory_iterator(); liste.increment(ec)) {
    if (ec) break;
    const fs::path eintrag = liste->path();
    const std::string name_ordner = eintrag.filename().string();
    std::error_code ec2;
    if (!kh_core::text::ist_gueltiges_utf8(name_ordner) || name_ordner.starts_with('.') ||
        !fs::is_directory(eintrag, ec2))
      continue;
    if (auto f = fremden_ordner(v, eintrag, name_ordner, ich, ort, gedaechtnis, status, karten, summe)) {
      spdlog::warn("Abgleich: {}", *f);
      merge_fehler.push_back(std::move(*f));
    }
  }
  if (ec) return fehler("Ordner " + anzeige(wurzel) + " lesen: " + ec.message());

  const fs::path stand_datei = eigen / "stand.json";
  auto db_stand = v.datenstand();
  if (!db_stand) return fehler("Eigenen Stand lesen: " + db_stand.fehler().kette());
  // A removed file is written again even when its bytes are the same as last time.
  bool unveraendert = gedaechtnis.letzter_stand && gedaechtnis.stand_fuer == db_stand.wert() &&
                      kennung(stand_datei).has_value();
  if (!unveraendert) {
    auto stand = stand_bytes(v);
    if (!stand) return fehler("Eigenen Stand lesen: " + stand.fehler().kette());
    std::string bytes = std::move(stand).wert();
    if (!gedaechtnis.letzter_stand) {
      if (auto alt = datei_lesen(stand_datei); alt && kh_core::text::ist_gueltiges_utf8(alt->bytes))
        gedaechtnis.letzter_stand = std::move(alt->bytes);
    }
    unveraendert = gedaechtnis.letzter_stand == bytes && kennung(stand_datei).has_value();
    if (!unveraendert) {
      auto w = sicher_schreiben(stand_datei, bytes);
      if (!w) return fehler("Eigenen Stand schreiben: " + w.fehler());
      gedaechtnis.letzter_stand = std::move(bytes);
    }
    gedaechtnis.stand_fuer = db_stand.wert();
  }

  const std::string zeit = store::jetzt_rfc3339();
  Geraet eigene{ich, name, ort.art, ort.version, zeit, true};
  const fs::path karte = eigen / "geraet.json";
  if (!karte_behalten(karte, name, unveraendert, gedaechtnis)) {
    auto w = sicher_schreiben(karte, geraet_text(eigene));
    if (!w) return fehler("Gerätekarte schreiben: " + w.fehler());
    gedaechtnis.geraet_geschrieben = std::chrono::steady_clock::now();
  }

  std::vector<std::pair<std::string, Geraet>> sortiert;
  for (auto& k : karten) sortiert.emplace_back(kh_core::text::klein(k.name), std::move(k));
  std::stable_sort(sortiert.begin(), sortiert.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  status.geraete.clear();
  status.geraete.push_back(std::move(eigene));
  for (auto& [schluessel, k] : sortiert) status.geraete.push_back(std::move(k));

  status.aktiv = true;
  status.letzter = zeit;
  if (merge_fehler.empty()) {
    status.fehler.reset();
  } else {
    std::string text;
    for (const auto& f : merge_fehler) text += (text.empty() ? "" : "; ") + f;
    status.fehler = std::move(text);
  }
  if (summe != 0) ++status.eingelesen;
  return summe;
}

}  // namespace kh_server::sync
