// The agent endpoint over HTTP: the access switch with its key and the agent file, and POST /mcp
// with its framework checks, Origin rule and bearer key.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>

#include "http/agent_routen.h"
#include "http_hilfe.h"

namespace {

using namespace kh_test;
using json = nlohmann::json;

// The same text is expected for a missing or wrong key (401) and for access switched off (403).
const std::string VERWEIGERT = "Agent-Zugang aus oder Schl\u00fcssel falsch";
// A minimal JSON-RPC ping. With a valid key the endpoint answers it with an empty result.
const std::string PING = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

// Returns the permission bits of p, for example 0600. It returns 0 when stat fails, so a missing
// file fails the comparison.
unsigned datei_modus(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  // Masking with 0777 drops the file type and the setuid, setgid and sticky bits.
  return st.st_mode & 0777;
}

class HttpAgent : public HttpTest {
 protected:
  // PUTs the switch body, expects 200, and returns the parsed answer, whose "schluessel" holds the
  // current key or null.
  json schalten(const std::string& koerper) {
    auto a = senden(http::verb::put, "/api/agent", koerper);
    EXPECT_EQ(a.status, 200u) << a.koerper;
    return json::parse(a.koerper);
  }
  HttpAntwort mcp(const std::string& koerper, const Kopfzeilen& koepfe) {
    return senden(http::verb::post, "/mcp", koerper, koepfe);
  }
  // Sends a body, ping by default, with the given key as a Bearer token.
  HttpAntwort mcp_mit(const std::string& schluessel, const std::string& koerper = PING) {
    return mcp(koerper, {{"Authorization", "Bearer " + schluessel}});
  }
  // The agent file in the test folder, which is expected to mirror the current key.
  std::filesystem::path datei = ordner / "agent.json";
};

TEST_F(HttpAgent, StatusWhileOff) {
  auto a = get("/api/agent");
  ASSERT_EQ(a.status, 200u);
  EXPECT_EQ(a.kopf("cache-control"), "no-store");
  const std::string url = "\"http://127.0.0.1:" + std::to_string(*kh_server::LISTENING_PORT.lesen()) + "/mcp\"";
  // The whole body is compared as a string, so member order and the null members count too.
  EXPECT_EQ(a.koerper, R"({"ein":false,"schluessel":null,"url":)" + url + R"(,"befehl":null})");
  // Even while access is off, the agent file exists and holds a null key.
  EXPECT_TRUE(json::parse(datei_lesen(datei))["schluessel"].is_null());
}

TEST_F(HttpAgent, SwitchingOnRotatingAndOff) {
  json an = schalten(R"({"ein": true})");
  ASSERT_TRUE(an["ein"]);
  const std::string erster = an["schluessel"];
  // The file holding the key must be readable and writable by its owner only.
  EXPECT_EQ(datei_modus(datei), 0600u);
  EXPECT_EQ(json::parse(datei_lesen(datei))["schluessel"], erster);
  EXPECT_EQ(mcp_mit(erster).status, 200u);

  // Switching on again without "neu": true keeps the key, and an unknown member does no harm.
  EXPECT_EQ(schalten(R"({"ein": true, "unbekannt": 1})")["schluessel"], erster);
  // "neu": true rotates the key. The old key must get 401 right away, and the file must follow.
  const std::string zweiter = schalten(R"({"ein": true, "neu": true})")["schluessel"];
  EXPECT_NE(zweiter, erster);
  auto alt = mcp_mit(erster);
  EXPECT_EQ(alt.status, 401u);
  EXPECT_EQ(alt.koerper, VERWEIGERT);
  EXPECT_EQ(mcp_mit(zweiter).status, 200u);
  EXPECT_EQ(json::parse(datei_lesen(datei))["schluessel"], zweiter);

  // Switching off clears the key even with "neu": true. The last key then gets 403 (access off)
  // rather than 401.
  json aus = schalten(R"({"ein": false, "neu": true})");
  EXPECT_EQ(aus["ein"], false);
  EXPECT_TRUE(aus["schluessel"].is_null());
  auto a = mcp_mit(zweiter);
  EXPECT_EQ(a.status, 403u);
  EXPECT_EQ(a.koerper, VERWEIGERT);
  EXPECT_EQ(a.kopf("content-type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(json::parse(datei_lesen(datei))["schluessel"].is_null());
  EXPECT_EQ(datei_modus(datei), 0600u);

  // Array bodies are taken by position. [true] after switching off yields a fresh key, and [true,
  // false] keeps it, which fits the second position being "neu".
  const std::string dritter = schalten("[true]")["schluessel"];
  EXPECT_NE(dritter, zweiter);
  EXPECT_EQ(schalten("[true, false]")["schluessel"], dritter);
}

// Missing, wrongly typed, repeated or null members and a wrong body shape give 422; broken syntax
// gives 400.
TEST_F(HttpAgent, SwitchBodiesThatDoNotFit) {
  struct Fall {
    const char* koerper;
    unsigned status;
  } faelle[] = {
      {"{}", 422}, {R"({"ein": "ja"})", 422}, {R"({"ein": true, "ein": false})", 422},
      {R"({"ein": true, "neu": null})", 422}, {"[]", 422}, {"true", 422}, {"{", 400},
  };
  for (const auto& f : faelle) {
    auto a = senden(http::verb::put, "/api/agent", std::string(f.koerper));
    EXPECT_EQ(a.status, f.status) << f.koerper << " " << a.koerper;
  }
  // None of the refused bodies may have changed the switch.
  EXPECT_EQ(get("/api/agent").json()["ein"], false);
}

TEST_F(HttpAgent, OriginAndAuthorizationHeaders) {
  const std::string k = schalten(R"({"ein": true})")["schluessel"];
  const std::string bearer = "Bearer " + k;
  struct Fall {
    Kopfzeilen koepfe;
    unsigned status;
  } faelle[] = {
      {{{"Authorization", bearer}}, 200},
      {{{"Origin", "http://localhost"}, {"Authorization", bearer}}, 200},
      {{{"Origin", "http://127.0.0.1"}, {"Authorization", bearer}}, 200},
      {{{"Origin", "http://localhost:5173"}, {"Authorization", bearer}}, 200},
      {{{"Origin", "http://127.0.0.1:99999"}, {"Authorization", bearer}}, 200},
      {{{"Origin", ""}, {"Authorization", bearer}}, 403},
      {{{"Origin", "null"}, {"Authorization", bearer}}, 403},
      {{{"Origin", "https://localhost"}, {"Authorization", bearer}}, 403},
      {{{"Origin", "http://127.0.0.10"}, {"Authorization", bearer}}, 403},
      {{{"Origin", "http://localhost.evil.example"}, {"Authorization", bearer}}, 403},
      {{{"Origin", "http://localhost:8790/"}, {"Authorization", bearer}}, 403},
      {{{"Origin", "http://localhost:123456"}, {"Authorization", bearer}}, 403},
      {{{"Origin", "http://localhost:"}, {"Authorization", bearer}}, 403},
      {{{"Origin", "HTTP://LOCALHOST"}, {"Authorization", bearer}}, 403},
      {{{"Origin", "http://localh\xc3\xb6st"}, {"Authorization", bearer}}, 403},
      {{{"Origin", "http://example.com"}}, 403},
      {{}, 401},
      {{{"Authorization", "bearer " + k}}, 401},
      {{{"Authorization", "Bearer  " + k}}, 401},
      // (Blanks at the end of a header value are not part of it in HTTP.)
      {{{"Authorization", bearer + " x"}}, 401},
      {{{"Authorization", "Token " + k}}, 401},
      {{{"Authorization", "Bearer "}}, 401},
      {{{"Authorization", "Bearer"}}, 401},
      {{{"Authorization", bearer.substr(0, bearer.size() - 1)}}, 401},
  };
  for (const auto& f : faelle) {
    auto a = mcp(PING, f.koepfe);
    std::string beschreibung;
    for (const auto& [n, w] : f.koepfe) beschreibung += n + "=" + w + " ";
    // The expected body follows from the status: the ping reply for 200, the Origin text for 403,
    // and the shared refusal text otherwise.
    const std::string text = f.status == 200   ? R"({"id":1,"jsonrpc":"2.0","result":{}})"
                             : f.status == 403 ? "Origin nicht erlaubt"
                                               : VERWEIGERT;
    EXPECT_EQ(a.status, f.status) << beschreibung;
    EXPECT_EQ(a.koerper, text) << beschreibung;
  }
}

TEST_F(HttpAgent, RepliesNotificationsAndFrameworkRejections) {
  const std::string k = schalten(R"({"ein": true})")["schluessel"];
  auto antwort = mcp_mit(k);
  EXPECT_EQ(antwort.status, 200u);
  EXPECT_EQ(antwort.kopf("content-type"), "application/json");
  EXPECT_EQ(antwort.koerper, R"({"id":1,"jsonrpc":"2.0","result":{}})");

  // A notification, a batch array and a bare number all get 202 with no body and no content type.
  for (const char* koerper : {R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                              R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", "42"}) {
    auto a = mcp_mit(k, koerper);
    EXPECT_EQ(a.status, 202u) << koerper;
    EXPECT_EQ(a.koerper, "") << koerper;
    EXPECT_EQ(a.kopf("content-type"), "") << koerper;
  }

  auto kaputt = mcp_mit(k, "{");
  EXPECT_EQ(kaputt.status, 400u);
  EXPECT_EQ(kaputt.koerper, "Failed to parse the request body as JSON: EOF while parsing an object at line 1 column 1");
  // The content type is checked first; the Origin rule before the body is read.
  auto text = mcp(PING, {{"Content-Type", "text/plain"}, {"Origin", "http://evil.example"}});
  EXPECT_EQ(text.status, 415u);
  // A broken body with a foreign Origin gets 403, not 400.
  EXPECT_EQ(senden(http::verb::post, "/mcp", std::string("{"), {{"Origin", "http://evil.example"}}).status, 403u);

  // Only POST is served on /mcp; GET, PUT and DELETE get 405.
  auto lesen = get("/mcp");
  EXPECT_EQ(lesen.status, 405u);
  EXPECT_EQ(lesen.koerper, "");
  EXPECT_EQ(senden(http::verb::put, "/mcp", PING).status, 405u);
  EXPECT_EQ(senden(http::verb::delete_, "/mcp").status, 405u);
}

// A refused request is answered from its headers alone: the answer comes while its declared body
// (up to the limit) is still unsent, and the connection then ends, so the body is never read.
TEST_F(HttpAgent, RefusedFromTheHeadersBeforeTheBody) {
  struct Fall {
    const char* name;
    bool ein;
    std::string koepfe;
    unsigned status;
    std::string text;
  };
  const Fall faelle[] = {
      {"aus", false, "", 403, VERWEIGERT},
      {"ohne Schlüssel", true, "", 401, VERWEIGERT},
      {"falscher Schlüssel", true, "Authorization: Bearer mr_falsch\r\n", 401, VERWEIGERT},
      {"fremde Herkunft", true, "Origin: http://evil.example\r\n", 403, "Origin nicht erlaubt"},
  };
  for (const Fall& f : faelle) {
    // The switch is set first in each row, since it decides between 403 and 401.
    schalten(f.ein ? R"({"ein": true})" : R"({"ein": false})");
    asio::io_context io;
    auto s = verbinden(io, port);
    // 20,000,000 bytes is under the limit, so no 413 intervenes, and none of those bytes is ever
    // sent.
    const std::string kopf = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nContent-Type: application/json\r\n" + f.koepfe +
                             "Content-Length: 20000000\r\n\r\n";
    asio::write(s, asio::buffer(kopf));
    beast::flat_buffer puffer;
    HttpAntwort a = antwort_lesen(s, puffer);
    EXPECT_EQ(a.status, f.status) << f.name;
    EXPECT_EQ(a.koerper, f.text) << f.name;
    EXPECT_EQ(a.kopf("connection"), "close") << f.name;
    // After the answer, a read must hit end of stream, which shows the server closed instead of
    // waiting to skip the declared body.
    std::array<char, 16> rest{};
    boost::system::error_code ec;
    s.read_some(asio::buffer(rest), ec);
    EXPECT_EQ(ec, asio::error::eof) << f.name;
  }
}

// Large bodies made of very many small values cost little beside their size, with and
// without a key: no member that the protocol does not take is built, and an "id" too large to
// copy is answered as an invalid request.
TEST_F(HttpAgent, LargeBodiesOfSmallValues) {
  const std::string k = schalten(R"({"ein": true})")["schluessel"];
  // 6 MiB: far past what the reader builds as a tree for a body of that size.
  std::string nullen;
  // The loop grows the string from "[" until it reaches 6 MiB. With the closing "0]" that gives
  // 3,145,729 zeros in 6,291,459 bytes.
  nullen.reserve(6 * 1024 * 1024);
  nullen += '[';
  while (nullen.size() < 6 * 1024 * 1024) nullen += "0,";
  nullen += "0]";
  struct Fall {
    const char* name;
    std::string koerper;
    const char* schluessel;  // nullptr: none
    unsigned status;
    std::string enthaelt;
  };
  // The first three rows carry no key and must be refused with 401. The rest carry the key and
  // reach the tool or protocol layer, which names the wrong value or the too-large id.
  const Fall faelle[] = {
      {"title ohne Schlüssel",
       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"create_task","arguments":{"title":)" + nullen + "}}}",
       nullptr, 401, VERWEIGERT},
      {"id ohne Schlüssel", R"({"jsonrpc":"2.0","method":"ping","id":)" + nullen + "}", nullptr, 401, VERWEIGERT},
      {"params ohne Schlüssel", R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)" + nullen + "}", nullptr, 401,
       VERWEIGERT},
      {"title", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"create_task","arguments":{"title":)" + nullen + "}}}",
       "", 200, R"("isError":true)"},
      {"due", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"create_task","arguments":{"title":"t","due":)" + nullen + "}}}",
       "", 200, "due: expected a date string, got a very long sequence"},
      {"id", R"({"jsonrpc":"2.0","method":"ping","id":)" + nullen + "}", "", 200,
       R"({"error":{"code":-32600,"message":"Invalid Request: id too large"},"id":null,"jsonrpc":"2.0"})"},
  };
  for (const Fall& f : faelle) {
    Kopfzeilen koepfe;
    // Only a nullptr leaves out the header; an empty string still sends the valid key k.
    if (f.schluessel) koepfe.push_back({"Authorization", "Bearer " + k});
    HttpAntwort a;
    // The peak memory growth during the request comes back in MiB as an optional. The bound below
    // is checked only when a value came back.
    const auto zuwachs = spitzen_zuwachs_mib([&] { a = mcp(f.koerper, koepfe); });
    EXPECT_EQ(a.status, f.status) << f.name;
    EXPECT_NE(a.koerper.find(f.enthaelt), std::string::npos) << f.name << ": " << a.koerper.substr(0, 300);
    // The body is held by the client and by the server once each; building its values would
    // take some 100 MiB more.
    if (zuwachs) {
      EXPECT_LT(*zuwachs, 40.0) << f.name;
    }
  }
  // None of the calls may have created an entry.
  EXPECT_EQ(get("/api/eintraege").koerper, "[]");
}

