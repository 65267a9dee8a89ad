// The built-in page the window shows when the server did not publish a port in time: one
// standalone German HTML document without script, link or image. `grund`, why the server did not
// start, is shown below the general text (escaped); nothing when it is empty.
#pragma once

#include <string>
#include <string_view>

namespace kh_app {

std::string fehlerseite(std::string_view grund = {});

}  // namespace kh_app
