#include "agent/bearbeiten.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "agent/argumente.h"
#include "agent/aufrufen.h"
#include "agent/werkzeuge.h"

namespace kh_server::agent {

namespace {

using kh_core::json::Wert;

constexpr const char* STANDARD_VERSION = "2025-06-18";

constexpr const char* ANLEITUNG =
    "Merivo manages recurring maintenance and to-dos (house, garden, cars, health \u2026). Dates "
    "are ISO (YYYY-MM-DD). Categories and people are referred to by name. Recurring tasks "
    "(repeat) stay open when completed and get their next due date automatically. Tasks you "
    "create are marked with source 'Agent'. Ask the user before completing tasks on their behalf "
    "unless they told you to. Nothing can be deleted through this interface.";

bool nicht_leeres_objekt(const Wert& w) { return w.is_object() && !w.empty(); }

Wert initialisieren(const Wert& params, std::string_view version) {
  std::string protokoll = STANDARD_VERSION;
  if (nicht_leeres_objekt(params)) {
    const Wert* v = glied(params, "protocolVersion");
    if (v && v->is_string()) {
      const std::string& t = v->get_ref<const std::string&>();
      if (t == "2025-06-18" || t == "2025-03-26" || t == "2024-11-05") protokoll = t;
    }
  }
  return Wert{
      {"capabilities", Wert{{"tools", Wert{{"listChanged", false}}}}},
      {"instructions", ANLEITUNG},
      {"protocolVersion", protokoll},
      {"serverInfo", Wert{{"name", "merivo"}, {"title", "Merivo"}, {"version", version}}},
  };
}

Wert werkzeug_aufrufen(db::Verbindung& v, const Wert& params, kh_core::Datum heute) {
  static const Wert KEINE = Wert::object();
  std::string name;
  const Wert* argumente = &KEINE;
  if (nicht_leeres_objekt(params)) {
    if (const Wert* n = glied(params, "name"); n && n->is_string()) name = n->get<std::string>();
    if (const Wert* a = glied(params, "arguments")) argumente = a;
  }
  Ausgang aus = aufrufen(v, name, *argumente, heute);
  if (!aus)
    return Wert{{"content", Wert::array({Wert{{"text", aus.fehler()}, {"type", "text"}}})},
                {"isError", true}};
  // Sorted once here: the text is schoen(ergebnis) without copying the value, and the reply's
  // writer finds it in order.
  Wert ergebnis = std::move(aus).wert();
  kh_core::json::sortieren(ergebnis);
  std::string text = kh_core::json::schreiben(ergebnis, 2);
  return Wert{{"content", Wert::array({Wert{{"text", std::move(text)}, {"type", "text"}}})},
              {"isError", false},
              {"structuredContent", std::move(ergebnis)}};
}

}  // namespace

std::optional<Wert> bearbeiten(db::Verbindung& verbindung, const Wert& nachricht,
                               kh_core::Datum heute, std::string_view version) {
  if (!nachricht.is_object()) return std::nullopt;
  const Wert* id = glied(nachricht, "id");
  const Wert* m = glied(nachricht, "method");
  const std::string methode = m && m->is_string() ? m->get<std::string>() : std::string();
  if (!id) return std::nullopt;
  if (ist_zu_gross(*id))
    return Wert{{"error", Wert{{"code", -32600}, {"message", "Invalid Request: id too large"}}},
                {"id", nullptr},
                {"jsonrpc", "2.0"}};
  static const Wert KEINE;
  const Wert* p = glied(nachricht, "params");
  const Wert& params = p ? *p : KEINE;

  Wert antwort{{"id", *id}, {"jsonrpc", "2.0"}};
  if (methode == "ping") {
    antwort["result"] = Wert::object();
  } else if (methode == "initialize") {
    antwort["result"] = initialisieren(params, version);
  } else if (methode == "tools/list") {
    antwort["result"] = Wert{{"tools", werkzeuge()}};
  } else if (methode == "tools/call") {
    antwort["result"] = werkzeug_aufrufen(verbindung, params, heute);
  } else {
    antwort["error"] = Wert{{"code", -32601}, {"message", "Unbekannte Methode: " + methode}};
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

namespace {

// The message's tree with only the members that are read, built one at a time from a part kept
// as text; a key given twice keeps its last value. An "id" is taken whole, as the reply copies it.
// A container kept as text (one of very many small values) that is an "id" or a sequence stays as
// it is, unbuilt: no member read here takes such a sequence, and building it would cost many
// times the message's size (see ist_zu_gross).
Wert nachricht_bauen(const Wert& wert) {
  namespace kj = kh_core::json;
  if (kj::ist_objekt(wert)) {
    Wert aus = Wert::object();
    kj::mitglieder(wert, [&](const std::string& name, const Wert& glied) {
      if (gelesen(name)) aus[name] = name == "id" ? glied : nachricht_bauen(glied);
      return true;
    });
    return aus;
  }
  if (wert.is_array()) {
    Wert a = Wert::array();
    for (const auto& e : wert) a.push_back(nachricht_bauen(e));
    return a;
  }
  return wert;
}

}  // namespace

Wert als_nachricht(const Wert& wert) {
  Wert aus = nachricht_bauen(wert);
  kh_core::json::sortieren(aus);
  return aus;
}

std::string schoen(Wert wert) {
  kh_core::json::sortieren(wert);
  return kh_core::json::schreiben(wert, 2);
}

bool ist_zu_gross(const Wert& wert) { return kh_core::json::ist_roh(wert); }

std::string kompakt(Wert wert) {
  kh_core::json::sortieren(wert);
  return kh_core::json::schreiben(wert);
}

}  // namespace kh_server::agent
