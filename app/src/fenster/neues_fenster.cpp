/*
 * Decides per address whether a page's request for a new window goes to the desktop browser. The
 * scheme is the text before the first colon, compared without regard to case, and only an http or
 * https scheme starts xdg-open.
 */
#include "fenster/neues_fenster.h"

#include <glib.h>

#include <string>

#include "gemeinsam/text.h"

namespace kh_app {

bool im_browser_oeffnen(std::string_view adresse) {
  const auto doppelpunkt = adresse.find(':');
  if (doppelpunkt == std::string_view::npos) return false;
  const std::string_view schema = adresse.substr(0, doppelpunkt);
  return kh_core::text::ascii_gleich_ohne_fall(schema, "http") ||
         kh_core::text::ascii_gleich_ohne_fall(schema, "https");
}

void browser_starten(std::string_view adresse) {
  // A string_view need not end in a NUL, and the argument vector wants mutable C strings, so the
  // address is copied first.
  std::string kopie(adresse);
  gchar* argumente[] = {const_cast<gchar*>("xdg-open"), kopie.data(), nullptr};
  // The child is reaped by GLib; its output goes where ours goes.
  g_spawn_async(nullptr, argumente, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                nullptr);
}

void neues_fenster_angefragt(std::string_view adresse) {
  if (im_browser_oeffnen(adresse)) browser_starten(adresse);
}

}  // namespace kh_app
