/*
 * Serves the agent pane and the tool endpoint. Every database read or change runs as a job through
 * `mit` on the connection. For POST /mcp the key is checked twice: once from the headers in
 * mcp_vorpruefen, and again inside the job that handles the message. "Access on" means a stored
 * key exists. agent_zustand_von builds the page's view from that key, the listening port and the
 * program path. aendern_job switches access and rewrites the agent file within the same job. The
 * Leser specialisation also accepts a one-element array body.
 */
#include "http/agent_routen.h"

#include <filesystem>
#include <system_error>

#include "agent/agent_datei.h"
#include "agent/bearbeiten.h"
#include "agent/zugang.h"
#include "gemeinsam/text.h"
#include "http/start.h"
#include "laufzeit/mit.h"

namespace kh_server {

namespace {

using kh_core::Datum;

// One text serves both the 401 and the 403 refusals.
constexpr const char* ZUGANG_VERWEIGERT = "Agent-Zugang aus oder Schl\u00fcssel falsch";

// 0x21 to 0x7e is printable ASCII without the space; bearer_schluessel admits space and tab
// separately.
bool sichtbar_ascii(char c) { return c >= 0x21 && c <= 0x7e; }

// What the locked part of POST /mcp found: a refusal status, or the reply (none for 202).
struct McpErgebnis {
  unsigned verweigert = 0;  // 401 or 403
  std::optional<kh_core::json::Wert> antwort;
};

// 403 when access is off, 401 when the presented key is missing or wrong, else 0.
unsigned zugang_pruefen(db::Verbindung& v, const std::optional<std::string>& vorgelegt) {
  const std::optional<std::string> gespeichert = agent::schluessel(v);
  // No stored key means access is off: 403, whatever key was presented.
  if (!gespeichert) return 403;
  // A missing or unusable authorization header arrives here as none and gives 401.
  if (!vorgelegt || !agent::schluessel_gleich(*vorgelegt, *gespeichert)) return 401;
  return 0;
}

std::optional<std::string> vorgelegter_schluessel(const Anfrage& anfrage) {
  // Anfrage::kopf matches the name without case and takes the first such header. A value without
  // the exact "Bearer " prefix counts as no key.
  if (const std::string* kopf = anfrage.kopf("authorization"))
    if (auto k = bearer_schluessel(*kopf)) return std::string(*k);
  return std::nullopt;
}

store::Ergebnis<McpErgebnis> mcp_job(db::Verbindung& v, const std::optional<std::string>& vorgelegt,
                                     const kh_core::json::Wert& nachricht, Datum heute) {
  // Checked again: the key may have changed while the body was read.
  if (const unsigned verweigert = zugang_pruefen(v, vorgelegt)) return McpErgebnis{verweigert, std::nullopt};
  // With access granted, `antwort` may still be none, which mcp answers with 202.
  return McpErgebnis{0, agent::bearbeiten(v, nachricht, heute, SERVER_VERSION)};
}

store::Ergebnis<AgentZustand> aendern_job(db::Verbindung& v, AgentEingabe e,
                                          const std::optional<std::filesystem::path>& db_pfad) {
  // An error from either call returns before the state is read or the file is written.
  if (e.ein) {
    auto r = agent::einschalten(v, e.neu);
    KH_TRY(r);
  } else {
    auto r = agent::ausschalten(v);
    KH_TRY(r);
  }
  // The state is read back after the change, so the answer and the file carry the key as it now
  // stands.
  AgentZustand z = agent_zustand_von(v);
  // Under the connection lock, so two changes write the file in the order of their commits.
  if (auto port = LISTENING_PORT.lesen(); port && db_pfad)
    agent::datei_schreiben(*db_pfad, *port, z.schluessel);
  return z;
}

}  // namespace

kh_core::json::Wert als_json(const AgentZustand& z) {
  using kh_core::json::Wert;
  // Absent values become JSON null, so all four members are always written.
  auto oder_null = [](const std::optional<std::string>& t) { return t ? Wert(*t) : Wert(nullptr); };
  Wert w = Wert::object();
  w["ein"] = z.ein;
  w["schluessel"] = oder_null(z.schluessel);
  w["url"] = oder_null(z.url);
  w["befehl"] = oder_null(z.befehl);
  return w;
}

std::optional<std::string> befehl_aus(std::string_view programm_pfad) {
  std::string text = kh_core::text::gueltiges_utf8(programm_pfad);
  // Non-UTF-8 bytes are replaced first. "/opt/k.app/Contents/MacOS/k" is kept; "/usr/bin/k" gives
  // none.
  if (text.find(".app/Contents/MacOS/") == std::string::npos) return std::nullopt;
  return text;
}

AgentZustand agent_zustand_von(db::Verbindung& v) {
  AgentZustand z;
  z.schluessel = agent::schluessel(v);
  // `ein` is derived only from whether a key is stored.
  z.ein = z.schluessel.has_value();
  if (auto port = LISTENING_PORT.lesen())
    z.url = "http://127.0.0.1:" + std::to_string(*port) + "/mcp";
  std::error_code ec;
  // When reading the link fails, `ec` is set and `befehl` stays null.
  const std::filesystem::path programm = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) z.befehl = befehl_aus(programm.native());
  return z;
}

