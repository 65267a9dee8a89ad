// The sync routes on a server without a sync location: they answer, store the settings and
// change the status, and there is no thread to wake.
#include <gtest/gtest.h>

#include "http_hilfe.h"

namespace {

class HttpAbgleich : public kh_test::HttpTest {};

TEST_F(HttpAbgleich, WithoutALocationTheRoutesStillAnswer) {
  auto s = get("/api/abgleich");
  ASSERT_EQ(s.status, 200u);
  EXPECT_EQ(s.json()["hinweis"], "Kein Abgleich im Test.");
  EXPECT_TRUE(s.json()["ein"]);
  EXPECT_EQ(s.json()["geraet"].get<std::string>().size(), 12u);

  auto jetzt = senden(kh_test::http::verb::post, "/api/abgleich/jetzt");
  EXPECT_EQ(jetzt.status, 200u);
  EXPECT_EQ(jetzt.koerper, s.koerper);

  auto aus = senden(kh_test::http::verb::put, "/api/abgleich", R"({"ein": false})");
  ASSERT_EQ(aus.status, 200u);
  EXPECT_EQ(aus.json()["hinweis"], "Aus – dieses Gerät gleicht nicht ab.");
  EXPECT_FALSE(aus.json()["ein"]);
  auto name = senden(kh_test::http::verb::put, "/api/abgleich", R"({"ein": null, "name": "Büro"})");
  EXPECT_EQ(name.json()["name"], "Büro");
  EXPECT_EQ(get("/api/abgleich").koerper, name.koerper) << "the status stays as the last change left it";

  // The settings are stored: a new start reads them.
  kh_test::TestServer zweiter(kh_test::test_start(db_pfad));
  auto neu = kh_test::anfrage(zweiter.port(), kh_test::http::verb::get, "/api/abgleich");
  EXPECT_FALSE(neu.json()["ein"]);
  EXPECT_EQ(neu.json()["name"], "Büro");
}

}  // namespace
