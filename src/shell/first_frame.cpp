#include "shell/first_frame.h"

#include <gdk/gdkx.h>

#include <bit>
#include <cmath>
#include <memory>
#include <utility>

#include "shell/startup_trace.h"

namespace kelvane {
namespace {

// The layer return. Composed layers wait for their shader programs to compile, which on a software
// renderer without a warm shader cache holds the first frame for a second or more, so the first
// screen is painted without them. They come back (the backdrop blur of dialogs and overlays needs
// them) at the first input, before the page sees it, so that whatever it opens is drawn with them
// from its first frame; or, with no input, once the first frame's entrance motions are over and
// nothing on screen has a backdrop filter, so that nothing the user looks at changes by itself.
// A translucent page keeps its layers from the start: without them WebKitGTK draws a page under an
// opacity as if it were opaque.
// It can go once a composed first frame comes as fast as a plain one: a web view that keeps its
// compiled shader programs from one run to the next.

constexpr guint kLayersAfterFirstFrameMs = 2000;
constexpr guint kLayersRetryMs = 1000;
constexpr const char* kLayersKey = "kelvane-layers";

struct LayerReturn {
  WebKitHardwareAccelerationPolicy policy;
  guint timer = 0;
  bool back = false;
};

// Null when the first screen was painted with its layers.
LayerReturn* layer_return(WebKitWebView* view) {
  return static_cast<LayerReturn*>(g_object_get_data(G_OBJECT(view), kLayersKey));
}

gboolean bring_layers_back_on_input(GtkWidget* widget, GdkEvent*, gpointer);

void bring_layers_back(WebKitWebView* view) {
  auto* layers = layer_return(view);
  if (!layers || layers->back) return;
  layers->back = true;
  if (layers->timer) g_source_remove(std::exchange(layers->timer, 0));
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(bring_layers_back_on_input), nullptr);
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view), layers->policy);
  startup_trace::step("composed layers back");
}

gboolean bring_layers_back_on_input(GtkWidget* widget, GdkEvent*, gpointer) {
  bring_layers_back(WEBKIT_WEB_VIEW(widget));
  return FALSE;  // the event goes on to the page
}

// True while the page shows something drawn through a backdrop filter.
constexpr const char* kBackdropShownScript =
    "for (const e of document.querySelectorAll('*')) {"
    "  const s = getComputedStyle(e);"
    "  if ((s.backdropFilter || s.webkitBackdropFilter || 'none') !== 'none') return true;"
    "}"
    "return false;";

gboolean layers_timer_due(gpointer data);

void on_backdrop_checked(GObject* source, GAsyncResult* result, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(source);
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) shown = webkit_web_view_call_async_javascript_function_finish(view, result, &error);
  auto* layers = layer_return(view);
  if (!layers || layers->back) return;
  if (shown && jsc_value_is_boolean(shown) && jsc_value_to_boolean(shown)) {
    layers->timer = g_timeout_add(kLayersRetryMs, layers_timer_due, view);
    return;
  }
  bring_layers_back(view);
}

gboolean layers_timer_due(gpointer data) {
  auto* view = WEBKIT_WEB_VIEW(data);
  layer_return(view)->timer = 0;
  // The view outlives the call: a view destroyed meanwhile finishes it with an error.
  webkit_web_view_call_async_javascript_function(view, kBackdropShownScript, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_backdrop_checked, nullptr);
  return G_SOURCE_REMOVE;
}

// Counted from the page's first frame: counted from the load, a first frame late on a busy machine
// had the layers back before it or during its entrance motions.
void bring_layers_back_after_first_frame(WebKitWebView* view) {
  auto* layers = layer_return(view);
  if (layers && !layers->back && !layers->timer)
    layers->timer = g_timeout_add(kLayersAfterFirstFrameMs, layers_timer_due, view);
}

