// The widget's open request hands a waiting entry id to the page exactly once.
#include <gtest/gtest.h>

#include "http_hilfe.h"
#include "laufzeit/widget_zellen.h"

namespace kh_test {
namespace {

void vormerken(std::optional<int64_t> id) {
  kh_server::WIDGET_OEFFNEN.gesperrt([&](std::optional<int64_t>& wert) { wert = id; });
}

TEST_F(HttpTest, WidgetOpenHandsAnIdOverOnce) {
  vormerken(std::nullopt);
  auto leer = senden(http::verb::post, "/api/widget/oeffnen");
  EXPECT_EQ(leer.status, 200u);
  EXPECT_EQ(leer.kopf("content-type"), "application/json");
  EXPECT_EQ(leer.koerper, "null");

  vormerken(7);
  vormerken(42);  // a second write before the page asks replaces the first
  EXPECT_EQ(
      senden(http::verb::post, "/api/widget/oeffnen", "not read", {{"content-type", "text/plain"}})
          .koerper,
      "42");
  EXPECT_EQ(senden(http::verb::post, "/api/widget/oeffnen").koerper, "null");

  vormerken(-9007199254740993);
  EXPECT_EQ(senden(http::verb::post, "/api/widget/oeffnen").koerper, "-9007199254740993");
  EXPECT_EQ(get("/api/widget/oeffnen").status, 405u);
}

}  // namespace
}  // namespace kh_test
