/*
 * Draws the app icon from the SVG bytes compiled into the module through a GdkPixbufLoader.
 * GObjekt holds the loader and GFehler holds its errors, so both are released on every return
 * path.
 */
#include "fenster/symbol.h"

#include <cstddef>

#include "fenster/gobjekt.h"

namespace kh_web::daten {
extern const unsigned char app_symbol[];
extern const std::size_t app_symbol_groesse;
}  // namespace kh_web::daten

namespace kh_app {

GdkPixbuf* app_symbol(int kante) {
  GFehler fehler;
  auto leser =
      GObjekt<GdkPixbufLoader>::uebernehmen(gdk_pixbuf_loader_new_with_type("svg", fehler.ziel()));
  // Without an SVG loader in GdkPixbuf no loader can be made, and there is no icon.
  if (!leser) return nullptr;
  // The size is set before any bytes are written, so the SVG is rendered at kante × kante and not
  // at its own size.
  gdk_pixbuf_loader_set_size(leser.get(), kante, kante);
  const bool gelesen = gdk_pixbuf_loader_write(leser.get(), kh_web::daten::app_symbol,
                                               kh_web::daten::app_symbol_groesse, fehler.ziel()) &&
                       gdk_pixbuf_loader_close(leser.get(), fehler.ziel());
  if (!gelesen) {
    // A failed write leaves the loader open. Closing it without an error target ends it before its
    // owner drops it.
    gdk_pixbuf_loader_close(leser.get(), nullptr);
    return nullptr;
  }
  GdkPixbuf* bild = gdk_pixbuf_loader_get_pixbuf(leser.get());
  // The pixbuf belongs to the loader, which is unreferenced on return. The reference that the
  // caller receives is therefore added here.
  return bild ? GDK_PIXBUF(g_object_ref(bild)) : nullptr;
}

}  // namespace kh_app
