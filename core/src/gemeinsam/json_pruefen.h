// A check of JSON text by the same reader as json.h, for callers that only need to know whether a
// text is JSON (the import's look at a picked file). Stateless; safe from any thread.
#pragma once

#include <string_view>

namespace kh_core::json {

// Whether the text is one well-formed JSON value (white space around it allowed), checked
// without building it.
bool wohlgeformt(std::string_view text);

}  // namespace kh_core::json
