// Children inherited from the image this process replaced. An update restarts the program by
// executing the new one in the same process: the old image's children (the window's WebKit
// helper processes) stay children of this process and end soon after, and they would stay
// zombies until the process ends unless someone waits for them.
//
// `geerbte_kinder_ernten` runs once at the very start, before this image starts any child of its
// own, so every child found then is an inherited one. Exited ones are reaped at once; for each
// one still running a thread of its own (all signals blocked) waits for that pid only. Children
// started later (WebKit's helpers, the browser opener) are never waited for here: the code that
// started them reaps them.
#pragma once

#include <sys/types.h>

#include <string_view>
#include <vector>

namespace kh_app {

// The parent's pid in the text of a "/proc/<pid>/stat" file; -1 when the text is not one.
pid_t eltern_aus_stat(std::string_view stat);

// The pids of the running process's children, read from /proc (empty when it cannot be read).
std::vector<pid_t> kinder();

// Reaps the inherited children as described above. Call it before any child is started.
void geerbte_kinder_ernten();

}  // namespace kh_app
