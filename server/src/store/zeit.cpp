/*
 * Reads the system clock and formats it as local time via localtime_r. It yields today's date, a
 * stamp precise to the second, and an RFC 3339 stamp with microseconds and the zone offset.
 */
#include "store/zeit.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

namespace kh_server {

kh_core::Datum heute() { return kh_core::Datum::heute_lokal(); }

namespace store {

namespace {
struct Lokal {
  std::tm tm{};
  long mikro = 0;
};
Lokal lokal_jetzt() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  Lokal l;
  time_t sek = tv.tv_sec;
  ::localtime_r(&sek, &l.tm);
  l.mikro = static_cast<long>(tv.tv_usec);
  return l;
}
}  // namespace

std::string jetzt() {
  Lokal l = lokal_jetzt();
  char puffer[32];
  std::strftime(puffer, sizeof puffer, "%Y-%m-%dT%H:%M:%S", &l.tm);
  return puffer;
}

std::string jetzt_rfc3339() { return rfc3339(std::chrono::system_clock::now()); }

std::string rfc3339(std::chrono::system_clock::time_point zeit) {
  // Flooring rather than truncating keeps the fraction within 0..999999, even for time points
  // before the epoch.
  const auto sekunde = std::chrono::floor<std::chrono::seconds>(zeit);
  const int mikro = static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(zeit - sekunde).count());
  const time_t sek = std::chrono::system_clock::to_time_t(sekunde);
  std::tm tm{};
  ::localtime_r(&sek, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  // tm_gmtoff is seconds east of UTC. In minutes it splits into hours and minutes: -12600 s is
  // -210 min, written "-03:30".
  int versatz = static_cast<int>(tm.tm_gmtoff / 60);
  const char vorzeichen = versatz < 0 ? '-' : '+';
  if (versatz < 0) versatz = -versatz;
  char puffer[96];
  std::snprintf(puffer, sizeof puffer, "%s.%06d%c%02d:%02d", text, mikro, vorzeichen, versatz / 60, versatz % 60);
  return puffer;
}

}  // namespace store
}  // namespace kh_server
