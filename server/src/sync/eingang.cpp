/*
 * Turns the JSON files of the inbox folder into new entries. `einlesen` lists and reads the files
 * through `ablage` and hands each one to `eines`. `eines` parses it with `geteilt_lesen`, derives
 * the title, description and link with `uebernahme`, and creates the entry through
 * `store::eintrag_anlegen`. Its `Ausgang` decides the file's fate: created and discarded items are
 * removed, refused ones stay for the next pass.
 */
#include "sync/eingang.h"

#include <spdlog/spdlog.h>

#include "gemeinsam/json.h"
#include "gemeinsam/text.h"
#include "store/eintrag_schreiben.h"
#include "sync/ablage.h"

namespace kh_server::eingang {

namespace fs = std::filesystem;
namespace json = kh_core::json;
namespace text = kh_core::text;

std::optional<Geteilt> geteilt_lesen(std::string_view inhalt) {
  auto w = json::parsen(inhalt);
  if (!w || !w.wert().is_object()) return std::nullopt;
  auto o = json::Objekt::oeffnen(w.wert(), "Geteilt", {"titel", "text", "link"});
  if (!o) return std::nullopt;
  auto titel = o->optional<std::string>("titel");
  auto text_ = o->optional<std::string>("text");
  auto link = o->optional<std::string>("link");
  // Each accessor yields a failure for a value of the wrong type, and any one failure drops the
  // whole item.
  if (!titel || !text_ || !link) return std::nullopt;
  return Geteilt{std::move(titel).wert(), std::move(text_).wert(), std::move(link).wert()};
}

std::optional<std::string> sauber(const std::optional<std::string>& t) {
  if (!t) return std::nullopt;
  // `trimmen` gives a view into `*t`, which is copied into the returned string.
  const auto rein = text::trimmen(*t);
  if (rein.empty()) return std::nullopt;
  return std::string(rein);
}

namespace {

// The first line that is not blank and not the link, trimmed and cut.
std::optional<std::string> titel_aus_text(std::string_view t,
                                          const std::optional<std::string>& link) {
  while (true) {
    const auto ende = t.find('\n');
    const auto zeile = text::trimmen(t.substr(0, ende));
    if (!zeile.empty() && !(link && zeile == *link))
      return std::string(text::zeichen_kuerzen(zeile, TITEL_AUS_TEXT));
    // The last line has no newline; `substr(0, npos)` took the rest of the text, so after it there
    // is nothing more to try.
    if (ende == std::string_view::npos) return std::nullopt;
    t.remove_prefix(ende + 1);
  }
}

std::string titel_aus_link(std::string_view link) {
  if (const auto schema = link.find("://"); schema != std::string_view::npos)
    link.remove_prefix(schema + 3);
  if (link.substr(0, 4) == "www.") link.remove_prefix(4);
  while (!link.empty() && link.back() == '/') link.remove_suffix(1);
  return std::string(text::zeichen_kuerzen(link, TITEL_AUS_LINK));
}

}  // namespace

std::optional<Uebernahme> uebernahme(const Geteilt& geteilt) {
  Uebernahme u;
  const auto titel = sauber(geteilt.titel);
  const auto text_ = sauber(geteilt.text);
  // The link is cleaned once and serves both the comparison in `titel_aus_text` and the new entry.
  u.link = sauber(geteilt.link);
  std::optional<std::string> gewaehlt = titel;
  if (!gewaehlt && text_) gewaehlt = titel_aus_text(*text_, u.link);
  if (!gewaehlt && u.link) gewaehlt = titel_aus_link(*u.link);
  if (!gewaehlt) return std::nullopt;
  u.titel = std::move(*gewaehlt);
  // The description is compared with the cleaned title and link. When there is no link, the
  // comparison with the empty optional is always unequal.
  if (text_ && *text_ != u.titel && *text_ != u.link) u.beschreibung = text_;
  return u;
}

namespace {

enum class Ausgang { Angelegt, Verworfen, Geblieben };

Ausgang eines(db::Verbindung& v, const fs::path& pfad, const ablage::Inhalt& inhalt,
              kh_core::Datum heute) {
  auto geteilt = geteilt_lesen(inhalt.bytes);
  auto u = geteilt ? uebernahme(*geteilt) : std::nullopt;
  if (!u) {
    spdlog::warn("Geteiltes {} unlesbar, verworfen", pfad.string());
    return Ausgang::Verworfen;
  }
  store::EintragEingabe e;
  e.titel = u->titel;
  e.beschreibung = u->beschreibung;
  e.link = json::Aenderung<std::string>(u->link);
  e.quelle = "Geteilt";
  auto r = store::eintrag_anlegen(v, e, heute);
  if (!r) {
    spdlog::warn("Geteiltes {} nicht übernommen: {}", pfad.string(), ablage::diagnose(r.fehler()));
    // `Geblieben` leaves the file in place, so the store is asked again on the next pass.
    return Ausgang::Geblieben;
  }
  return Ausgang::Angelegt;
}

}  // namespace

uint64_t einlesen(db::Verbindung& v, const fs::path& ordner, kh_core::Datum heute) {
  auto dateien = ablage::json_dateien(ordner);
  if (!dateien) return 0;
  uint64_t angelegt = 0;
  for (const auto& pfad : *dateien) {
    auto inhalt = ablage::lesen(pfad, GROESSTES_GETEILTES);
    // A file that cannot be read, or that `ablage` reports as already handled, is neither imported
    // nor removed.
    if (!inhalt || ablage::schon_behandelt(pfad, inhalt->kennung)) continue;
    const auto ausgang = eines(v, pfad, *inhalt, heute);
    if (ausgang == Ausgang::Geblieben) continue;
    if (ausgang == Ausgang::Angelegt) ++angelegt;
    // It is reached for both `Angelegt` and `Verworfen`, so an unreadable item is removed without
    // being counted.
    ablage::entfernen(pfad, inhalt->kennung);
  }
  return angelegt;
}

}  // namespace kh_server::eingang