void forget_layer_return(gpointer data) {
  std::unique_ptr<LayerReturn> layers(static_cast<LayerReturn*>(data));
  if (layers->timer) g_source_remove(layers->timer);
}

void paint_first_screen_without_layers(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  auto layers = std::make_unique<LayerReturn>(LayerReturn{webkit_settings_get_hardware_acceleration_policy(settings)});
  g_object_set_data_full(G_OBJECT(view), kLayersKey, layers.release(), forget_layer_return);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  for (const char* input : {"button-press-event", "key-press-event", "touch-event"})
    g_signal_connect(view, input, G_CALLBACK(bring_layers_back_on_input), nullptr);
}

// The held background. The view is transparent, for the page's rounded corners and its opacity, so
// with no page painted yet the window would show black (no compositor) or the desktop through it.
// Until the view has drawn its page, the page's background at the page's opacity (from the record
// the page keeps) is the X window's own background, which the server draws from the map on, before
// GTK has drawn anything, and the window's paint under the view. An opaque one is also the view's own
// background until the page's first frame; a translucent one never lies under the page: it would
// count twice.
// It can go once the window maps with its page's first frame already painted.

constexpr const char* kHeldKey = "kelvane-held-background";

struct HeldBackground {
  GdkRGBA colour;
  gulong draw_handler = 0;
};

bool desktop_prefers_dark() {
  gboolean prefer_dark = FALSE;
  g_autofree char* theme = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme,
               nullptr);
  return prefer_dark || (theme && g_str_has_suffix(theme, "-dark"));
}

// Whether `drawing` covers the middle of what is being drawn: the page paints its whole window but
// the rounded corners, so a view with nothing there has not drawn a frame of its page yet.
bool drawn_in_middle(cairo_t* cr, cairo_pattern_t* drawing) {
  double x1, y1, x2, y2;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* at = cairo_create(probe);
  cairo_translate(at, -std::floor((x1 + x2) / 2), -std::floor((y1 + y2) / 2));
  cairo_set_source(at, drawing);
  cairo_paint(at);
  cairo_destroy(at);
  cairo_surface_flush(probe);
  guint32 pixel = *reinterpret_cast<const guint32*>(cairo_image_surface_get_data(probe));
  cairo_surface_destroy(probe);
  return (pixel >> 24) != 0;
}

// The window draws itself (its view) aside first, to see whether the view has drawn its page yet.
gboolean paint_held_under_view(GtkWidget* window, cairo_t* cr, gpointer data) {
  auto* held = static_cast<HeldBackground*>(data);
  cairo_push_group(cr);
  GTK_WIDGET_GET_CLASS(window)->draw(window, cr);
  cairo_pattern_t* drawing = cairo_pop_group(cr);
  bool drawn = drawn_in_middle(cr, drawing);
  if (!drawn) {
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    gdk_cairo_set_source_rgba(cr, &held->colour);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  }
  cairo_set_source(cr, drawing);
  cairo_paint(cr);
  cairo_pattern_destroy(drawing);
  if (drawn) g_signal_handler_disconnect(window, std::exchange(held->draw_handler, 0));
  return TRUE;  // drawn in full
}

// The server paints a window's background pixel on every exposure, the map's first, before GTK has
// drawn anything. GDK sets only an opaque one; a translucent one is set here as the window's visual
// holds it, premultiplied, so that a composited desktop shows it at the page's opacity as well.
unsigned long premultiplied_pixel(GdkVisual* visual, const GdkRGBA& colour) {
  guint32 masks[3];
  int shifts[3];
  gdk_visual_get_red_pixel_details(visual, &masks[0], &shifts[0], nullptr);
  gdk_visual_get_green_pixel_details(visual, &masks[1], &shifts[1], nullptr);
  gdk_visual_get_blue_pixel_details(visual, &masks[2], &shifts[2], nullptr);
  guint32 alpha_mask = ~(masks[0] | masks[1] | masks[2]);
  auto scaled = [](double value, guint32 mask, int shift) {
    return (static_cast<unsigned long>(value * (mask >> shift) + 0.5) << shift) & mask;
  };
  unsigned long pixel = alpha_mask ? scaled(colour.alpha, alpha_mask, std::countr_zero(alpha_mask)) : 0;
  double channels[3] = {colour.red, colour.green, colour.blue};
  for (int i = 0; i < 3; ++i) pixel |= scaled(channels[i] * colour.alpha, masks[i], shifts[i]);
  return pixel;
}