TEST_F(HttpAgent, ToolsWorkOverHttp) {
  const std::string k = schalten(R"({"ein": true})")["schluessel"];
  auto a = mcp_mit(k, R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"create_task",
      "arguments":{"title":"Über HTTP"}}})");
  ASSERT_EQ(a.status, 200u);
  EXPECT_EQ(a.json()["result"]["structuredContent"]["title"], "Über HTTP");
  // An entry made through the agent is stored with source "Agent".
  EXPECT_EQ(get("/api/eintraege/1").json()["quelle"], "Agent");
}

TEST_F(HttpAgent, DatabaseErrorWhileSwitchingChangesNothing) {
  const std::string vorher = datei_lesen(datei);
  {
    // A second connection to the same database file drops sync_meta, so the switch's write must
    // fail.
    auto zweite = neue_datenbank(db_pfad);
    ASSERT_TRUE(zweite.ausfuehren("DROP TABLE sync_meta").ok());
  }
  auto a = senden(http::verb::put, "/api/agent", std::string(R"({"ein": true})"));
  EXPECT_EQ(a.status, 500u);
  EXPECT_TRUE(a.json()["fehler"].get<std::string>().starts_with("Datenbankfehler: ")) << a.koerper;
  // The agent file must be left exactly as it was, and access stays off.
  EXPECT_EQ(datei_lesen(datei), vorher);
  EXPECT_EQ(get("/api/agent").json()["ein"], false);
  // A key that cannot be read counts as access off.
  EXPECT_EQ(mcp_mit("mr_irgendwas").status, 403u);
}

// befehl_aus is expected to return the path only when it lies in a Contents/MacOS folder of an
// .app bundle. An invalid byte comes back replaced; other places give nullopt.
TEST(AgentBefehl, OnlyInsideAnAppFolder) {
  EXPECT_EQ(kh_server::befehl_aus("/Applications/Merivo.app/Contents/MacOS/merivo"),
            "/Applications/Merivo.app/Contents/MacOS/merivo");
  EXPECT_EQ(kh_server::befehl_aus("/opt/Merivo.app/Contents/MacOS/m\xff"),
            "/opt/Merivo.app/Contents/MacOS/m\xef\xbf\xbd");
  EXPECT_EQ(kh_server::befehl_aus("/usr/local/bin/merivo"), std::nullopt);
  EXPECT_EQ(kh_server::befehl_aus("/x/Merivo.app/Contents/merivo"), std::nullopt);
}

}  // namespace
