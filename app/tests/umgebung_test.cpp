// Mode choice and the wished port from KH_PORT.
#include <gtest/gtest.h>

#include "prozess/umgebung.h"

namespace {

// Expects mcp_modus to be true only when some argument, even the first, equals "--mcp" exactly;
// other case, a suffix or a single dash do not count.
TEST(Umgebung, McpModeOnlyForTheExactWord) {
  struct Fall {
    std::vector<std::string_view> argumente;
    bool mcp;
  };
  const Fall faelle[] = {
      {{"merivo"}, false},
      {{"merivo", "--mcp"}, true},
      {{"--mcp"}, true},
      {{"merivo", "x", "--mcp", "y"}, true},
      {{"merivo", "--MCP"}, false},
      {{"merivo", "--mcp=1"}, false},
      {{"merivo", "-mcp"}, false},
  };
  // The argument count in the failure message tells the cases apart.
  for (const Fall& f : faelle) EXPECT_EQ(kh_app::mcp_modus(f.argumente), f.mcp) << f.argumente.size();
}

TEST(Umgebung, WishedPort) {
  struct Fall {
    std::optional<std::string_view> wert;
    uint16_t port;
  };
  // Unset, above 65535, negative, padded or non-digit values fall back to 8790; one leading plus
  // and leading zeros are accepted, so "00080" gives 80.
  const Fall faelle[] = {
      {std::nullopt, 8790}, {"8080", 8080}, {"+8080", 8080}, {"0", 0},       {"65535", 65535},
      {"65536", 8790},      {"-1", 8790},   {"", 8790},      {"8080 ", 8790}, {" 8080", 8790},
      {"abc", 8790},        {"+", 8790},    {"++1", 8790},   {"0008080", 8080}, {"99999999999", 8790}, {"00080", 80},
  };
  // An unset value is printed as "(unset)" in the failure message.
  for (const Fall& f : faelle)
    EXPECT_EQ(kh_app::wunsch_port(f.wert), f.port) << (f.wert ? std::string(*f.wert) : "(unset)");
}

}  // namespace