bool mcp_origin_erlaubt(std::string_view origin) {
  for (std::string_view host : {"http://127.0.0.1", "http://localhost"}) {
    if (!origin.starts_with(host)) continue;
    std::string_view port = origin.substr(host.size());
    if (port.empty()) return true;
    if (port.front() != ':') return false;
    port.remove_prefix(1);
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
      if (c < '0' || c > '9') return false;
    return true;
  }
  return false;
}

std::optional<std::string_view> bearer_schluessel(std::string_view wert) {
  // The whole value is screened before the prefix test; one control or non-ASCII byte anywhere
  // gives none.
  for (char c : wert)
    if (!sichtbar_ascii(c) && c != ' ' && c != '\t') return std::nullopt;
  constexpr std::string_view PRAEFIX = "Bearer ";
  // "bearer k" gives none; "Bearer  k" gives the key " k", leading blank kept.
  if (!wert.starts_with(PRAEFIX)) return std::nullopt;
  return wert.substr(PRAEFIX.size());
}

asio::awaitable<Antwort> agent_zustand(Anfrage anfrage) {
  auto job = [](db::Verbindung& v, Datum) -> store::Ergebnis<AgentZustand> {
    return agent_zustand_von(v);
  };
  auto r = co_await mit(anfrage.zustand, std::move(job));
  co_return antworten(r);
}

asio::awaitable<Antwort> agent_aendern(Anfrage anfrage) {
  auto e = json_koerper<AgentEingabe>(anfrage);
  if (!e) co_return std::move(e).fehler();
  // The job owns copies of the input and the database path, not references into the request.
  auto job = [e = e.wert(), pfad = anfrage.zustand.datenbank_pfad](db::Verbindung& v, Datum) {
    return aendern_job(v, e, pfad);
  };
  auto r = co_await mit(anfrage.zustand, std::move(job));
  co_return antworten(r);
}

asio::awaitable<std::optional<Antwort>> mcp_vorpruefen(const Anfrage& anfrage) {
  // A request with no Origin header passes this check.
  if (const std::string* origin = anfrage.kopf("origin"); origin && !mcp_origin_erlaubt(*origin))
    co_return text_antwort(403, "Origin nicht erlaubt");
  auto job = [vorgelegt = vorgelegter_schluessel(anfrage)](db::Verbindung& v, Datum) -> store::Ergebnis<unsigned> {
    return zugang_pruefen(v, vorgelegt);
  };
  auto r = co_await mit(anfrage.zustand, std::move(job));
  if (!r) co_return fehler_antwort(r.fehler());
  // A nonzero status is a refusal; none lets the session go on to read the body.
  if (r.wert()) co_return text_antwort(r.wert(), ZUGANG_VERWEIGERT);
  co_return std::nullopt;
}

asio::awaitable<Antwort> mcp(Anfrage anfrage) {
  // The body outlives the value (a large one may be read lazily, see parsen_koerper).
  if (!anfrage.koerper) anfrage.koerper.emplace();
  auto wert = kh_core::json::parsen_koerper(*anfrage.koerper);
  // Broken JSON is answered 400 before any database work.
  if (!wert) co_return json_syntax_abweisung(wert.fehler().text());
  // Both captures are computed before the co_await, so the job owns all it needs.
  auto job = [vorgelegt = vorgelegter_schluessel(anfrage), nachricht = agent::als_nachricht(wert.wert())](
                 db::Verbindung& v, Datum heute) { return mcp_job(v, vorgelegt, nachricht, heute); };
  auto r = co_await mit(anfrage.zustand, std::move(job));
  if (!r) co_return fehler_antwort(r.fehler());
  if (r->verweigert) co_return text_antwort(r->verweigert, ZUGANG_VERWEIGERT);
  // No reply from the handler: 202 with an empty body.
  if (!r->antwort) co_return Antwort{202, {}, ""};
  co_return Antwort{200, {{"content-type", "application/json"}}, agent::kompakt(std::move(*r->antwort))};
}

// Any request routed here gets 405 with an empty body.
asio::awaitable<Antwort> mcp_abweisen(Anfrage) { co_return Antwort{405, {}, ""}; }

}  // namespace kh_server

namespace kh_core::json {

FormErgebnis<kh_server::AgentEingabe> Leser<kh_server::AgentEingabe>::lesen(const Wert& w,
                                                                            const std::string& pfad) {
  // The array form may leave out the trailing `neu`.
  if (ist_liste(w) && anzahl(w) == 1) {
    Wert voll = Wert::array();
    elemente(w, [&](const Wert& e) {
      voll.push_back(e);
      return true;
    });
    voll.push_back(false);
    return lesen(voll, pfad);
  }
  auto o = Objekt::oeffnen(w, "AgentEingabe", {"ein", "neu"}, pfad);
  KH_TRY(o);
  auto ein = o->pflicht<bool>("ein");
  KH_TRY(ein);
  // An absent "neu" reads as false.
  auto neu = o->oder<bool>("neu", false);
  KH_TRY(neu);
  return kh_server::AgentEingabe{ein.wert(), neu.wert()};
}

}  // namespace kh_core::json
