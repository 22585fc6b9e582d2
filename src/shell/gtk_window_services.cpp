/*
 * Gives the shell's window and dialog requests a GTK implementation, for callers that may be on
 * any thread. Each public call of `GtkWindowControl` and `GtkDialogs` is wrapped in `on_main`,
 * which queues the work on the default main context and waits for it. A shared `Alive` flag lets
 * both a waiting caller and a queued job notice a closed window. Sizes and positions are given in
 * physical pixels, GTK's logical values multiplied by the scale factor. `emit_resizes` attaches a
 * configure handler that sends a resize event only when the physical size changes.
 */
#include "shell/gtk_window_services.h"

#include <gtk/gtk.h>

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>

#include "shell/services.h"

namespace kelvane {
namespace {

using Alive = std::shared_ptr<std::atomic<bool>>;

struct MainJob {
  std::function<void()> run;
};

// The job runs once: returning G_SOURCE_REMOVE detaches the source, and GLib then calls
// `free_main_job` to delete it.
gboolean run_main_job(gpointer data) {
  static_cast<MainJob*>(data)->run();
  return G_SOURCE_REMOVE;
}

// Used as GLib's destroy notify, so the job is freed whether or not it ever ran.
void free_main_job(gpointer data) { std::unique_ptr<MainJob> owned(static_cast<MainJob*>(data)); }

// Runs `job` on the main thread (at once when already there) and waits for it. The wait ends early
// when the window goes away, because a closed window's loop may never run the job.
template <class T>
Result<T> on_main(const Alive& alive, std::function<Result<T>()> job) {
  if (!alive->load()) return fail("the window is closed");
  // The promise is shared with the job, so it stays valid even if the caller stops waiting and
  // returns first.
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  auto owned = std::make_unique<MainJob>();
  owned->run = [alive, promise, job = std::move(job)] {
    // The flag is checked again when the job runs, since the window may have closed while the job
    // sat in the queue.
    promise->set_value(alive->load() ? job() : Result<T>(fail("the window is closed")));
  };
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_main_job, owned.release(), free_main_job);
  // Polling every 100 ms bounds how long a caller can stay blocked after the window is gone.
  while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
    if (!alive->load()) return fail("the window is closed");
  return future.get();
}

// Geometry is multiplied by the integer scale; for example, a 1920-wide monitor at scale 2 reports
// 3840.
MonitorInfo monitor_info(GdkMonitor* m) {
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return MonitorInfo{model ? model : "", r.x * scale, r.y * scale, r.width * scale, r.height * scale,
                     static_cast<double>(scale)};
}

class GtkWindowControl : public WindowControl {
 public:
  GtkWindowControl(GtkWidget* w, Alive alive) : widget_(w), alive_(std::move(alive)) {}

  Result<WindowFacts> facts() override {
    return on_main<WindowFacts>(alive_, [this]() -> Result<WindowFacts> { return read(); });
  }

  Result<void> perform(const WindowRequest& request) override {
    return on_main<void>(alive_, [this, request]() -> Result<void> { return apply(request); });
  }

 private:
  GtkWindow* win() const { return GTK_WINDOW(widget_); }

