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

std::string jetzt_rfc3339() {
  Lokal l = lokal_jetzt();
  char zeit[32];
  std::strftime(zeit, sizeof zeit, "%Y-%m-%dT%H:%M:%S", &l.tm);
  long versatz = l.tm.tm_gmtoff / 60;
  char vorzeichen = versatz < 0 ? '-' : '+';
  if (versatz < 0) versatz = -versatz;
  char puffer[64];
  std::snprintf(puffer, sizeof puffer, "%s.%06ld%c%02ld:%02ld", zeit, l.mikro, vorzeichen,
                versatz / 60, versatz % 60);
  return puffer;
}

}  // namespace store
}  // namespace kh_server
