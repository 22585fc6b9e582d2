/*
 * Draws the compiled-in SVG icon at 32 by 32 through a GdkPixbuf loader, and returns a new image
 * that the caller owns, or null after logging the reason.
 */
#include "shell/app_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "common/log.h"

namespace kelvane {

GdkPixbuf* window_icon() {
  auto svg = app_icon_svg();
  g_autoptr(GError) error = nullptr;
  // g_autoptr frees the loader and the error on every return path.
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("svg", &error);
  if (loader) {
    gdk_pixbuf_loader_set_size(loader, kWindowIconSize, kWindowIconSize);
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()), svg.size(), &error) &&
        gdk_pixbuf_loader_close(loader, &error)) {
      GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
      // The loader owns its pixbuf; gdk_pixbuf_add_alpha returns a new one, so the image survives
      // the loader's release.
      if (image) return gdk_pixbuf_add_alpha(image, FALSE, 0, 0, 0);  // a copy in RGBA
    }
  }
  log::err("[Shell] Cannot draw the window icon: {}", error ? error->message : "no image");
  return nullptr;
}

}  // namespace kelvane