  Result<WindowFacts> read() {
    WindowFacts f;
    int scale = gtk_widget_get_scale_factor(widget_);
    f.label = "main";
    const char* title = gtk_window_get_title(win());
    f.title = title ? title : "";
    f.scale_factor = scale;
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(win(), &x, &y);
    gtk_window_get_size(win(), &w, &h);
    // Inner and outer start equal. Outer is replaced by the frame extents only when the widget has
    // a GdkWindow.
    f.inner_x = f.outer_x = x * scale;
    f.inner_y = f.outer_y = y * scale;
    f.inner_width = f.outer_width = w * scale;
    f.inner_height = f.outer_height = h * scale;
    GdkWindow* gdk = gtk_widget_get_window(widget_);
    if (gdk) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      f.outer_x = frame.x * scale;
      f.outer_y = frame.y * scale;
      f.outer_width = frame.width * scale;
      f.outer_height = frame.height * scale;
      auto state = gdk_window_get_state(gdk);
      f.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
      f.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    }
    f.maximized = gtk_window_is_maximized(win());
    f.visible = gtk_widget_is_visible(widget_);
    f.focused = gtk_window_is_active(win());
    f.always_on_top = on_top_;
    f.decorated = gtk_window_get_decorated(win());
    f.resizable = gtk_window_get_resizable(win());
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    f.dark_theme = dark;
    GdkDisplay* display = gtk_widget_get_display(widget_);
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
      if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
        // `x` and `y` are reused here, after the window position has already been stored.
        gdk_device_get_position(pointer, nullptr, &x, &y);
        f.cursor_x = x * scale;
        f.cursor_y = y * scale;
      }
    }
    GdkMonitor* current = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      // The index is taken before the push, so it equals the monitor's position in the list. A
      // monitor found in neither case leaves the field at its default.
      if (m == current) f.current_monitor = f.monitors.size();
      if (m == primary) f.primary_monitor = f.monitors.size();
      f.monitors.push_back(monitor_info(m));
    }
    return f;
  }

  Result<void> apply(const WindowRequest& r) {
    switch (r.op) {
      case WindowOp::Minimize: gtk_window_iconify(win()); break;
      case WindowOp::Maximize: gtk_window_maximize(win()); break;
      case WindowOp::Unmaximize: gtk_window_unmaximize(win()); break;
      case WindowOp::ToggleMaximize:
        if (gtk_window_is_maximized(win()))
          gtk_window_unmaximize(win());
        else
          gtk_window_maximize(win());
        break;
      // Through the delete event, so the program's close handling runs as for any other close.
      case WindowOp::Close: gtk_window_close(win()); break;
      case WindowOp::Hide: gtk_widget_hide(widget_); break;
      case WindowOp::Show:
        gtk_widget_show(widget_);
        gtk_window_present(win());
        break;
      case WindowOp::SetAlwaysOnTop:
        gtk_window_set_keep_above(win(), r.flag);
        on_top_ = r.flag;
        break;
      case WindowOp::SetFullscreen:
        if (r.flag)
          gtk_window_fullscreen(win());
        else
          gtk_window_unfullscreen(win());
        break;
      case WindowOp::SetIgnoreCursorEvents: {
        // An empty input shape lets every click through to what lies below.
        cairo_region_t* none = cairo_region_create();
        // The region is only needed during the call, so it is destroyed straight after. Passing
        // nullptr removes the input shape, and the window takes clicks again.
        gtk_widget_input_shape_combine_region(widget_, r.flag ? none : nullptr);
        cairo_region_destroy(none);
        break;
      }
      case WindowOp::SetSize: {
        // Logical sizes are taken as given. Physical sizes are divided by the scale, so 1601×900
        // at scale 2 gives 801×450 after rounding. Zero or negative results are raised to 1.
        double scale = r.physical ? gtk_widget_get_scale_factor(widget_) : 1.0;
        int w = static_cast<int>(std::lround(r.width / scale));
        int h = static_cast<int>(std::lround(r.height / scale));
        gtk_window_resize(win(), std::max(w, 1), std::max(h, 1));
        break;
      }
      case WindowOp::StartDragging: {
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget_));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return fail("no pointer to drag the window with");
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        // Button 1 and the pointer's current position start a move as though the user had pressed
        // on the title bar.
        gtk_window_begin_move_drag(win(), 1, x, y, GDK_CURRENT_TIME);
        break;
      }
    }
    return {};
  }

  GtkWidget* widget_;
  Alive alive_;
  // This holds whatever the page last asked for, not the window's actual state.
  bool on_top_ = false;  // window managers do not all report the above state back
};

class GtkDialogs : public DialogHost {
 public:
  GtkDialogs(GtkWidget* w, Alive alive, std::string product) : widget_(w), alive_(std::move(alive)), product_(std::move(product)) {}

  Result<std::vector<std::string>> choose(const FileDialogRequest& request) override {
    return on_main<std::vector<std::string>>(alive_, [this, request]() -> Result<std::vector<std::string>> {
      return run_chooser(request);
    });
  }

  Result<bool> show(const MessageRequest& request) override {
    return on_main<bool>(alive_, [this, request]() -> Result<bool> { return run_message(request); });
  }

