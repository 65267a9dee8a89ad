// Small helpers of the store's writers.
#pragma once

#include <optional>
#include <string>

namespace kh_server::store {

// Trims Unicode white space at both ends; absent stays absent, a blank text becomes absent.
std::optional<std::string> leer_zu_none(const std::optional<std::string>& text);

}  // namespace kh_server::store
