#include "agent/bearbeiten.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "agent/argumente.h"
#include "agent/aufrufen.h"
#include "agent/werkzeuge.h"

namespace kh_server::agent {

namespace {

using json = nlohmann::json;

constexpr const char* STANDARD_VERSION = "2025-06-18";

constexpr const char* ANLEITUNG =
    "Merivo manages recurring maintenance and to-dos (house, garden, cars, health \u2026). Dates "
    "are ISO (YYYY-MM-DD). Categories and people are referred to by name. Recurring tasks "
    "(repeat) stay open when completed and get their next due date automatically. Tasks you "
    "create are marked with source 'Agent'. Ask the user before completing tasks on their behalf "
    "unless they told you to. Nothing can be deleted through this interface.";

bool nicht_leeres_objekt(const json& w) { return w.is_object() && !w.empty(); }

json initialisieren(const json& params, std::string_view version) {
  std::string protokoll = STANDARD_VERSION;
  if (nicht_leeres_objekt(params)) {
    const json* v = glied(params, "protocolVersion");
    if (v && v->is_string()) {
      const std::string& t = v->get_ref<const std::string&>();
      if (t == "2025-06-18" || t == "2025-03-26" || t == "2024-11-05") protokoll = t;
    }
  }
  return json{
      {"capabilities", json{{"tools", json{{"listChanged", false}}}}},
      {"instructions", ANLEITUNG},
      {"protocolVersion", protokoll},
      {"serverInfo", json{{"name", "merivo"}, {"title", "Merivo"}, {"version", version}}},
  };
}

json werkzeug_aufrufen(db::Verbindung& v, const json& params, kh_core::Datum heute) {
  std::string name;
  json argumente = json::object();
  if (nicht_leeres_objekt(params)) {
    if (const json* n = glied(params, "name"); n && n->is_string()) name = n->get<std::string>();
    if (const json* a = glied(params, "arguments")) argumente = *a;
  }
  Ausgang aus = aufrufen(v, name, argumente, heute);
  if (!aus)
    return json{{"content", json::array({json{{"text", aus.fehler()}, {"type", "text"}}})},
                {"isError", true}};
  return json{{"content", json::array({json{{"text", schoen(aus.wert())}, {"type", "text"}}})},
              {"isError", false},
              {"structuredContent", std::move(aus).wert()}};
}

}  // namespace

std::optional<json> bearbeiten(db::Verbindung& verbindung, const json& nachricht,
                               kh_core::Datum heute, std::string_view version) {
  if (!nachricht.is_object()) return std::nullopt;
  const json* id = glied(nachricht, "id");
  const json* m = glied(nachricht, "method");
  const std::string methode = m && m->is_string() ? m->get<std::string>() : std::string();
  if (!id) return std::nullopt;
  const json* p = glied(nachricht, "params");
  const json params = p ? *p : json(nullptr);

  json antwort{{"id", *id}, {"jsonrpc", "2.0"}};
  if (methode == "ping") {
    antwort["result"] = json::object();
  } else if (methode == "initialize") {
    antwort["result"] = initialisieren(params, version);
  } else if (methode == "tools/list") {
    antwort["result"] = json{{"tools", werkzeuge()}};
  } else if (methode == "tools/call") {
    antwort["result"] = werkzeug_aufrufen(verbindung, params, heute);
  } else {
    antwort["error"] = json{{"code", -32601}, {"message", "Unbekannte Methode: " + methode}};
  }
  return antwort;
}

namespace {

// Every member name that the dispatcher and the tools look up (message, params, arguments). A very
// large message is kept as its text (kh_core::json::parsen_koerper); of its objects only these
// members are built: no other member is ever read, and building them all could take many times
// the message's size.
constexpr std::string_view GELESENE_GLIEDER[] = {
    "arguments", "category", "date", "description", "due",    "every",  "from",
    "id",        "jsonrpc",  "limit", "link",       "method", "name",   "next_step",
    "note",      "params",   "parent_id", "person", "priority", "protocolVersion", "repeat",
    "search",    "status_note", "title", "unit",    "until",  "value",  "view"};

bool gelesen(std::string_view name) {
  return std::find(std::begin(GELESENE_GLIEDER), std::end(GELESENE_GLIEDER), name) !=
         std::end(GELESENE_GLIEDER);
}

}  // namespace

json als_nachricht(const kh_core::json::Wert& wert) {
  namespace kj = kh_core::json;
  if (kj::ist_roh(wert)) {
    json aus = kj::ist_objekt(wert) ? json::object() : json::array();
    kj::mitglieder(wert, [&](const std::string& name, const kj::Wert& glied) {
      if (gelesen(name)) aus[name] = als_nachricht(glied);
      return true;
    });
    kj::elemente(wert, [&](const kj::Wert& e) {
      aus.push_back(als_nachricht(e));
      return true;
    });
    return aus;
  }
  switch (wert.type()) {
    case kh_core::json::Wert::value_t::object: {
      json o = json::object();
      for (const auto& [name, glied] : wert.items()) o[name] = als_nachricht(glied);
      return o;
    }
    case kh_core::json::Wert::value_t::array: {
      json a = json::array();
      for (const auto& e : wert) a.push_back(als_nachricht(e));
      return a;
    }
    case kh_core::json::Wert::value_t::string: return wert.get<std::string>();
    case kh_core::json::Wert::value_t::boolean: return wert.get<bool>();
    case kh_core::json::Wert::value_t::number_integer: return wert.get<int64_t>();
    case kh_core::json::Wert::value_t::number_unsigned: return wert.get<uint64_t>();
    case kh_core::json::Wert::value_t::number_float: return wert.get<double>();
    default: return nullptr;
  }
}

std::string schoen(const json& wert) { return wert.dump(2, ' ', false, json::error_handler_t::replace); }

std::string kompakt(const json& wert) { return wert.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace kh_server::agent