 private:
  Result<std::vector<std::string>> run_chooser(const FileDialogRequest& r) {
    // Save takes precedence over directory when both are set.
    GtkFileChooserAction action = r.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : r.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = r.title.value_or(r.save ? "Save" : r.directory ? "Select Folder" : "Open");
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), GTK_WINDOW(widget_), action, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, r.save ? "_Save" : "_Open",
                                                    GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, r.multiple);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // An existing folder opens the dialog there. For a save, a file path gives the starting folder
    // and a proposed name. For an open, the file is preselected.
    if (r.default_path && !r.default_path->empty()) {
      std::filesystem::path p(*r.default_path);
      std::error_code ec;
      if (std::filesystem::is_directory(p, ec))
        gtk_file_chooser_set_current_folder(chooser, p.c_str());
      else if (r.save) {
        if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
      } else {
        gtk_file_chooser_set_filename(chooser, p.c_str());
      }
    }
    for (const auto& f : r.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      // Each extension becomes a glob: "png" gives "*.png", while "*" stays as is and matches
      // everything.
      for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, (e == "*" ? std::string("*") : "*." + e).c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
    }
    std::vector<std::string> out;
    // Cancel or closing the dialog gives an empty list, not a failure. `gtk_dialog_run` blocks in
    // a nested loop on the main thread while the caller waits in `on_main`.
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      GSList* names = gtk_file_chooser_get_filenames(chooser);
      for (GSList* n = names; n; n = n->next) {
        out.emplace_back(static_cast<char*>(n->data));
        // Each name is freed as it is copied, then the list itself, since the chooser hands over
        // both.
        g_free(n->data);
      }
      g_slist_free(names);
    }
    gtk_widget_destroy(dialog);
    return out;
  }

  Result<bool> run_message(const MessageRequest& r) {
    // Error and warning take precedence over question. Anything else is shown as information.
    GtkMessageType type = r.kind == "error"     ? GTK_MESSAGE_ERROR
                          : r.kind == "warning" ? GTK_MESSAGE_WARNING
                          : r.question          ? GTK_MESSAGE_QUESTION
                                                : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(widget_), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                               r.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), r.title.value_or(product_).c_str());
    if (r.question) gtk_dialog_add_button(GTK_DIALOG(dialog), r.cancel_label.value_or("Cancel").c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), r.ok_label.value_or("OK").c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    int answer = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Only the OK button counts as yes; cancel, Escape or closing the dialog all give false.
    return answer == GTK_RESPONSE_OK;
  }

  GtkWidget* widget_;
  Alive alive_;
  std::string product_;
};

// `to` is held by address, so the emitter must outlive the window's configure handler. The -1
// start makes the first configure always emit.
struct ResizeWatch {
  Emitter* to;
  int width = -1, height = -1;
};

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto* watch = static_cast<ResizeWatch*>(data);
  int scale = gtk_widget_get_scale_factor(widget);
  // Configure events also fire on moves, and the comparison below drops those that leave the
  // physical size unchanged.
  int w = event->width * scale, h = event->height * scale;
  if (w != watch->width || h != watch->height) {
    watch->width = w;
    watch->height = h;
    (void)watch->to->emit_json(shell_services::kResizedEvent, OJson{{"width", w}, {"height", h}});
  }
  // Returning FALSE lets GTK's own configure handling go on.
  return FALSE;
}

// GLib calls this when the handler is disconnected or the window is finalized, which frees the
// watch.
void free_watch(gpointer data, GClosure*) { std::unique_ptr<ResizeWatch> owned(static_cast<ResizeWatch*>(data)); }

}  // namespace

std::shared_ptr<WindowControl> make_gtk_window_control(GtkWidget* window, std::shared_ptr<std::atomic<bool>> alive) {
  return std::make_shared<GtkWindowControl>(window, std::move(alive));
}

std::shared_ptr<DialogHost> make_gtk_dialogs(GtkWidget* window, std::shared_ptr<std::atomic<bool>> alive,
                                             std::string product_name) {
  return std::make_shared<GtkDialogs>(window, std::move(alive), std::move(product_name));
}

void emit_resizes(GtkWidget* window, Emitter& to) {
  auto watch = std::make_unique<ResizeWatch>(ResizeWatch{&to});
  // Ownership of the watch passes to the signal connection here.
  g_signal_connect_data(window, "configure-event", G_CALLBACK(on_configure), watch.release(), free_watch,
                        GConnectFlags(0));
}

}  // namespace kelvane
