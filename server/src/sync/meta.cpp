#include "sync/meta.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "db/transaktion.h"
#include "gemeinsam/json.h"
#include "store/lesen.h"

namespace kh_server::sync {

namespace {

// The stored text of a setting as JSON: its value with sorted keys, or the text itself as a
// string when it is not JSON.
void wert_anhaengen(const std::string& text, std::string& ziel) {
  auto w = kh_core::json::parsen(text);
  if (!w) {
    kh_core::json::zeichenkette_anhaengen(ziel, text);
    return;
  }
  kh_core::json::sortieren(w.wert());
  ziel += kh_core::json::schreiben(w.wert());
}

// Number and size (names and values, in bytes) of the stored settings.
struct Umfang {
  int64_t anzahl = 0;
  int64_t bytes = 0;
};

db::DbErgebnis<Umfang> umfang(db::Verbindung& v) {
  static constexpr std::string_view SPALTEN[] = {"anzahl", "bytes"};
  auto a = v.anweisung(
      "SELECT count(*) AS anzahl, coalesce(sum(length(CAST(schluessel AS BLOB)) - 3 + "
      "length(CAST(wert AS BLOB))), 0) AS bytes FROM sync_meta WHERE schluessel LIKE 'ui:%'");
  KH_TRY(a);
  Umfang u;
  KH_TRY(a->fuer_jede_zeile(SPALTEN, [&](const db::Anweisung& z) -> db::DbErgebnis<void> {
    auto anzahl = z.spalte<int64_t>(0);
    KH_TRY(anzahl);
    auto bytes = z.spalte<int64_t>(1);
    KH_TRY(bytes);
    u = {anzahl.wert(), bytes.wert()};
    return kh_core::Ok{};
  }));
  return u;
}

std::optional<store::Fehler> grenzen_pruefen(const Umfang& vorher, const Umfang& nachher) {
  if (nachher.anzahl > static_cast<int64_t>(EINSTELLUNGEN_HOECHSTENS) && nachher.anzahl > vorher.anzahl)
    return store::Fehler::ungueltig("Zu viele Geräte-Einstellungen: höchstens " +
                                    std::to_string(EINSTELLUNGEN_HOECHSTENS) + " sind möglich.");
  if (nachher.bytes > static_cast<int64_t>(EINSTELLUNGEN_BYTES_HOECHSTENS) && nachher.bytes > vorher.bytes)
    return store::Fehler::ungueltig("Die Geräte-Einstellungen sind zu groß: zusammen höchstens 1 MiB.");
  return std::nullopt;
}

}  // namespace

store::Ergebnis<EinstellungsZeilen> einstellungen_zeilen(db::Verbindung& v) {
  static constexpr std::string_view SPALTEN[] = {"id", "name", "wert"};
  auto a = v.anweisung(
      "SELECT rowid AS id, substr(schluessel, 4) AS name, wert FROM sync_meta "
      "WHERE schluessel LIKE 'ui:%'");
  KH_TRY(a);
  EinstellungsZeilen zeilen;
  KH_TRY(a->fuer_jede_zeile(SPALTEN, [&](const db::Anweisung& z) -> db::DbErgebnis<void> {
    auto name = z.spalte<std::string>(1);
    auto wert = z.spalte<std::string>(2);
    if (name && wert) {
      zeilen.emplace_back(std::move(name).wert(), std::move(wert).wert());
      return kh_core::Ok{};
    }
    // A setting another program stored as no text (a BLOB, NULL) is absent, not an error of
    // every read, and reported once.
    db::Fehler f = name ? std::move(wert).fehler() : std::move(name).fehler();
    if (f.art == db::Fehler::Art::Sqlite) return kh_core::fehlschlag(std::move(f));
    auto id = z.spalte<int64_t>(0);
    KH_TRY(id);
    store::unlesbar_melden("Geräte-Einstellung", id.wert(), f);
    return kh_core::Ok{};
  }));
  return zeilen;
}

std::string einstellungen_text(EinstellungsZeilen zeilen) {
  // Stable: of a name given by two rows ("ui:a" and "UI:a" both match), the later one stays last.
  std::stable_sort(zeilen.begin(), zeilen.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::string aus = "{";
  for (std::size_t i = 0; i < zeilen.size(); ++i) {
    if (i + 1 < zeilen.size() && zeilen[i].first == zeilen[i + 1].first) continue;
    if (aus.size() > 1) aus += ',';
    kh_core::json::zeichenkette_anhaengen(aus, zeilen[i].first);
    aus += ':';
    wert_anhaengen(zeilen[i].second, aus);
  }
  aus += '}';
  return aus;
}

store::Ergebnis<kh_core::json::Wert> einstellungen_setzen(db::Verbindung& v,
                                                          const kh_core::json::Wert& obj) {
  if (obj.size() > EINSTELLUNGEN_HOECHSTENS)
    return store::ungueltig("Zu viele Geräte-Einstellungen auf einmal: höchstens " +
                            std::to_string(EINSTELLUNGEN_HOECHSTENS) + ".");
  auto t = db::Transaktion::beginnen(v);
  KH_TRY(t);
  auto vorher = umfang(v);
  KH_TRY(vorher);
  for (const auto& [name, wert] : obj.items()) {
    // A row of the same setting under another spelling of the prefix goes first: one row each.
    auto r = store::einstellung_loeschen(v, name);
    if (r && !wert.is_null()) r = meta_setzen(v, "ui:" + name, kh_core::json::schreiben(wert));
    KH_TRY(r);
  }
  auto nachher = umfang(v);
  KH_TRY(nachher);
  if (auto f = grenzen_pruefen(vorher.wert(), nachher.wert())) return kh_core::fehlschlag(std::move(*f));
  KH_TRY(t->festschreiben());
  return obj;
}

}  // namespace kh_server::sync
