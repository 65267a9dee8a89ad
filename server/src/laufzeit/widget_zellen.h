// Two process-wide hooks for a host program that embeds the server together with a home-screen
// widget. Nothing in this program writes the first or sets the second; they act once a host does.
//  - WIDGET_OEFFNEN: the id of an entry the user tapped in the widget, waiting for the page to
//    ask for it (a second write before that replaces the first). Lock its mutex for any access.
//  - WIDGET_NEU_LADEN: set once; called on the sync thread, inside its locked step, after a pass
//    rewrote the widget list. It must return without waiting for the database connection.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "laufzeit/zelle.h"

namespace kh_server {

inline Gesperrt<std::optional<int64_t>> WIDGET_OEFFNEN{};
inline EinmalZelle<std::function<void()>> WIDGET_NEU_LADEN;

}  // namespace kh_server
