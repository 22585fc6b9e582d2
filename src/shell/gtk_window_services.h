#pragma once
// The window service and the dialogs over the GTK window. Calls come from any thread and are carried
// out on the main thread; the caller waits for the answer. Needs the window's GTK widget.
#include <atomic>
#include <memory>
#include <string>

#include "common/emit.h"
#include "shell/window_control.h"

typedef struct _GtkWidget GtkWidget;

namespace kelvane {

std::shared_ptr<WindowControl> make_gtk_window_control(GtkWidget* window, std::shared_ptr<std::atomic<bool>> alive);
std::shared_ptr<DialogHost> make_gtk_dialogs(GtkWidget* window, std::shared_ptr<std::atomic<bool>> alive,
                                             std::string product_name);

// Emits the resized event with the window's inner size in physical pixels whenever it changes.
void emit_resizes(GtkWidget* window, Emitter& to);

}  // namespace kelvane
