// The page and its two fonts, compiled into the program. Views stay valid for the whole run.
#pragma once

#include <string_view>

namespace kh_web {

std::string_view seite();       // index.html
std::string_view geist();       // fonts/Geist.woff2
std::string_view geist_mono();  // fonts/GeistMono.woff2

}  // namespace kh_web
