// The route table's matching rules and the framework answers: 404, 405 with allow, HEAD, the
// path rejection, and "cache-control: no-store" exactly once on every answer.
#include <gtest/gtest.h>

#include <fstream>

#include "http_hilfe.h"
#include "http/router.h"

namespace kh_test {
namespace {

using kh_server::Treffer;

// Each case gives the expected kind of match and, depending on that kind, either the expected
// allow list or the route's pattern.
TEST(Router, MatchingRules) {
  // The router is built with an empty Zustand, because suchen only matches the path and does not
  // run a handler.
  kh_server::Router router(kh_server::routen(), kh_server::Zustand{});
  struct Fall {
    const char* methode;
    const char* pfad;
    Treffer::Art art;
    const char* allow_oder_muster;
  };
  // A trailing slash or an upper-case segment matches nothing. The allow list names the route's
  // methods in a fixed order, and HEAD is accepted wherever GET is. PATCH on "reihenfolge" gives
  // 405 even though PATCH /api/kategorien/7 matches the {id} route, so the literal segment wins
  // over the pattern. An id that is not a number, or has 20 digits and so exceeds i64, is an
  // invalid path, while -3 parses as a negative id.
  const Fall faelle[] = {
      {"GET", "/api/nichts", Treffer::Art::Unbekannt, ""},
      {"GET", "/api/eintraege/", Treffer::Art::Unbekannt, ""},
      {"GET", "/API/status", Treffer::Art::Unbekannt, ""},
      {"GET", "/api/status/", Treffer::Art::Unbekannt, ""},
      {"DELETE", "/api/status", Treffer::Art::FalscheMethode, "GET,HEAD"},
      {"PATCH", "/api/kategorien/reihenfolge", Treffer::Art::FalscheMethode, "PUT"},
      {"PUT", "/api/kategorien/reihenfolge", Treffer::Art::Route, "/api/kategorien/reihenfolge"},
      {"PATCH", "/api/kategorien/7", Treffer::Art::Route, "/api/kategorien/{id}"},
      {"PUT", "/api/eintraege/1", Treffer::Art::FalscheMethode, "GET,HEAD,PATCH,DELETE"},
      {"HEAD", "/api/status", Treffer::Art::Route, "/api/status"},
      {"HEAD", "/api/import", Treffer::Art::FalscheMethode, "POST"},
      {"GET", "/api/eintraege/abc", Treffer::Art::UngueltigerPfad, ""},
      {"POST", "/api/eintraege/abc/erledigen", Treffer::Art::UngueltigerPfad, ""},
      {"GET", "/api/eintraege/99999999999999999999", Treffer::Art::UngueltigerPfad, ""},
      {"POST", "/api/eintraege/-3/erledigen", Treffer::Art::Route, "/api/eintraege/{id}/erledigen"},
      {"GET", "/assets/fonts/Geist.woff2", Treffer::Art::Route, "/assets/fonts/{name}"},
      {"GET", "/", Treffer::Art::Route, "/"},
      {"POST", "/", Treffer::Art::FalscheMethode, "GET,HEAD"},
  };
  for (const Fall& f : faelle) {
    Treffer t = router.suchen(f.methode, f.pfad);
    EXPECT_EQ(t.art, f.art) << f.methode << " " << f.pfad;
    // The allow list is compared only for a wrong method, and the pattern only for a match.
    if (f.art == Treffer::Art::FalscheMethode) {
      EXPECT_EQ(t.allow, f.allow_oder_muster) << f.pfad;
    }
    if (f.art == Treffer::Art::Route) {
      EXPECT_EQ(t.route->pfad, f.allow_oder_muster) << f.pfad;
    }
  }
  // The captured segment comes back already parsed as the id, or kept as the name.
  EXPECT_EQ(router.suchen("POST", "/api/eintraege/-3/erledigen").id, -3);
  EXPECT_EQ(router.suchen("GET", "/assets/fonts/Geist.woff2").name, "Geist.woff2");
  EXPECT_EQ(router.suchen("GET", "/api/eintraege/abc").fehler,
            "Invalid URL: Cannot parse `abc` to a `i64`");
  // %FF is decoded to the replacement character before the id is parsed, and the error text quotes
  // the decoded segment.
  EXPECT_EQ(router.suchen("GET", "/api/eintraege/%FFx").fehler,
            "Invalid URL: Cannot parse `\xEF\xBF\xBDx` to a `i64`");
}

// HttpTest runs a real server, so these tests see whole HTTP answers, headers included.
class HttpRouter : public HttpTest {};

TEST_F(HttpRouter, UnknownPathIs404Empty) {
  auto a = get("/api/nichts");
  EXPECT_EQ(a.status, 404u);
  EXPECT_EQ(a.koerper, "");
  EXPECT_EQ(a.kopf("cache-control"), "no-store");
  // A trailing slash is not trimmed, so the path stays unknown.
  EXPECT_EQ(get("/api/eintraege/").status, 404u);
}

TEST_F(HttpRouter, WrongMethodIs405WithAllow) {
  auto a = senden(http::verb::delete_, "/api/status");
  EXPECT_EQ(a.status, 405u);
  EXPECT_EQ(a.koerper, "");
  EXPECT_EQ(a.kopf("allow"), "GET,HEAD");
  EXPECT_EQ(a.kopf("cache-control"), "no-store");
  // The request carries a valid body so that the 405 can come only from the method.
  auto b = senden(http::verb::patch, "/api/kategorien/reihenfolge", "{}");
  EXPECT_EQ(b.status, 405u);
  EXPECT_EQ(b.kopf("allow"), "PUT");
}

TEST_F(HttpRouter, HeadAnswersLikeGetWithoutBody) {
  auto get_a = get("/api/status");
  auto head = senden(http::verb::head, "/api/status");
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.koerper, "");
  EXPECT_EQ(head.kopf("content-type"), "application/json");
  // HEAD sends no body but announces the length of the GET body.
  EXPECT_EQ(head.kopf("content-length"), std::to_string(get_a.koerper.size()));
}

TEST_F(HttpRouter, BadIdIsRejectedBeforeTheBody) {
  auto a = get("/api/eintraege/abc");
  EXPECT_EQ(a.status, 400u);
  EXPECT_TRUE(a.koerper.starts_with("Invalid URL: Cannot parse ")) << a.koerper;
  EXPECT_NE(a.koerper.find("abc"), std::string::npos);
  // The path is looked at before the content type.
  auto b = senden(http::verb::post, "/api/eintraege/x/zurueckstellen", "{}", {{"content-type", "text/plain"}});
  EXPECT_EQ(b.status, 400u);
  EXPECT_TRUE(b.koerper.starts_with("Invalid URL: ")) << b.koerper;
}

TEST_F(HttpRouter, PageAndFonts) {
  auto seite = get("/");
  EXPECT_EQ(seite.status, 200u);
  EXPECT_EQ(seite.kopf("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(seite.koerper.find("<title>Merivo</title>"), std::string::npos);

  struct Fall {
    const char* name;
    unsigned status;
    std::size_t groesse;
  };
  // Only the two embedded fonts are served, at their exact sizes. The name match is
  // case-sensitive, and an encoded slash, an encoded NUL or any other file name gives an empty
  // 404.
  const Fall faelle[] = {{"GeistMono.woff2", 200, 58048},  {"Geist.woff2", 200, 56800},
                         {"geist.woff2", 404, 0},          {"..%2Fkh_web.h", 404, 0},
                         {"Geist.woff2%00", 404, 0},       {"OFL.txt", 404, 0}};
  for (const Fall& f : faelle) {
    auto a = get(std::string("/assets/fonts/") + f.name);
    EXPECT_EQ(a.status, f.status) << f.name;
    EXPECT_EQ(a.koerper.size(), f.groesse) << f.name;
    if (f.status == 200) {
      EXPECT_EQ(a.kopf("content-type"), "font/woff2");
    }
    // cache-control appears exactly once, on 404 answers as well.
    EXPECT_EQ(a.anzahl("cache-control"), 1) << f.name;
  }
}

TEST(HttpSeite, PageFileOverridesTheBuiltInPage) {
  TempOrdner ordner;
  {
    // The page file is written and closed before the server that reads it starts.
    std::ofstream(ordner / "seite.html") << "<p>eigene Seite</p>";
  }
  auto start = test_start(ordner / "merivo.db");
  start.seiten_pfad = ordner / "seite.html";
  TestServer server(start);
  EXPECT_EQ(anfrage(server.port(), http::verb::get, "/").koerper, "<p>eigene Seite</p>");

  // When the configured page file is missing, the built-in page is served with 200.
  auto fehlt = test_start(ordner / "zwei.db");
  fehlt.seiten_pfad = ordner / "gibt-es-nicht.html";
  TestServer zweiter(fehlt);
  auto a = anfrage(zweiter.port(), http::verb::get, "/");
  EXPECT_EQ(a.status, 200u);
  EXPECT_NE(a.koerper.find("<title>Merivo</title>"), std::string::npos);
}

}  // namespace
}  // namespace kh_test
