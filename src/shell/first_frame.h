#pragma once
// The window's first seconds, until and just after the page's first frame. Two workarounds, each for
// a cost of the web view that the user would otherwise see:
// - the held background: the window shows the page's own background until the page has painted;
// - the layer return: the first screen is painted without composed layers, which come back later.
// Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>

#include "shell/window_background.h"

namespace kelvane {

/** The page's background by its record in `data_dir`, in the desktop's scheme where the record leaves it open. */
BackgroundColour held_page_background(const std::filesystem::path& data_dir);

/**
 * Shows `background` in `window` and in `view` until the page's first frame, and paints that frame
 * without composed layers unless `background` is translucent. Call once the view is in the window and
 * before its page starts loading.
 */
void hold_first_frame(GtkWidget* window, WebKitWebView* view, const BackgroundColour& background);

}  // namespace kelvane
