// A stand-in for the installed program in the updater tests: the privileged step of
// `merivo --update-installieren`, with the tests' fixed key built in instead of the maker's.
#include "update/admin_schritt.h"
#include "update_testschluessel.h"

int main(int argc, char** argv) {
  if (!kh_app::update::ist_admin_schritt(argc, argv)) return 64;
  return kh_app::update::admin_schritt(argc, argv, kh_test::TESTSCHLUESSEL_OEFFENTLICH);
}
