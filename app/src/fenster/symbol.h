// The app's own icon (the picture of the installed "merivo.svg"), compiled into the window
// module so that it is there also where nothing is installed. Main thread only.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace kh_app {

// The icon drawn at `kante` × `kante` pixels as a new reference; nullptr when it cannot be drawn
// (GdkPixbuf without its SVG loader).
GdkPixbuf* app_symbol(int kante);

}  // namespace kh_app
