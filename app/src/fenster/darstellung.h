// How the web view draws. WebKit composites the page on the GPU when it can. Without one (a
// virtual display, a machine without a render node) its composited drawing into a GTK 3 window
// comes through a software path that leaves an area stale after a menu or dialog covered it, and
// may leave the first page undrawn, until the page itself repaints. There the web view draws
// without accelerated compositing: straight into the window, like any GTK widget. With a GPU
// WebKit keeps its own choice.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

namespace kh_app {

// True when a DRM render node ("renderD*") in `geraete` can be opened for reading and writing.
bool grafikkarte_da(const std::filesystem::path& geraete = "/dev/dri");

// Sets the web view's hardware-acceleration policy as described above.
void darstellung_waehlen(WebKitSettings* einstellungen);

}  // namespace kh_app
