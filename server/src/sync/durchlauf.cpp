#include "sync/durchlauf.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include <sqlite3.h>

#include <spdlog/spdlog.h>

#include "gemeinsam/besitz.h"
#include "gemeinsam/text.h"
#include "store/zeit.h"
#include "sync/eigener_ordner.h"
#include "sync/einlesen.h"
#include "sync/fremdstand.h"
#include "sync/karte.h"
#include "sync/meta.h"
#include "sync/stand.h"
#include "sync/unfertig.h"

namespace kh_server::sync {

namespace fs = std::filesystem;

namespace {

std::string anzeige(const fs::path& pfad) { return kh_core::text::gueltiges_utf8(pfad.string()); }

kh_core::Fehlschlag<LaufFehler> fehler(std::string text) { return kh_core::fehlschlag(LaufFehler{std::move(text)}); }

// The stamp of a status: a file rewritten in place with its old size and modification time put
// back (as a copy keeping times does) still has a new change time.
Dateistempel stempel_von(const struct stat& st) {
  return Dateistempel{st.st_dev, st.st_ino, static_cast<int64_t>(st.st_size), st.st_mode,
                      static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec),
                      static_cast<int64_t>(st.st_ctim.tv_sec), static_cast<int64_t>(st.st_ctim.tv_nsec)};
}

// The stamp of the file a path names (a link followed); none when nothing is there.
std::optional<Dateistempel> kennung_ohne_oeffnen(const fs::path& pfad, bool& regulaer, bool& fremd) {
  struct stat st {};
  if (::stat(pfad.c_str(), &st) != 0) return std::nullopt;
  regulaer = S_ISREG(st.st_mode);
  fremd = !kh_core::besitz::eigen_oder_root(st.st_uid);
  return stempel_von(st);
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

// Runs `arbeit` with the connection held and hands back what it returned.
template <class Arbeit>
auto gehalten(const MitVerbindung& mit, const Arbeit& arbeit) {
  std::optional<decltype(arbeit(std::declval<db::Verbindung&>()))> aus;
  mit([&](db::Verbindung& v) { aus.emplace(arbeit(v)); });
  return std::move(*aus);
}

struct Lauf {
  const MitVerbindung& mit;
  const Ort& ort;
  Gedaechtnis& gedaechtnis;
  Zustand& status;
  std::string ich;
  std::vector<Geraet> karten;
  std::vector<std::string> meldungen;  // for "fehler"
  std::vector<std::string> mitteilungen;  // for "mitteilungen"
  uint64_t summe = 0;
  std::chrono::system_clock::time_point jetzt;
  std::map<std::string, int64_t> voraus;  // for the own card: minutes by device id
  std::map<std::string, Gedaechtnis::Uhrvergleich> uhren;
  std::set<std::string> eingelesen;  // devices whose merge ended or is tried again next run
};

// This device's wall clock.
std::chrono::system_clock::time_point uhr(const Ort& ort) {
  return ort.uhr ? ort.uhr() : std::chrono::system_clock::now();
}

// Compares the clocks of this device and the card's: the card ahead of this clock is named and
// goes into the own card; the card reporting this clock ahead is named too.
void uhren_vergleichen(Lauf& lauf, const Karte& karte) {
  const Geraet& g = karte.geraet;
  if (auto eigene = eigene_uhr_abweichung(karte, lauf.ich, lauf.jetzt)) lauf.meldungen.push_back(*eigene);
  const auto gemessen = voraus_sekunden(g, lauf.jetzt);
  if (!gemessen) return;
  Gedaechtnis::Uhrvergleich vergleich{g.zuletzt, *gemessen, std::chrono::steady_clock::now()};
  const auto alt = lauf.gedaechtnis.uhren.find(g.id);
  if (alt != lauf.gedaechtnis.uhren.end() && alt->second.zuletzt == g.zuletzt) {
    const auto gealtert = std::chrono::duration_cast<std::chrono::seconds>(vergleich.gesehen - alt->second.gesehen);
    // Aged as much as the steady clock ran (give or take a minute): this clock was not set since.
    if (std::abs(alt->second.voraus - gealtert.count() - *gemessen) <= 60) vergleich = alt->second;
  }
  const int64_t voraus = vergleich.voraus;
  lauf.uhren[g.id] = std::move(vergleich);
  if (auto text = uhr_abweichung(g.name, voraus)) {
    lauf.meldungen.push_back(*text);
    lauf.voraus[g.id] = (voraus + 30) / 60;
  }
}

// Takes another folder's card into the run's cards (never this device's own card, wherever it
// lies); the name to show for the folder's device.
std::string karte_aufnehmen(Lauf& lauf, const fs::path& karte, const std::string& ordner_name) {
  // Named on every run while it stays (a stat each time), not read.
  if (auto grund = karte_pruefen(karte); grund && ordner_name != lauf.ich) {
    lauf.meldungen.push_back("Abgleich mit " + kh_core::text::gueltiges_utf8(ordner_name) + ": " + *grund);
    return ordner_name;
  }
  auto k = karte_lesen(karte);
  if (!k || k->geraet.id == lauf.ich) return ordner_name;
  k->geraet.ich = false;
  uhren_vergleichen(lauf, *k);
  std::string name = k->geraet.name;
  lauf.karten.push_back(std::move(k->geraet));
  return name;
}

// Remembers a foreign stand.json as read, with the message shown while it stays the same.
void merken(Lauf& lauf, const fs::path& datei, const Dateistempel& kennung, const std::string& vorsatz,
            std::optional<std::string> meldung) {
  if (meldung) {
    spdlog::warn("Abgleich: {}{}", vorsatz, *meldung);
    lauf.meldungen.push_back(vorsatz + *meldung);
  }
  lauf.gedaechtnis.gelesen[datei] = {kennung, std::move(meldung)};
}

std::string lesefehler_text(const LeseFehler& f) {
  const bool zu_gross = f.art == LeseFehler::Art::Zu_gross;
  return "stand.json " + std::string(zu_gross ? "ist " : "") + f.text + (zu_gross ? " – übersprungen." : ".");
}

// The message for rows the merge refused; none when it took every row.
std::optional<std::string> ablehnung(const Einlesung& e) {
  if (e.abgelehnt == 0) return std::nullopt;
  return std::to_string(e.abgelehnt) + (e.abgelehnt == 1 ? " Zeile" : " Zeilen") +
         " mit ungültigen Werten nicht übernommen, zuerst " + *e.erste_ablehnung +
         (e.erste_ablehnung->ends_with('.') ? "" : ".");  // a store message ends with its own
}

// The message for entries the merge moved to the top level; none when it moved none.
std::optional<std::string> umhaengung(const Einlesung& e) {
  if (e.umgehaengt == 0) return std::nullopt;
  if (e.umgehaengt == 1) return "1 Eintrag auf die oberste Ebene verschoben: " + *e.erste_umhaengung + ".";
  return std::to_string(e.umgehaengt) + " Einträge auf die oberste Ebene verschoben, zuerst " + *e.erste_umhaengung + ".";
}

// How long an entry moved to the top level by a merge stays named, and how many such notices.
constexpr std::chrono::hours UMHAENGUNG_ZEIGEN{24};
constexpr std::size_t UMHAENGUNGEN_HOECHSTENS = 10;

// How long one part of a merge may hold the connection: requests wait at most about this long.
constexpr std::chrono::milliseconds TEIL_DAUER{100};

// Whether a merge failed for a reason of this database or device (busy, full, I/O, memory)
// rather than of the snapshot: then the file is tried again next run.
bool voruebergehend(const db::Fehler& f) {
  if (f.art != db::Fehler::Art::Sqlite) return false;
  switch (f.code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PROTOCOL: return true;
    default: return false;
  }
}

// Keeps the notice of entries a merge moved to the top level for a day.
void umhaengung_merken(Lauf& lauf, const std::string& vorsatz, const Einlesung& e) {
  auto u = umhaengung(e);
  if (!u) return;
  auto& alle = lauf.gedaechtnis.umhaengungen;
  alle.push_back({vorsatz + *u, lauf.jetzt});
  if (alle.size() > UMHAENGUNGEN_HOECHSTENS) alle.erase(alle.begin());
}

// A merge of another device cut off before its judging that will not be merged again this run
// (its snapshot gone, unreadable, or failing for good): its tree is judged now, with no word of
// that device, so that it does not stay unjudged (nor this device's snapshot without its claim)
// until that device writes again.
void abschliessen(Lauf& lauf, const std::string& geraet, const std::string& vorsatz) {
  lauf.eingelesen.insert(geraet);
  FremderStand leer;
  leer.geraet = geraet;
  auto ergebnis = einlesen_in_teilen(lauf.mit, leer, TEIL_DAUER);
  if (!ergebnis) {
    lauf.meldungen.push_back(vorsatz + "abgebrochenes Einlesen nicht abgeschlossen: " + ergebnis.fehler().kette());
    return;
  }
  lauf.summe += ergebnis->zahl;
  umhaengung_merken(lauf, vorsatz, ergebnis.wert());
}

// Merges a parsed foreign snapshot in parts (sync/einlesen.h). A merge that fails because of the
// snapshot is remembered with its message like an unreadable file, so the same file is not
// merged again every run; a failure of the database itself is tried again next run.
void stand_einlesen(Lauf& lauf, const fs::path& datei, const Dateistempel& kennung,
                    const std::string& vorsatz, const FremderStand& stand) {
  std::optional<db::DbErgebnis<Einlesung>> ergebnis;
  try {
    ergebnis.emplace(einlesen_in_teilen(lauf.mit, stand, TEIL_DAUER));
  } catch (const std::bad_alloc&) {
    return merken(lauf, datei, kennung, vorsatz, "zu wenig Speicher zum Einlesen.");
  }
  if (!*ergebnis) {
    const db::Fehler& f = ergebnis->fehler();
    if (!voruebergehend(f)) {
      merken(lauf, datei, kennung, vorsatz, "nicht eingelesen: " + f.kette() + ".");
      return abschliessen(lauf, stand.geraet, vorsatz);
    }
    lauf.eingelesen.insert(stand.geraet);
    const std::string text = vorsatz + f.kette();
    spdlog::warn("Abgleich: {}", text);
    lauf.meldungen.push_back(text);
    return;
  }
  lauf.eingelesen.insert(stand.geraet);
  lauf.summe += ergebnis->wert().zahl;
  umhaengung_merken(lauf, vorsatz, ergebnis->wert());
  merken(lauf, datei, kennung, vorsatz, ablehnung(ergebnis->wert()));
}

// The merges cut off before this run (found with the device's head) whose device's snapshot
// this run did not merge.
void unfertige_abschliessen(Lauf& lauf, const std::vector<std::string>& unfertig) {
  for (const std::string& geraet : unfertig) {
    if (lauf.eingelesen.contains(geraet)) continue;
    std::string name = geraet;
    for (const Geraet& g : lauf.karten)
      if (g.id == geraet) name = g.name;
    abschliessen(lauf, geraet, "Abgleich mit " + kh_core::text::gueltiges_utf8(name) + ": ");
  }
}

// The entries moved to the top level within the last day, for "mitteilungen" (information, not
// an error: the sync state stays as it is); older ones are dropped.
void umhaengungen_nennen(Lauf& lauf) {
  auto& alle = lauf.gedaechtnis.umhaengungen;
  std::erase_if(alle, [&](const Gedaechtnis::Umhaengung& u) { return lauf.jetzt - u.seit > UMHAENGUNG_ZEIGEN; });
  for (const auto& u : alle) lauf.mitteilungen.push_back(u.text);
}

// Reads and merges another device's stand.json unless it is the same file as last time (whose
// message, if any, is shown again).
void fremden_stand(Lauf& lauf, const fs::path& datei, const std::string& vorsatz) {
  auto& gelesen = lauf.gedaechtnis.gelesen;
  bool regulaer = false, fremd = false;
  auto k = kennung_ohne_oeffnen(datei, regulaer, fremd);
  // Named on every run while it stays (not remembered: a change of owner alone is no new file).
  if (!k || fremd) {
    gelesen.erase(datei);
    if (k) lauf.meldungen.push_back(vorsatz + "stand.json gehört einem anderen Benutzer – nicht übernommen.");
    return;
  }
  if (auto alt = gelesen.find(datei); alt != gelesen.end() && alt->second.kennung == *k) {
    if (alt->second.meldung) lauf.meldungen.push_back(vorsatz + *alt->second.meldung);
    return;
  }
  if (!regulaer) return merken(lauf, datei, *k, vorsatz, "stand.json ist keine gewöhnliche Datei.");
  auto stand = parsen(datei);
  if (!stand) {
    if (stand.fehler().art == LeseFehler::Art::Fehlt) return;
    return merken(lauf, datei, *k, vorsatz, lesefehler_text(stand.fehler()));
  }
  if (stand->schema > SCHEMA_VERSION) lauf.status.hinweis = TEXT_NEUERE_VERSION;
  stand_einlesen(lauf, datei, *k, vorsatz, stand.wert());
}

// One device's sub-folder: its card goes into the run's cards, and another device's snapshot
// is merged.
void geraete_ordner(Lauf& lauf, const fs::path& ordner, const std::string& ordner_name) {
  const fs::path karte = ordner / "geraet.json";
  const fs::path stand_datei = ordner / "stand.json";
  const bool eigener = ordner_name == lauf.ich;
  if (lauf.ort.herunterladen) {
    lauf.ort.herunterladen(karte);
    if (!eigener) lauf.ort.herunterladen(stand_datei);
  }
  const std::string geraet_name = karte_aufnehmen(lauf, karte, ordner_name);
  if (eigener) return;
  fremden_stand(lauf, stand_datei, "Abgleich mit " + kh_core::text::gueltiges_utf8(geraet_name) + ": ");
}

// Every device's sub-folder of the shared folder (UTF-8 names not starting with a dot). A folder
// another account could have filled (of that account, or writable by others) is named and not
// read: nothing in it is merged.
kh_core::Ergebnis<void, LaufFehler> geraete_ordner_alle(Lauf& lauf, const fs::path& wurzel) {
  std::error_code ec;
  for (fs::directory_iterator liste(wurzel, ec); !ec && liste != fs::directory_iterator(); liste.increment(ec)) {
    const fs::path eintrag = liste->path();
    const std::string name = eintrag.filename().string();
    struct stat st {};
    if (!kh_core::text::ist_gueltiges_utf8(name) || name.starts_with('.') || ::stat(eintrag.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode))
      continue;
    if (name != lauf.ich)
      if (auto grund = kh_core::besitz::ordner_unsicher(st, "„" + name + "“")) {
        lauf.meldungen.push_back("Abgleich mit " + name + ": " + *grund + " – nicht übernommen.");
        lauf.gedaechtnis.gelesen.erase(eintrag / "stand.json");
        continue;
      }
    geraete_ordner(lauf, eintrag, name);
  }
  if (ec) return fehler("Ordner " + anzeige(wurzel) + " lesen: " + ec.message());
  return kh_core::Ok{};
}

// A card dated ahead of this clock (set back since it was written) is written anew at once.
bool karte_behalten(const fs::path& pfad, const std::string& name, const Lauf& lauf, bool stand_unveraendert,
                    const Gedaechtnis& gedaechtnis) {
  if (!stand_unveraendert || !gedaechtnis.geraet_geschrieben) return false;
  auto alt = karte_lesen(pfad);
  if (!alt || alt->geraet.name != name || alt->voraus != lauf.voraus) return false;
  if (voraus_sekunden(alt->geraet, lauf.jetzt).value_or(1) > 0) return false;
  const auto vergangen = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::now() - *gedaechtnis.geraet_geschrieben);
  return vergangen <= KARTE_ERNEUERN;
}

// The stamp of the file at `pfad` itself (a link is not followed); none when nothing is there.
std::optional<Dateistempel> stempel(const fs::path& pfad) {
  struct stat st {};
  if (::lstat(pfad.c_str(), &st) != 0) return std::nullopt;
  return stempel_von(st);
}

// Before the first write after a start: the bytes of the own stand.json as it was left.
void letzten_stand_finden(Gedaechtnis& gedaechtnis, const fs::path& datei) {
  if (gedaechtnis.letzter_stand) return;
  const auto vorher = stempel(datei);
  auto alt = ablage::lesen(datei, FREMDSTAND_GRENZE, ablage::Verknuepfung::nicht_folgen);
  if (alt && kh_core::text::ist_gueltiges_utf8(alt->bytes)) {
    gedaechtnis.letzter_stand = std::move(alt->bytes);
    gedaechtnis.eigene_datei = vorher;
  }
}

// The file of the connection's database; empty for one held in memory.
std::string datenbank_datei(db::Verbindung& v) {
  const char* datei = sqlite3_db_filename(v.roh(), "main");
  return datei ? datei : "";
}

// This device's snapshot, built on a connection of its own in one read transaction, so that
// requests on the shared connection need not wait while a large database is read. None when
// that connection cannot be had or fails: then the caller builds it on the shared one.
std::optional<std::string> stand_nebenher(const std::string& datei) {
  if (datei.empty()) return std::nullopt;
  auto leser = db::Verbindung::roh_oeffnen(datei, false);
  if (!leser || !leser->ausfuehren("PRAGMA busy_timeout = 10000")) return std::nullopt;
  auto bytes = stand_bytes(leser.wert());
  if (!bytes) return std::nullopt;
  return std::move(bytes).wert();
}

// Builds and (when its bytes changed or the file is not the one last written) writes this
// device's snapshot; true when it was left as it was. The connection is held only to see
// whether the database changed since the last build (and to build it when it cannot be built
// beside).
kh_core::Ergebnis<bool, LaufFehler> eigenen_stand_schreiben(const MitVerbindung& mit, const EigenerOrdner& eigen,
                                                           Gedaechtnis& gedaechtnis) {
  const fs::path stand_datei = eigen.pfad() / "stand.json";
  // Still the file last written or found here: a removed file, or one put back or replaced by
  // anyone else, is written again even when the database did not change.
  const auto vorhanden = [&] {
    auto jetzt = stempel(stand_datei);
    return jetzt && gedaechtnis.eigene_datei == jetzt;
  };
  struct Blick {
    std::optional<db::Datenstand> stand;
    std::string fehler;
    std::string datei;
  };
  const Blick blick = gehalten(mit, [&](db::Verbindung& v) {
    auto d = v.datenstand();
    return d ? Blick{d.wert(), {}, datenbank_datei(v)} : Blick{std::nullopt, d.fehler().kette(), {}};
  });
  if (!blick.stand) return fehler("Eigenen Stand lesen: " + blick.fehler);
  if (gedaechtnis.letzter_stand && gedaechtnis.stand_fuer == *blick.stand && vorhanden()) return true;
  auto stand = stand_nebenher(blick.datei);
  if (!stand) {
    auto gebaut = gehalten(mit, [&](db::Verbindung& v) { return stand_bytes(v); });
    if (!gebaut) return fehler("Eigenen Stand lesen: " + gebaut.fehler().kette());
    stand = std::move(gebaut).wert();
  }
  letzten_stand_finden(gedaechtnis, stand_datei);
  const bool unveraendert = gedaechtnis.letzter_stand == *stand && vorhanden();
  if (!unveraendert) {
    auto w = eigen.schreiben("stand.json", *stand);
    if (!w) return fehler("Eigenen Stand schreiben: " + w.fehler());
    gedaechtnis.letzter_stand = std::move(*stand);
    gedaechtnis.eigene_datei = stempel(stand_datei);
  }
  // The state seen before the build: a change made meanwhile only causes another build.
  gedaechtnis.stand_fuer = *blick.stand;
  return unveraendert;
}

// `pfad` and every folder above it that exists must be one only this account (or root) can fill.
kh_core::Ergebnis<void, LaufFehler> kette_pruefen(const fs::path& pfad) {
  for (fs::path p = pfad;; p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (auto grund = kh_core::besitz::ordner_unsicher(st, anzeige(p)))
        return fehler(*grund + " – dort wird nicht abgeglichen.");
    } else if (errno != ENOENT) {
      return fehler("Ordner " + anzeige(p) + " prüfen: " + std::strerror(errno));
    }
    if (p == p.parent_path()) break;
  }
  return kh_core::Ok{};
}

