// The built-in page the window shows when the server did not publish a port in time: one
// standalone German HTML document without script, link or image.
#pragma once

#include <string_view>

namespace kh_app {

std::string_view fehlerseite();

}  // namespace kh_app
