// The tool catalogue that "tools/list" hands to AI assistants: the seven tools with their
// titles, descriptions, hints and input schemas. Assistants read it to learn the tools, so every
// text here is part of the external interface. Objects come out with their members sorted by
// name (nlohmann::json); arrays keep their order. Pure functions, built anew on every call.
#pragma once

#include <nlohmann/json.hpp>

namespace kh_server::agent {

// The seven tool descriptors in catalogue order.
nlohmann::json werkzeuge();

// The task properties shared by create_task and update_task, with "parent_id" added when
// `anlegen` is true, else "id".
nlohmann::json felder(bool anlegen);

}  // namespace kh_server::agent
