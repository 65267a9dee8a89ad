// An answer's file written from pieces holds exactly the pieces joined, however many there are
// (more than one write call takes) and whatever their sizes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "http/festtext.h"

namespace {

// Reads the file back through its descriptor from offset 0 up to groesse() bytes, looping because
// pread may return fewer bytes than asked.
std::string inhalt(const kh_server::Festtext& t) {
  std::string aus(t.groesse(), '\0');
  std::size_t gelesen = 0;
  while (gelesen < aus.size()) {
    const ssize_t n = ::pread(t.fd(), aus.data() + gelesen, aus.size() - gelesen,
                              static_cast<off_t>(gelesen));
    // On an error or an early end of file the loop stops, and the shortened string then fails the
    // comparison in the test.
    if (n <= 0) break;
    gelesen += static_cast<std::size_t>(n);
  }
  aus.resize(gelesen);
  return aus;
}

TEST(Festtext, StueckeWerdenZusammenGeschrieben) {
  // A piece of 3 MiB plus 7 bytes, so the total is not a round size.
  const std::string gross(3 * 1024 * 1024 + 7, 'g');
  std::vector<std::string> viele;
  // Gives 5000 pieces, more than one write call takes, with every seventh piece empty (i = 0, 7,
  // 14, …).
  for (int i = 0; i < 5000; ++i) viele.push_back(i % 7 == 0 ? "" : std::to_string(i) + ",");
  struct Fall {
    const char* name;
    std::vector<std::string_view> stuecke;
  };
  std::vector<Fall> faelle = {
      {"keine", {}},
      {"nur leere", {"", ""}},
      {"eines", {"[1,2]"}},
      {"gross zwischen kleinen", {"[", gross, ",", gross, "]"}},
  };
  // The views in this case point into viele and gross, which both outlive the loop below.
  Fall mehr{"mehr als ein Aufruf nimmt", {}};
  for (const std::string& s : viele) mehr.stuecke.push_back(s);
  mehr.stuecke.push_back(gross);
  faelle.push_back(mehr);
  for (const Fall& f : faelle) {
    std::string erwartet;
    // The expected content is the plain concatenation; empty pieces add nothing, so "keine" and
    // "nur leere" both expect an empty file of size 0.
    for (std::string_view s : f.stuecke) erwartet += s;
    auto t = kh_server::Festtext::machen(f.stuecke);
    ASSERT_TRUE(t) << f.name;
    EXPECT_EQ(t->groesse(), erwartet.size()) << f.name;
    EXPECT_EQ(inhalt(*t), erwartet) << f.name;
  }
}

}  // namespace