void set_server_background(GtkWidget* window, const GdkRGBA* colour) {
  GdkWindow* surface = gtk_widget_get_window(window);
  if (!surface) return;
  if (colour && colour->alpha < 1) {
    GdkVisual* visual = gdk_window_get_visual(surface);
    if (GDK_IS_X11_WINDOW(surface) && gdk_visual_get_depth(visual) == 32)
      XSetWindowBackground(GDK_WINDOW_XDISPLAY(surface), GDK_WINDOW_XID(surface), premultiplied_pixel(visual, *colour));
    return;
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (colour)
    gdk_window_set_background_rgba(surface, colour);
  else
    gdk_window_set_background_pattern(surface, nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void on_window_realized(GtkWidget* window, gpointer data) {
  set_server_background(window, &static_cast<const HeldBackground*>(data)->colour);
}

void on_first_frame_shown(GObject* source, GAsyncResult* result, gpointer data) {
  g_autoptr(GtkWidget) window = GTK_WIDGET(data);
  auto* view = WEBKIT_WEB_VIEW(source);
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) ignored = webkit_web_view_call_async_javascript_function_finish(view, result, &error);
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  set_server_background(window, nullptr);
  gtk_widget_queue_draw(window);
  startup_trace::step("page background cleared");
  bring_layers_back_after_first_frame(view);
}

// Resolves once what the page first mounted into its root has been painted: the frame after the
// one that laid it out.
constexpr const char* kFirstFrameScript =
    "await new Promise((shown) => {"
    "  const painted = () => requestAnimationFrame(() => requestAnimationFrame(shown));"
    "  const root = document.getElementById('root');"
    "  if (!root || root.firstChild) return painted();"
    "  const seen = new MutationObserver(() => { seen.disconnect(); painted(); });"
    "  seen.observe(root, { childList: true });"
    "});";

void wait_for_first_frame(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(wait_for_first_frame), window);
  webkit_web_view_call_async_javascript_function(view, kFirstFrameScript, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_first_frame_shown, g_object_ref(window));
}

void forget_held_background(gpointer data) { std::unique_ptr<HeldBackground> held(static_cast<HeldBackground*>(data)); }

}  // namespace

BackgroundColour held_page_background(const std::filesystem::path& data_dir) {
  return window_background(read_window_background_record(data_dir), desktop_prefers_dark());
}

void hold_first_frame(GtkWidget* window, WebKitWebView* view, const BackgroundColour& background) {
  auto owned = std::make_unique<HeldBackground>(
      HeldBackground{GdkRGBA{background.red, background.green, background.blue, background.alpha}});
  HeldBackground* held = owned.get();
  g_object_set_data_full(G_OBJECT(window), kHeldKey, owned.release(), forget_held_background);
  bool opaque = held->colour.alpha >= 1;
  // A translucent colour in the view's own background would lie under the page's first frame as well,
  // counted twice, until the view had drawn a frame without it.
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, opaque ? &held->colour : &clear);
  g_signal_connect(window, "realize", G_CALLBACK(on_window_realized), held);
  held->draw_handler = g_signal_connect(window, "draw", G_CALLBACK(paint_held_under_view), held);
  g_signal_connect(view, "load-changed", G_CALLBACK(wait_for_first_frame), window);
  if (opaque)
    paint_first_screen_without_layers(view);
  else
    startup_trace::step("composed layers kept: the page is translucent");
}

}  // namespace kelvane
