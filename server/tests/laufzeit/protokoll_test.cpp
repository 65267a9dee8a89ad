// Logging set-up: the level from the environment, "info" when unreadable, set up only once.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <cstdlib>

#include "laufzeit/protokoll.h"

namespace {

TEST(Protokoll, UnlesbareStufeGibtInfoUndZweiterAufrufBehaeltDieErste) {
  // Other tests of this binary may have set logging up already; then only the second half holds.
  bool schon_eingerichtet = spdlog::get("kh_server") != nullptr;
  ::setenv("SPDLOG_LEVEL", "gesprächig", 1);
  kh_server::protokoll_einrichten();
  auto logger = spdlog::get("kh_server");
  ASSERT_NE(logger, nullptr);
  if (!schon_eingerichtet) {
    EXPECT_EQ(spdlog::default_logger(), logger);
    EXPECT_EQ(logger->level(), spdlog::level::info);
  }
  auto stufe = logger->level();

  ::setenv("SPDLOG_LEVEL", "debug", 1);
  kh_server::protokoll_einrichten();
  EXPECT_EQ(spdlog::get("kh_server"), logger);
  EXPECT_EQ(logger->level(), stufe);
  ::unsetenv("SPDLOG_LEVEL");
}

TEST(Protokoll, FarbeNurMitNoColorAus) {
  struct Fall {
    const char* no_color;
    bool farbe;
  };
  const Fall faelle[] = {
      {nullptr, true}, {"", true}, {"1", false}, {"0", false}, {"ja", false}, {"\xff\xfe", true},
  };
  for (const Fall& f : faelle)
    EXPECT_EQ(kh_server::farbe_an(f.no_color), f.farbe) << (f.no_color ? f.no_color : "(unset)");
}

}  // namespace
