// Kept list answers: a list read again is byte for byte what reading it afresh gives, after
// changes through the server, through another connection, and across servers in one process.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>
#include <string>

#include <boost/asio/read.hpp>

#include "db/oeffnen.h"
#include "http/http.h"
#include "eintraege_sql.h"
#include "http/listen_speicher.h"
#include "http_hilfe.h"
#include "store/liste.h"
#include "store/zeit.h"

namespace kh_test {
namespace {

using namespace std::string_literals;

class HttpListenSpeicher : public HttpTest {
 protected:
  // The list as a fresh read on a connection of its own would answer it.
  std::string frisch(const kh_server::store::Filter& filter = {}) {
    auto v = kh_server::db::oeffnen(db_pfad);
    EXPECT_TRUE(v) << v.fehler().kette();
    auto l = kh_server::store::liste(v.wert(), filter, kh_server::heute());
    EXPECT_TRUE(l);
    return kh_server::json_text(l.wert());
  }
  // Reads the list twice (the second read may come from the kept answer); both must be fresh.
  void gleich_frisch(const std::string& schritt, const std::string& ziel = "/api/eintraege",
                     const kh_server::store::Filter& filter = {}) {
    const std::string erwartet = frisch(filter);
    for (int i = 0; i < 2; ++i) {
      auto a = get(ziel);
      ASSERT_EQ(a.status, 200u) << schritt;
      EXPECT_EQ(a.koerper, erwartet) << schritt << ", Lesung " << i;
    }
  }
  int64_t anlegen(const std::string& titel) {
    auto a = senden(http::verb::post, "/api/eintraege", R"({"titel": ")" + titel + R"("})");
    EXPECT_EQ(a.status, 200u) << a.koerper;
    return a.json()["id"].get<int64_t>();
  }
};

TEST_F(HttpListenSpeicher, EveryChangeIsSeen) {
  gleich_frisch("leer");
  const int64_t id = anlegen("Filter wechseln");
  gleich_frisch("angelegt");
  EXPECT_EQ(senden(http::verb::patch, "/api/eintraege/" + std::to_string(id),
                   R"({"titel": "Filter tauschen"})")
                .status,
            200u);
  gleich_frisch("geändert");
  {
    // Another connection, as a second process or a tool would write.
    auto v = kh_server::db::oeffnen(db_pfad);
    ASSERT_TRUE(v);
    ASSERT_TRUE(v.wert().ausfuehren("UPDATE eintraege SET titel = 'Von außen'"));
  }
  gleich_frisch("von einer anderen Verbindung geändert");
  kh_server::store::Filter suche;
  suche.suche = "außen";
  gleich_frisch("mit Suche", "/api/eintraege?suche=au%C3%9Fen", suche);
  EXPECT_EQ(
      senden(http::verb::post, "/api/eintraege/" + std::to_string(id) + "/erledigen").status,
      200u);
  gleich_frisch("erledigt");
  kh_server::store::Filter erledigt;
  erledigt.ansicht = kh_server::store::Ansicht::Erledigt;
  gleich_frisch("erledigt-Ansicht", "/api/eintraege?ansicht=erledigt", erledigt);
}

// Two servers in one process whose databases went through the same number of changes: each
// answers from its own database.
TEST_F(HttpListenSpeicher, ServersDoNotShareAnswers) {
  TempOrdner anderer_ordner;
  TestServer anderer{test_start(anderer_ordner / "merivo.db")};
  anlegen("Nur hier");
  gleich_frisch("erster Server");
  ASSERT_EQ(anfrage(anderer.port(), http::verb::post, "/api/eintraege",
                    std::string(R"({"titel": "Nur dort"})"))
                .status,
            200u);
  auto dort = anfrage(anderer.port(), http::verb::get, "/api/eintraege");
  ASSERT_EQ(dort.json().size(), 1u);
  EXPECT_EQ(dort.json()[0]["titel"], "Nur dort");
  gleich_frisch("erster Server nach dem zweiten");
}

// A list of several megabytes, larger than what the socket takes at once: read again on one
// connection, asked for with HEAD, and dropped by readers in the middle of the answer.
TEST_F(HttpListenSpeicher, LargeKeptAnswers) {
  {
    auto v = kh_server::db::oeffnen(db_pfad);
    ASSERT_TRUE(v);
    ASSERT_TRUE(v.wert().ausfuehren(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
        "INSERT INTO eintraege(uid, titel, erstellt, geaendert) SELECT 'u' || i, "
        "printf('%.*c', 1000, 'x') || i, '2027-01-01T00:00:00', '2027-01-01T00:00:00' FROM n"));
  }
  const std::string erwartet = frisch();
  ASSERT_GT(erwartet.size(), 6'000'000u);

  {
    asio::io_context io;
    auto s = verbinden(io, port);
    beast::flat_buffer puffer;
    http::request<http::string_body> req{http::verb::get, "/api/eintraege", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    for (int i = 0; i < 3; ++i) {
      http::write(s, req);
      auto a = antwort_lesen(s, puffer);
      ASSERT_EQ(a.status, 200u);
      EXPECT_EQ(a.koerper == erwartet, true) << "Lesung " << i;
      EXPECT_EQ(a.kopf("content-type"), "application/json");
      EXPECT_EQ(a.kopf("cache-control"), "no-store");
    }
  }

  auto kopf = senden(http::verb::head, "/api/eintraege");
  EXPECT_EQ(kopf.status, 200u);
  EXPECT_EQ(kopf.koerper, "");
  EXPECT_EQ(kopf.kopf("content-length"), std::to_string(erwartet.size()));

  // Readers that leave after a few bytes end only their own connection.
  for (int i = 0; i < 5; ++i) {
    asio::io_context io;
    auto s = verbinden(io, port);
    asio::write(s, asio::buffer("GET /api/eintraege HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"s));
    std::array<char, 4096> anfang;
    ASSERT_GT(s.read_some(asio::buffer(anfang)), 0u);
  }
  auto danach = get("/api/eintraege");
  ASSERT_EQ(danach.status, 200u);
  EXPECT_EQ(danach.koerper == erwartet, true);
}

// A large list answer whose reader goes away in the middle of it is given back like one that was
// read to its end: the kept answer (and with it the memory) goes once the server is quiet.
TEST_F(HttpListenSpeicher, AnswerOfAReaderThatLeftIsGivenBack) {
  {
    auto v = neue_datenbank(db_pfad);
    ASSERT_TRUE(v.ausfuehren("BEGIN").ok());
    NeuerEintrag n;
    n.beschreibung = std::string(2000, 'b');
    for (int i = 0; i < 1500; ++i) eintrag_sql(v, n);
    ASSERT_TRUE(v.ausfuehren("COMMIT").ok());
  }
  auto& speicher = kh_server::ListenSpeicher::prozess();
  speicher.leeren();
  {
    asio::io_context io;
    tcp::socket s(io);
    const int klein = 4096;
    s.open(tcp::v4());
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVBUF, &klein, sizeof klein);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    asio::write(s, asio::buffer("GET /api/eintraege HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"));
    std::array<char, 1024> anfang{};
    asio::read(s, asio::buffer(anfang));
    EXPECT_EQ(speicher.anzahl(), 1u);
    s.set_option(asio::socket_base::linger(true, 0));  // gone with a reset, the answer unread
  }
  const auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (speicher.anzahl() > 0 && std::chrono::steady_clock::now() < bis)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(speicher.anzahl(), 0u);
}

}  // namespace
}  // namespace kh_test
