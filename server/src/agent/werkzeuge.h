// The tool catalogue that "tools/list" hands to AI assistants: the seven tools with their
// titles, descriptions, hints and input schemas. Assistants read it to learn the tools, so every
// text here is part of the external interface. Objects come out with their members sorted by
// name (the agent's writers sort them); arrays keep their order. Pure functions, built anew on every call.
#pragma once

#include "gemeinsam/json.h"

namespace kh_server::agent {

// The seven tool descriptors in catalogue order.
kh_core::json::Wert werkzeuge();

// The task properties shared by create_task and update_task, with "parent_id" added when
// `anlegen` is true, else "id".
kh_core::json::Wert felder(bool anlegen);

}  // namespace kh_server::agent
