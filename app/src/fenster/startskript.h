// The start-up script that every page load in the window runs before the page's own script.
#pragma once

#include <string>
#include <string_view>

namespace kh_app {

// "window.__KH_VERSION = \"{version}\";" with the version as a double-quoted literal whose
// quotes, backslashes and control characters are escaped.
std::string versionsskript(std::string_view version);

}  // namespace kh_app