// The shared folder and every folder above it must be one only this account (or root) can fill:
// else another account could put snapshots there, or move this device's folder away and take its
// place. That holds for the path as given (a link there could be swapped) and for the one its
// links lead to (the folder that holds the files). Missing folders are made owner-only afterwards.
kh_core::Ergebnis<void, LaufFehler> wurzel_pruefen(const fs::path& wurzel) {
  std::error_code ec;
  const fs::path absolut = fs::absolute(wurzel, ec);
  if (ec) return fehler("Ordner " + anzeige(wurzel) + " prüfen: " + ec.message());
  KH_TRY(kette_pruefen(absolut));
  const fs::path ziel = fs::weakly_canonical(absolut, ec);
  if (ec) return fehler("Ordner " + anzeige(wurzel) + " prüfen: " + ec.message());
  if (ziel != absolut) KH_TRY(kette_pruefen(ziel));
  return kh_core::Ok{};
}

struct Kopf {
  std::string ich;
  std::string name;
  std::vector<std::string> unfertig;  // devices whose merge was cut off (sync/unfertig.h)
};

// This device's id and name: the stored name, else the location's default.
kh_core::Ergebnis<Kopf, LaufFehler> kopf_lesen(db::Verbindung& v, const Ort& ort) {
  auto id = geraet_id(v);
  if (!id) return fehler("Geräte-Kennung lesen: " + id.fehler().kette());
  auto gespeichert = meta(v, "name");
  if (!gespeichert) return fehler("Gerätename lesen: " + gespeichert.fehler().kette());
  const bool eigener = gespeichert.wert() && !kh_core::text::ist_leer(*gespeichert.wert());
  auto unfertig = unfertig::geraete(v);
  if (!unfertig) return fehler("Abgebrochenes Einlesen suchen: " + unfertig.fehler().kette());
  return Kopf{id.wert(), eigener ? *gespeichert.wert() : ort.standard_name, std::move(unfertig).wert()};
}

