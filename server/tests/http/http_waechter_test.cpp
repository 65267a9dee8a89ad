// The guards in front of the router: a page on another host name (DNS rebinding) or another
// origin (cross-site requests) must not reach the API.
#include <gtest/gtest.h>

#include "http_hilfe.h"
#include "http/sitzung.h"

namespace kh_test {
namespace {

TEST(Waechter, HostNames) {
  struct Fall {
    const char* host;
    bool erlaubt;
  };
  const Fall faelle[] = {
      {"127.0.0.1", true},          {"127.0.0.1:8790", true},     {"localhost", true},
      {"localhost:1", true},        {"LocalHost:8790", true},     {"[::1]", true},
      {"[::1]:8790", true},         {"", false},                  {"example.com", false},
      {"127.0.0.1.nip.io", false},  {"localhost.example", false}, {"127.0.0.10", false},
      {"127.0.0.1:", false},        {"127.0.0.1:abc", false},     {"127.0.0.1:123456", false},
      {"[::2]:80", false},          {"[::1]x", false},            {"0.0.0.0", false},
      {"127.0.0.1 ", false},
  };
  for (const Fall& f : faelle) EXPECT_EQ(kh_server::host_erlaubt(f.host), f.erlaubt) << f.host;
}

TEST(Waechter, Origins) {
  struct Fall {
    const char* origin;
    bool erlaubt;
  };
  const Fall faelle[] = {
      {"http://127.0.0.1:8790", true},  {"http://localhost:8790", true},
      {"http://127.0.0.1:8791", false}, {"http://127.0.0.1", false},
      {"https://127.0.0.1:8790", false}, {"http://example.com", false},
      {"null", false},                  {"", false},
      {"http://localhost:8790/", false}, {"HTTP://127.0.0.1:8790", false},
  };
  for (const Fall& f : faelle) EXPECT_EQ(kh_server::origin_erlaubt(f.origin, 8790), f.erlaubt) << f.origin;
}

class HttpWaechter : public HttpTest {};

TEST_F(HttpWaechter, ForeignHostIsRefusedBeforeRouting) {
  for (const char* host : {"evil.example", "127.0.0.1.evil.example"}) {
    // roh sends raw request text, so the Host header is exactly what the test writes; the refusal
    // is plain text and must not be cached.
    auto a = roh(port, std::string("GET /api/eintraege HTTP/1.1\r\nHost: ") + host + "\r\n\r\n");
    EXPECT_EQ(a.status, 403u) << host;
    EXPECT_EQ(a.kopf("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(a.kopf("cache-control"), "no-store");
  }
  // Also on unknown paths and without any Host header.
  EXPECT_EQ(roh(port, "GET /nichts HTTP/1.1\r\nHost: evil.example\r\n\r\n").status, 403u);
  // An HTTP/1.0 request with no Host header is refused as well, while the own host name with the
  // right port gets 200.
  EXPECT_EQ(roh(port, "GET /api/status HTTP/1.0\r\n\r\n").status, 403u);
  EXPECT_EQ(roh(port, "GET /api/status HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n").status,
            200u);
}

TEST_F(HttpWaechter, ForeignOriginCannotChangeAnything) {
  const std::string eigen = "http://127.0.0.1:" + std::to_string(port);
  auto fremd = senden(http::verb::post, "/api/personen", "{\"name\":\"Mallory\"}",
                      {{"origin", "http://evil.example"}});
  EXPECT_EQ(fremd.status, 403u);
  // A "simple" cross-site request without a content type does not get through either.
  auto einfach = roh(port, "POST /api/update/installieren HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                               "\r\nOrigin: http://evil.example\r\n\r\n");
  // The foreign Origin is enough to refuse this POST even without a content type, and the GET
  // below shows that the earlier foreign POST created no person.
  EXPECT_EQ(einfach.status, 403u);
  EXPECT_EQ(get("/api/personen").koerper, "[]");

  auto gleich = senden(http::verb::post, "/api/personen", "{\"name\":\"Eva\"}", {{"origin", eigen}});
  EXPECT_EQ(gleich.status, 200u);
  // A GET that carries the localhost origin with the right port passes too.
  auto localhost = senden(http::verb::get, "/api/personen", std::nullopt,
                          {{"origin", "http://localhost:" + std::to_string(port)}});
  EXPECT_EQ(localhost.status, 200u);
}

}  // namespace
}  // namespace kh_test
