#include "prozess/deskriptoren.h"

#include <fcntl.h>
#include <unistd.h>

namespace kh_app {

void standard_deskriptoren_sichern() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    // The lowest free number: this one, as every lower one is open.
    const int neu = ::open("/dev/null", O_RDWR);
    if (neu >= 0 && neu != fd) ::close(neu);
  }
}

}  // namespace kh_app