// Writes this device's card unless the one there may stay (same name and clocks found ahead, not
// dated ahead of this clock, snapshot unchanged, written at most KARTE_ERNEUERN ago); the card as
// it is now.
kh_core::Ergebnis<Geraet, LaufFehler> eigene_karte(const EigenerOrdner& eigen, const Kopf& kopf, const Ort& ort,
                                                   const Lauf& lauf, bool stand_unveraendert,
                                                   Gedaechtnis& gedaechtnis, const std::string& zeit) {
  Geraet eigene{kopf.ich, kopf.name, ort.art, ort.version, zeit, true};
  if (karte_behalten(eigen.pfad() / "geraet.json", kopf.name, lauf, stand_unveraendert, gedaechtnis))
    return eigene;
  auto w = karte_schreiben(eigen, eigene, lauf.voraus);
  if (!w) return fehler("Gerätekarte schreiben: " + w.fehler());
  gedaechtnis.geraet_geschrieben = std::chrono::steady_clock::now();
  return eigene;
}

// This device first, then the others by name (case ignored, stable).
std::vector<Geraet> geraete_ordnen(Geraet eigene, std::vector<Geraet> karten) {
  std::vector<std::pair<std::string, Geraet>> sortiert;
  for (auto& k : karten) sortiert.emplace_back(kh_core::text::klein(k.name), std::move(k));
  std::stable_sort(sortiert.begin(), sortiert.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Geraet> geraete;
  geraete.push_back(std::move(eigene));
  for (auto& [schluessel, k] : sortiert) geraete.push_back(std::move(k));
  return geraete;
}

// The status after a finished run.
void status_fuellen(Zustand& status, Lauf& lauf, Geraet eigene, const std::string& zeit) {
  status.geraete = geraete_ordnen(std::move(eigene), std::move(lauf.karten));
  status.aktiv = true;
  status.letzter = zeit;
  if (lauf.meldungen.empty()) {
    status.fehler.reset();
  } else {
    std::string text;
    for (const auto& f : lauf.meldungen) text += (text.empty() ? "" : "; ") + f;
    status.fehler = std::move(text);
  }
  status.mitteilungen = std::move(lauf.mitteilungen);
  if (lauf.summe != 0) ++status.eingelesen;
}

}  // namespace

