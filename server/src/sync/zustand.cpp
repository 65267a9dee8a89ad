/*
 * Builds the fixed test-mode sync location, writes device cards and the sync status as JSON, and
 * reads device cards back. The card reader accepts an object only when all five text members are
 * present as strings. It never looks at `ich`, so a card read from a file always has it false, as
 * the header requires.
 */
#include "sync/zustand.h"

#include <utility>

#include "kh_server_version.h"

namespace kh_server::sync {

namespace {

// An absent text becomes JSON null instead of a left-out key, so every status key is always
// present.
kh_core::json::Wert oder_null(const std::optional<std::string>& text) {
  return text ? kh_core::json::Wert(*text) : kh_core::json::Wert(nullptr);
}

}  // namespace

Ort Ort::fest(std::filesystem::path ordner, std::string name, std::string art) {
  Ort ort;
  ort.standard_name = std::move(name);
  ort.art = std::move(art);
  ort.version = SERVER_VERSION;
  // The lambda owns the moved path and answers it unchanged on every call, with no lock or file
  // access.
  ort.ordner_finden = [ordner = std::move(ordner)]() {
    return std::variant<std::filesystem::path, std::string>(ordner);
  };
  return ort;
}

kh_core::json::Wert als_json(const Geraet& g) {
  kh_core::json::Wert w = kh_core::json::Wert::object();
  w["id"] = g.id;
  w["name"] = g.name;
  w["art"] = g.art;
  w["version"] = g.version;
  w["zuletzt"] = g.zuletzt;
  w["ich"] = g.ich;
  return w;
}

std::optional<Geraet> geraet_aus_json(const kh_core::json::Wert& w) {
  if (!w.is_object()) return std::nullopt;
  Geraet g;
  // Each pair ties a key to the member it fills. The first key that is missing or not a string
  // ends the read with none. `ich` is not in the list, so it keeps its default false.
  for (auto [name, ziel] : {std::pair{"id", &g.id}, std::pair{"name", &g.name},
                            std::pair{"art", &g.art}, std::pair{"version", &g.version},
                            std::pair{"zuletzt", &g.zuletzt}}) {
    auto it = w.find(name);
    if (it == w.end() || !it->is_string()) return std::nullopt;
    *ziel = it->get<std::string>();
  }
  return g;
}

kh_core::json::Wert als_json(const Zustand& z) {
  kh_core::json::Wert w = kh_core::json::Wert::object();
  w["ein"] = z.ein;
  w["aktiv"] = z.aktiv;
  w["ordner"] = oder_null(z.ordner);
  w["hinweis"] = oder_null(z.hinweis);
  w["geraet"] = z.geraet;
  w["name"] = z.name;
  w["letzter"] = oder_null(z.letzter);
  w["fehler"] = oder_null(z.fehler);
  w["eingelesen"] = z.eingelesen;
  kh_core::json::Wert liste = kh_core::json::Wert::array();
  for (const auto& g : z.geraete) liste.push_back(als_json(g));
  w["geraete"] = std::move(liste);
  w["mitteilungen"] = z.mitteilungen;
  return w;
}

}  // namespace kh_server::sync
