// The version of the running app: compared with the offered update, shown in the About box and
// handed to the page.
#pragma once

#include <string_view>

namespace kh_app {

inline constexpr std::string_view APP_VERSION = "0.1.23";

}  // namespace kh_app