kh_core::Ergebnis<uint64_t, LaufFehler> durchlauf(const MitVerbindung& mit,
                                                  std::variant<fs::path, std::string> ordner, const Ort& ort,
                                                  Gedaechtnis& gedaechtnis, Zustand& status) {
  auto kopf = gehalten(mit, [&](db::Verbindung& v) { return kopf_lesen(v, ort); });
  KH_TRY(kopf);
  status.geraet = kopf->ich;
  status.name = kopf->name;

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
  KH_TRY(wurzel_pruefen(wurzel));
  auto eigen = EigenerOrdner::oeffnen(wurzel, kopf->ich);
  if (!eigen) return fehler(eigen.fehler());
  eigen->reste_entfernen();

  Lauf lauf{mit, ort, gedaechtnis, status, kopf->ich, {}, {}, {}, 0, uhr(ort), {}, {}, {}};
  KH_TRY(geraete_ordner_alle(lauf, wurzel));
  unfertige_abschliessen(lauf, kopf->unfertig);
  umhaengungen_nennen(lauf);
  gedaechtnis.uhren = std::move(lauf.uhren);
  auto unveraendert = eigenen_stand_schreiben(mit, eigen.wert(), gedaechtnis);
  KH_TRY(unveraendert);
  const std::string zeit = store::rfc3339(uhr(ort));
  auto eigene = eigene_karte(eigen.wert(), kopf.wert(), ort, lauf, unveraendert.wert(), gedaechtnis, zeit);
  KH_TRY(eigene);
  status_fuellen(status, lauf, std::move(eigene).wert(), zeit);
  return lauf.summe;
}

kh_core::Ergebnis<uint64_t, LaufFehler> durchlauf_in(db::Verbindung& v, std::variant<fs::path, std::string> ordner,
                                                     const Ort& ort, Gedaechtnis& gedaechtnis, Zustand& status) {
  const MitVerbindung mit = [&](const std::function<void(db::Verbindung&)>& arbeit) { arbeit(v); };
  return durchlauf(mit, std::move(ordner), ort, gedaechtnis, status);
}

}  // namespace kh_server::sync
