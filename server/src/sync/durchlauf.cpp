#include "sync/durchlauf.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>

#include <spdlog/spdlog.h>

#include "gemeinsam/text.h"
#include "store/zeit.h"
#include "sync/eigener_ordner.h"
#include "sync/einlesen.h"
#include "sync/fremdstand.h"
#include "sync/meta.h"
#include "sync/stand.h"

namespace kh_server::sync {

namespace fs = std::filesystem;

namespace {

// A device card is small; anything larger is not a card.
constexpr std::size_t KARTE_GRENZE = 64 * 1024;

std::optional<Geraet> karte_lesen(const fs::path& pfad) {
  auto inhalt = ablage::lesen(pfad, KARTE_GRENZE, ablage::Verknuepfung::folgen);
  if (!inhalt) return std::nullopt;
  auto w = kh_core::json::parsen(inhalt->bytes);
  if (!w) return std::nullopt;
  return geraet_aus_json(w.wert());
}

std::string anzeige(const fs::path& pfad) { return kh_core::text::gueltiges_utf8(pfad.string()); }

kh_core::Fehlschlag<LaufFehler> fehler(std::string text) { return kh_core::fehlschlag(LaufFehler{std::move(text)}); }

// The identity of the file a path names (a link followed); none when nothing is there.
std::optional<ablage::Kennung> kennung_ohne_oeffnen(const fs::path& pfad, bool& regulaer) {
  struct stat st {};
  if (::stat(pfad.c_str(), &st) != 0) return std::nullopt;
  regulaer = S_ISREG(st.st_mode);
  return ablage::Kennung{st.st_dev, st.st_ino, static_cast<int64_t>(st.st_size),
                         static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

// Parses a foreign snapshot without any lock; running out of memory is a failure of this file.
kh_core::Ergebnis<FremderStand, LeseFehler> parsen(const fs::path& pfad) {
  try {
    return fremdstand_lesen(pfad);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return kh_core::fehlschlag(LeseFehler{LeseFehler::Art::Unlesbar, "zu wenig Speicher zum Lesen"});
}

struct Lauf {
  const MitVerbindung& mit;
  const Ort& ort;
  Gedaechtnis& gedaechtnis;
  Zustand& status;
  std::string ich;
  std::vector<Geraet> karten;
  std::vector<std::string> meldungen;  // for "fehler"
  uint64_t summe = 0;
};

// Merges one other device's sub-folder; its card goes into the run's cards.
void fremden_ordner(Lauf& lauf, const fs::path& eintrag, const std::string& ordner_name) {
  const fs::path karte = eintrag / "geraet.json";
  const fs::path stand_datei = eintrag / "stand.json";
  if (lauf.ort.herunterladen) {
    lauf.ort.herunterladen(karte);
    if (ordner_name != lauf.ich) lauf.ort.herunterladen(stand_datei);
  }
  std::string geraet_name = ordner_name;
  if (auto g = karte_lesen(karte); g && g->id != lauf.ich) {
    g->ich = false;
    geraet_name = g->name;
    lauf.karten.push_back(std::move(*g));
  }
  if (ordner_name == lauf.ich) return;
  const std::string vorsatz = "Abgleich mit " + kh_core::text::gueltiges_utf8(geraet_name) + ": ";
  auto& gelesen = lauf.gedaechtnis.gelesen;

  bool regulaer = false;
  auto k = kennung_ohne_oeffnen(stand_datei, regulaer);
  if (!k) {
    gelesen.erase(stand_datei);
    return;
  }
  if (auto alt = gelesen.find(stand_datei); alt != gelesen.end() && alt->second.kennung == *k) {
    if (alt->second.meldung) lauf.meldungen.push_back(vorsatz + *alt->second.meldung);
    return;
  }
  const auto merken = [&](std::optional<std::string> meldung) {
    if (meldung) {
      spdlog::warn("Abgleich: {}{}", vorsatz, *meldung);
      lauf.meldungen.push_back(vorsatz + *meldung);
    }
    gelesen[stand_datei] = {*k, std::move(meldung)};
  };
  if (!regulaer) return merken("stand.json ist keine gewöhnliche Datei.");

  auto stand = parsen(stand_datei);
  if (!stand) {
    if (stand.fehler().art == LeseFehler::Art::Fehlt) return;
    const bool zu_gross = stand.fehler().art == LeseFehler::Art::Zu_gross;
    return merken("stand.json " + std::string(zu_gross ? "ist " : "") + stand.fehler().text +
                  (zu_gross ? " – übersprungen." : "."));
  }
  if (stand->schema > SCHEMA_VERSION) lauf.status.hinweis = TEXT_NEUERE_VERSION;

  std::optional<db::DbErgebnis<Einlesung>> n;
  bool speicher = true;
  lauf.mit([&](db::Verbindung& v) {
    try {
      n.emplace(einlesen(v, stand.wert()));
    } catch (const std::bad_alloc&) {
      speicher = false;
    }
  });
  if (!speicher) return merken("zu wenig Speicher zum Einlesen.");
  if (!n || !*n) {
    // Tried again next run: the database may have been the cause.
    const std::string text = vorsatz + (n ? n->fehler().kette() : std::string("nicht eingelesen"));
    spdlog::warn("Abgleich: {}", text);
    lauf.meldungen.push_back(text);
    return;
  }
  const Einlesung& e = n->wert();
  lauf.summe += e.zahl;
  std::optional<std::string> meldung;
  if (e.abgelehnt > 0)
    meldung = std::to_string(e.abgelehnt) + (e.abgelehnt == 1 ? " Zeile" : " Zeilen") +
              " mit ungültigen Werten nicht übernommen, zuerst " + *e.erste_ablehnung + ".";
  merken(std::move(meldung));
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

// Builds and (when its bytes changed or the file is gone) writes this device's snapshot; true
// when it was left as it was. Runs with the connection held.
kh_core::Ergebnis<bool, LaufFehler> eigenen_stand_schreiben(db::Verbindung& v, const EigenerOrdner& eigen,
                                                           Gedaechtnis& gedaechtnis) {
  const fs::path stand_datei = eigen.pfad() / "stand.json";
  const auto vorhanden = [&] { return ablage::kennung(stand_datei, ablage::Verknuepfung::nicht_folgen).has_value(); };
  auto db_stand = v.datenstand();
  if (!db_stand) return fehler("Eigenen Stand lesen: " + db_stand.fehler().kette());
  // A removed file is written again even when its bytes are the same as last time.
  bool unveraendert = gedaechtnis.letzter_stand && gedaechtnis.stand_fuer == db_stand.wert() && vorhanden();
  if (unveraendert) return true;
  auto stand = stand_bytes(v);
  if (!stand) return fehler("Eigenen Stand lesen: " + stand.fehler().kette());
  std::string bytes = std::move(stand).wert();
  if (!gedaechtnis.letzter_stand) {
    auto alt = ablage::lesen(stand_datei, FREMDSTAND_GRENZE, ablage::Verknuepfung::nicht_folgen);
    if (alt && kh_core::text::ist_gueltiges_utf8(alt->bytes)) gedaechtnis.letzter_stand = std::move(alt->bytes);
  }
  unveraendert = gedaechtnis.letzter_stand == bytes && vorhanden();
  if (!unveraendert) {
    auto w = eigen.schreiben("stand.json", bytes);
    if (!w) return fehler("Eigenen Stand schreiben: " + w.fehler());
    gedaechtnis.letzter_stand = std::move(bytes);
  }
  gedaechtnis.stand_fuer = db_stand.wert();
  return unveraendert;
}

struct Kopf {
  std::string ich;
  std::string name;
};

}  // namespace

kh_core::Ergebnis<uint64_t, LaufFehler> durchlauf(const MitVerbindung& mit,
                                                  std::variant<fs::path, std::string> ordner, const Ort& ort,
                                                  Gedaechtnis& gedaechtnis, Zustand& status) {
  std::optional<kh_core::Ergebnis<Kopf, LaufFehler>> kopf;
  mit([&](db::Verbindung& v) {
    auto id = geraet_id(v);
    if (!id) return kopf.emplace(fehler("Geräte-Kennung lesen: " + id.fehler().kette())), void();
    auto gespeichert = meta(v, "name");
    if (!gespeichert) return kopf.emplace(fehler("Gerätename lesen: " + gespeichert.fehler().kette())), void();
    const bool eigener = gespeichert.wert() && !kh_core::text::ist_leer(*gespeichert.wert());
    kopf.emplace(Kopf{id.wert(), eigener ? *gespeichert.wert() : ort.standard_name});
  });
  if (!*kopf) return kh_core::fehlschlag(std::move(*kopf).fehler());
  const std::string ich = (*kopf)->ich;
  const std::string name = (*kopf)->name;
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
  auto eigen = EigenerOrdner::oeffnen(wurzel, ich);
  if (!eigen) return fehler(eigen.fehler());
  eigen->reste_entfernen();

  Lauf lauf{mit, ort, gedaechtnis, status, ich, {}, {}, 0};
  std::error_code ec;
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
    fremden_ordner(lauf, eintrag, name_ordner);
  }
  if (ec) return fehler("Ordner " + anzeige(wurzel) + " lesen: " + ec.message());

  std::optional<kh_core::Ergebnis<bool, LaufFehler>> geschrieben;
  mit([&](db::Verbindung& v) { geschrieben.emplace(eigenen_stand_schreiben(v, eigen.wert(), gedaechtnis)); });
  if (!*geschrieben) return kh_core::fehlschlag(std::move(*geschrieben).fehler());
  const bool unveraendert = geschrieben->wert();

  const std::string zeit = store::jetzt_rfc3339();
  Geraet eigene{ich, name, ort.art, ort.version, zeit, true};
  if (!karte_behalten(eigen->pfad() / "geraet.json", name, unveraendert, gedaechtnis)) {
    auto w = eigen->schreiben("geraet.json", geraet_text(eigene));
    if (!w) return fehler("Gerätekarte schreiben: " + w.fehler());
    gedaechtnis.geraet_geschrieben = std::chrono::steady_clock::now();
  }

  std::vector<std::pair<std::string, Geraet>> sortiert;
  for (auto& k : lauf.karten) sortiert.emplace_back(kh_core::text::klein(k.name), std::move(k));
  std::stable_sort(sortiert.begin(), sortiert.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  status.geraete.clear();
  status.geraete.push_back(std::move(eigene));
  for (auto& [schluessel, k] : sortiert) status.geraete.push_back(std::move(k));

  status.aktiv = true;
  status.letzter = zeit;
  if (lauf.meldungen.empty()) {
    status.fehler.reset();
  } else {
    std::string text;
    for (const auto& f : lauf.meldungen) text += (text.empty() ? "" : "; ") + f;
    status.fehler = std::move(text);
  }
  if (lauf.summe != 0) ++status.eingelesen;
  return lauf.summe;
}

kh_core::Ergebnis<uint64_t, LaufFehler> durchlauf_in(db::Verbindung& v, std::variant<fs::path, std::string> ordner,
                                                     const Ort& ort, Gedaechtnis& gedaechtnis, Zustand& status) {
  const MitVerbindung mit = [&](const std::function<void(db::Verbindung&)>& arbeit) { arbeit(v); };
  return durchlauf(mit, std::move(ordner), ort, gedaechtnis, status);
}

}  // namespace kh_server::sync
