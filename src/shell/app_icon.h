#pragma once
// The application icon (the page's own icon file, compiled in) as the window's default icon.
#include <string_view>

typedef struct _GdkPixbuf GdkPixbuf;

namespace kelvane {

inline constexpr int kWindowIconSize = 32;

// The icon's SVG source.
std::string_view app_icon_svg();

// A new 32 x 32 RGBA image of the icon (the caller owns it); nullptr when it cannot be drawn.
GdkPixbuf* window_icon();

}  // namespace kelvane
