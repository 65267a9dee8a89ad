// The standard descriptors of a process that may have been started with some of them closed
// (a host that closes standard input, a privileged step run by pkexec).
#pragma once

namespace kh_app {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no descriptor
// the program makes later (a signalfd, a pipe, a file) takes their place and is read as input or
// written to as output. To be called first, before anything else opens a descriptor.
void standard_deskriptoren_sichern();

}  // namespace kh_app
