/*
 * Loads the window module: the shared library FENSTER_MODUL beside the running executable (found
 * through /proc/self/exe) is opened with dlopen, and its entry FENSTER_EINSTIEG is called to get
 * the module's table. Any failure prints a reason to standard error and gives null.
 */
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "fenster/modul.h"

namespace kh_app {

namespace {

const FensterModul* laden() {
  std::error_code ec;
  const auto programm = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "Fenster-Modul: Programmpfad unbekannt (%s)\n", ec.message().c_str());
    return nullptr;
  }
  const auto pfad = programm.parent_path() / FENSTER_MODUL;
  // Loaded for good: the window runs until the process ends.
  void* modul = ::dlopen(pfad.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!modul) {
    std::fprintf(stderr, "Fenster-Modul nicht geladen: %s\n", ::dlerror());
    return nullptr;
  }
  using Einstieg = const FensterModul* (*)();
  auto einstieg = reinterpret_cast<Einstieg>(::dlsym(modul, FENSTER_EINSTIEG));
  if (!einstieg) {
    std::fprintf(stderr, "Fenster-Modul unvollständig: %s\n", ::dlerror());
    return nullptr;
  }
  return einstieg();
}

}  // namespace

const FensterModul* fenster_modul_laden() {
  // A function-local static, so the load runs on the first call only, even when first calls race.
  // A null result is kept too, so later calls never retry.
  static const FensterModul* modul = laden();
  return modul;
}

}  // namespace kh_app
