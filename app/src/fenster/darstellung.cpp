/*
 * Turns off WebKit's accelerated compositing when no render node can be opened; otherwise the
 * settings stay as WebKit chose.
 */
#include "fenster/darstellung.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <system_error>

namespace kh_app {

bool grafikkarte_da(const std::filesystem::path& geraete) {
  std::error_code ec;
  // A missing or unreadable folder sets ec and yields no entries, so the answer is then false.
  for (const auto& e : std::filesystem::directory_iterator(geraete, ec)) {
    if (!e.path().filename().string().starts_with("renderD")) continue;
    const int fd = ::open(e.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    ::close(fd);
    return true;
  }
  return false;
}

void darstellung_waehlen(WebKitSettings* einstellungen) {
  if (!grafikkarte_da())
    webkit_settings_set_hardware_acceleration_policy(einstellungen,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace kh_app
