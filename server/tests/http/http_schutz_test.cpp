// Protection of the local server against other accounts on the machine and against other
// sites in the user's browser: the peer check at accept, Sec-Fetch-Site, strict framing, the
// Host port and the answer headers that keep the page out of foreign frames.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "http_hilfe.h"
#include "http/peer.h"
#include "http/router.h"
#include "http/start.h"
#include "laufzeit/mit.h"
#include "http/sitzung.h"

namespace kh_test {
namespace {

// Runs a shell command and returns its standard output.
std::string ausgabe(const std::string& befehl) {
  // If the command cannot be started, the output is empty and no check can match it.
  std::string aus;
  FILE* p = ::popen(befehl.c_str(), "r");
  if (!p) return aus;
  char puffer[256];
  while (std::fgets(puffer, sizeof puffer, p)) aus += puffer;
  ::pclose(p);
  return aus;
}

class HttpSchutz : public HttpTest {
 protected:
  // Returns 0 instead of reading an id from a failed answer.
  int64_t anlegen(const std::string& titel) {
    auto a = senden(http::verb::post, "/api/eintraege", R"({"titel":")" + titel + "\"}");
    EXPECT_EQ(a.status, 200u) << a.koerper;
    return a.status == 200 ? a.json()["id"].get<int64_t>() : 0;
  }
  // The Host line names the listening port, because the server checks that port.
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
};

TEST_F(HttpSchutz, PeerOfOwnConnectionIsFoundInBothTables) {
  asio::io_context io;
  auto s = verbinden(io, port);
  // Both lookups take the connection's two endpoints and must find the test's own effective uid.
  const auto uid = kh_server::peer_uid(s.remote_endpoint(), s.local_endpoint());
  ASSERT_TRUE(uid.has_value());
  EXPECT_EQ(*uid, ::geteuid());
  const auto aus_proc = kh_server::peer_uid_aus_proc(s.remote_endpoint(), s.local_endpoint());
  ASSERT_TRUE(aus_proc.has_value());
  EXPECT_EQ(*aus_proc, ::geteuid());
  // A socket that does not exist is not found (and so is never taken for ours).
  const tcp::endpoint niemand(asio::ip::make_address("127.0.0.1"), 1);
  EXPECT_FALSE(kh_server::peer_uid(s.remote_endpoint(), niemand).has_value());
  EXPECT_FALSE(kh_server::peer_uid_aus_proc(s.remote_endpoint(), niemand).has_value());
}

TEST_F(HttpSchutz, ConnectionOfAnotherAccountIsClosedUnserved) {
  // setpriv runs curl as the account nobody, which needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another account (setpriv --reuid)";
  const passwd* fremd = ::getpwnam("nobody");
  ASSERT_NE(fremd, nullptr) << "account nobody missing";
  anlegen("Geheim");
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/eintraege";
  const std::string curl = "curl -s -o /dev/null -w '%{http_code}' --max-time 20 ";
  const std::string als_fremder = "setpriv --reuid=" + std::to_string(fremd->pw_uid) + " --regid=" +
                                  std::to_string(fremd->pw_gid) + " --clear-groups ";
  // "000" is curl's code when no HTTP answer came, so the foreign connection was closed unserved,
  // for the DELETE as well.
  EXPECT_EQ(ausgabe(als_fremder + curl + url), "000");
  EXPECT_EQ(ausgabe(als_fremder + curl + "-X DELETE " + url + "/1"), "000");
  EXPECT_EQ(ausgabe(curl + url), "200");
  // The entry is still there, so the foreign DELETE did nothing.
  EXPECT_EQ(get("/api/eintraege").json().size(), 1u);
}

TEST(Waechter, FetchSite) {
  struct Fall {
    const char* wert;
    bool erlaubt;
  };
  // Only the exact lowercase values "same-origin" and "none" pass; an empty value, another case or
  // a list is refused.
  const Fall faelle[] = {{"same-origin", true}, {"none", true},       {"cross-site", false},
                         {"same-site", false},  {"", false},          {"Same-Origin", false},
                         {"same-origin, cross-site", false}};
  for (const Fall& f : faelle) EXPECT_EQ(kh_server::fetch_site_erlaubt(f.wert), f.erlaubt) << f.wert;
}

TEST(Waechter, HostPortMustBeTheListeningPort) {
  struct Fall {
    const char* host;
    bool erlaubt;
  };
  // Without a port the host passes. With a port it must equal 8790 exactly: 08790 is refused even
  // though it is the same number, and an unknown host name is refused on any port.
  const Fall faelle[] = {{"127.0.0.1:8790", true}, {"127.0.0.1", true},      {"localhost:8790", true},
                         {"[::1]:8790", true},     {"[::1]", true},          {"127.0.0.1:8791", false},
                         {"localhost:80", false},  {"[::1]:8791", false},    {"127.0.0.1:08790", false},
                         {"evil.example:8790", false}};
  for (const Fall& f : faelle) EXPECT_EQ(kh_server::host_erlaubt(f.host, 8790), f.erlaubt) << f.host;
}

TEST_F(HttpSchutz, CrossSiteRequestsWithoutOriginAreRefused) {
  // Both reads and writes are refused, and 713 confirms that no person was created.
  for (const char* wert : {"cross-site", "same-site"}) {
    auto a = senden(http::verb::get, "/api/eintraege?suche=x", std::nullopt, {{"sec-fetch-site", wert}});
    EXPECT_EQ(a.status, 403u) << wert;
    auto loeschen = senden(http::verb::post, "/api/personen", R"({"name":"Mallory"})", {{"sec-fetch-site", wert}});
    EXPECT_EQ(loeschen.status, 403u) << wert;
  }
  for (const char* wert : {"same-origin", "none"})
    EXPECT_EQ(senden(http::verb::get, "/api/eintraege", std::nullopt, {{"sec-fetch-site", wert}}).status, 200u)
        << wert;
  EXPECT_EQ(get("/api/personen").koerper, "[]");
}

TEST_F(HttpSchutz, UnknownTransferCodingIsRefusedAndNothingIsSmuggled) {
  const int64_t id = anlegen("Bleibt");
  const std::string geschmuggelt = "DELETE /api/eintraege/" + std::to_string(id) + " HTTP/1.1\r\n" + host() +
                                   "\r\n";
  // Each coding other than plain chunked must end the connection, so the DELETE placed after the
  // headers is never read as a request of its own.
  for (const char* codierung : {"xchunked", "identity", "chunked, identity", "gzip"}) {
    const std::string roh_anfrage = "POST /api/personen HTTP/1.1\r\n" + host() +
                                    "Content-Type: application/json\r\nTransfer-Encoding: " + codierung +
                                    "\r\n\r\n" + geschmuggelt;
    asio::io_context io;
    auto s = verbinden(io, port);
    asio::write(s, asio::buffer(roh_anfrage));
    beast::flat_buffer puffer;
    auto a = antwort_lesen(s, puffer);
    EXPECT_EQ(a.status, 400u) << codierung;
    EXPECT_EQ(a.kopf("connection"), "close") << codierung;
    // The connection ends: no second answer follows.
    boost::system::error_code ec;
    http::response<http::string_body> zweite;
    // A second read fails because the server closed the connection after its 400.
    http::read(s, puffer, zweite, ec);
    EXPECT_TRUE(ec) << codierung;
  }
  // Two codings declared in two headers, or next to a length, are refused as well.
  EXPECT_EQ(roh(port, "POST /api/personen HTTP/1.1\r\n" + host() +
                          "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n").status,
            400u);
  EXPECT_EQ(roh(port, "POST /api/personen HTTP/1.1\r\n" + host() +
                          "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                          "Content-Length: 5\r\n\r\n0\r\n\r\n").status,
            400u);
  // The entry survived and no person was added by any of the refused posts.
  EXPECT_EQ(get("/api/eintraege").json().size(), 1u);
  EXPECT_EQ(get("/api/personen").koerper, "[]");
  // Plain chunked (any case) still works.
  auto chunked = roh(port, "POST /api/personen HTTP/1.1\r\n" + host() +
                               "Content-Type: application/json\r\nTransfer-Encoding: Chunked\r\n\r\n"
                               "e\r\n{\"name\":\"Eva\"}\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.status, 200u) << chunked.koerper;
}

TEST_F(HttpSchutz, HostTwiceOrOnAnotherPortIsRefused) {
  const std::string p = std::to_string(port);
  // Two Host headers are refused even when both are identical.
  EXPECT_EQ(roh(port, "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nHost: evil.example\r\n\r\n").status,
            400u);
  EXPECT_EQ(roh(port, "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nHost: 127.0.0.1:" + p + "\r\n\r\n")
                .status,
            400u);
  // Port 65535 wraps to 1 so that the other port stays valid; a Host naming it gets 403, not 400.
  const std::string anderer = std::to_string(port == 65535 ? 1 : port + 1);
  EXPECT_EQ(roh(port, "GET /api/status HTTP/1.1\r\nHost: localhost:" + anderer + "\r\n\r\n").status, 403u);
  EXPECT_EQ(roh(port, "GET /api/status HTTP/1.1\r\nHost: localhost:" + p + "\r\n\r\n").status, 200u);
}

// Large bodies held at the same time share the body limit: one stalled upload of 15 MiB leaves
// no room for a second large one (503 after a wait), while everyday requests go on.
TEST_F(HttpSchutz, LargeBodiesInFlightShareTheLimit) {
  // A 15 MiB body of spaces inside brackets.
  const std::string gross = "[" + std::string(15u * 1024u * 1024u, ' ') + "]";
  auto kopf = [&](std::size_t laenge) {
    return "POST /api/personen HTTP/1.1\r\n" + host() + "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(laenge) + "\r\n\r\n";
  };
  asio::io_context io;
  auto haengend = verbinden(io, port);
  // Only the headers and 1 KiB of the body are sent, so the server holds this upload's share of
  // the limit and waits for the rest.
  asio::write(haengend, asio::buffer(kopf(gross.size()) + gross.substr(0, 1024)));

  auto klein = senden(http::verb::post, "/api/personen", R"({"name":"Eva"})");
  EXPECT_EQ(klein.status, 200u) << klein.koerper;
  auto abgewiesen = senden(http::verb::post, "/api/personen", gross);
  EXPECT_EQ(abgewiesen.status, 503u);
  EXPECT_EQ(abgewiesen.koerper, "Zu viele große Anfragen gleichzeitig; bitte gleich noch einmal versuchen");

  // Once the stalled upload is gone, its share is free again.
  haengend.close();
  HttpAntwort danach;
  // The share comes back only after the server has noticed the close, so the test retries up to 50
  // times.
  for (int versuch = 0; versuch < 50; ++versuch) {
    danach = senden(http::verb::post, "/api/personen", gross);
    if (danach.status != 503u) break;
  }
  // A 422 means the large body was taken in and refused by the handler, not by the limit.
  EXPECT_EQ(danach.status, 422u) << danach.koerper;
}

TEST_F(HttpSchutz, PageCannotBeFramedAndNoAnswerIsSniffed) {
  auto seite = get("/");
  EXPECT_EQ(seite.status, 200u);
  EXPECT_EQ(seite.kopf("x-frame-options"), "DENY");
  EXPECT_EQ(seite.kopf("content-security-policy"), "frame-ancestors 'none'");
  for (const char* ziel : {"/", "/api/eintraege", "/gibt-es-nicht", "/api/eintraege/abc"})
    EXPECT_EQ(get(ziel).kopf("x-content-type-options"), "nosniff") << ziel;
  // Even an answer to a request with a foreign Host carries nosniff.
  EXPECT_EQ(roh(port, "GET /api/status HTTP/1.1\r\nHost: evil.example\r\n\r\n").kopf("x-content-type-options"),
            "nosniff");
}

// Requests sent and dropped at once must not keep the one connection busy: a job whose client
// has closed its socket before the job gets the lock does not run.
TEST(MitKunde, JobOfAClientThatHasGoneIsNotRun) {
  TempOrdner ordner;
  kh_server::Laufzeit laufzeit{2};
  kh_server::Zustand zustand = kh_server::router_mit_abgleich(neue_datenbank(ordner / "merivo.db"),
                                                              ordner / "merivo.db", std::nullopt,
                                                              std::string("kein Abgleich"))
                                   .zustand();
  // paar[0] stands in as the client socket in zustand.kunde; closing paar[1] makes that client
  // look gone.
  int paar[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, paar), 0);
  zustand.kunde = paar[0];
  std::atomic<int> gelaufen{0};
  auto job = [&](kh_server::db::Verbindung&, kh_core::Datum) -> kh_server::store::Ergebnis<int> {
    ++gelaufen;
    return 1;
  };
  // Still connected: runs.
  auto r = laufzeit.warten(kh_server::mit(zustand, job));
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(gelaufen.load(), 1);
  // The job waits for the lock while the client goes away.
  std::optional<kh_server::store::Ergebnis<int>> weg;
  std::thread wartend;
  // The lock is held while the second job starts waiting and while the client closes, so by the
  // time the job gets the lock the client is already gone.
  zustand.verbindung->gesperrt([&](kh_server::db::Verbindung&) {
    wartend = std::thread([&] { weg = laufzeit.warten(kh_server::mit(zustand, job)); });
    ::close(paar[1]);
  });
  // The join comes after gesperrt has returned and the lock is free, so the waiting job can
  // finish.
  wartend.join();
  ASSERT_TRUE(weg && !weg->ok());
  EXPECT_EQ(weg->fehler().text(), "Verbindung zum Aufrufer beendet");
  // The counter is still 1, so the second job was refused without running.
  EXPECT_EQ(gelaufen.load(), 1);
  ::close(paar[0]);
}

}  // namespace
}  // namespace kh_test
