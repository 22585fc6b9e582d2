// The dialog service: file and folder choosers and message boxes over the program's window. A folder
// the user picks becomes part of the file-system scope at once and stays in it across restarts.
#include <fmt/format.h>

#include <memory>
#include <string>

#include "common/log.h"
#include "shell/fs_scope.h"
#include "shell/service_support.h"
#include "shell/services.h"
#include "shell/window_control.h"

namespace kelvane::shell_services {
namespace {

// Fails with a message when no DialogHost state is registered. The commands check this before
// reading any argument, so a missing window is reported ahead of bad arguments.
Result<std::shared_ptr<DialogHost>> host_of(const CommandContext& ctx) {
  if (!ctx.app.states().has<DialogHost>()) return fail("dialogs need the program's window, which is not open");
  return ctx.state<DialogHost>();
}

// Reads the options, then each option in turn, and the first refused one is the error. A save
// request always has directory and multiple off, whatever the page sent. A filter whose name or
// extensions are missing or of the wrong type is still kept, with that part empty. Non-string
// extensions are skipped, and a filters value that is not an array adds no filters.
Result<FileDialogRequest> file_request(const CommandContext& ctx, bool save) {
  auto options = options_of(ctx);
  if (!options) return fail(options.error());
  FileDialogRequest r;
  r.save = save;
  auto directory = option<bool>(*options, "directory", ctx.name);
  if (!directory) return fail(directory.error());
  auto multiple = option<bool>(*options, "multiple", ctx.name);
  if (!multiple) return fail(multiple.error());
  auto title = option<std::string>(*options, "title", ctx.name);
  if (!title) return fail(title.error());
  auto default_path = option<std::string>(*options, "defaultPath", ctx.name);
  if (!default_path) return fail(default_path.error());
  auto filters = option<Json>(*options, "filters", ctx.name);
  if (!filters) return fail(filters.error());
  r.directory = !save && directory->value_or(false);
  r.multiple = !save && multiple->value_or(false);
  r.title = *title;
  r.default_path = *default_path;
  if (*filters && (*filters)->is_array()) {
    for (const auto& f : **filters) {
      FileFilter filter;
      if (f.contains("name") && f["name"].is_string()) filter.name = f["name"].get<std::string>();
      if (f.contains("extensions") && f["extensions"].is_array())
        for (const auto& e : f["extensions"])
          if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
      r.filters.push_back(std::move(filter));
    }
  }
  return r;
}

// A picked folder joins the scope (and the scope file); the page's own grant call then succeeds too.
void grant_picked(const CommandContext& ctx, const std::vector<std::string>& folders) {
  // Without an FsScope state nothing is granted. A folder the scope cannot keep is only logged,
  // and the remaining folders are still granted.
  if (!ctx.app.states().has<FsScope>()) return;
  auto scope = ctx.state<FsScope>();
  for (const auto& folder : folders) {
    scope->note_user_picked(folder);
    if (auto r = scope->allow_directory(folder); !r)
      log::err("[FSScope] Could not keep the picked folder {}: {}", log::escape(folder), r.error());
  }
}

// Answers null when the user picked nothing. Otherwise it answers the first path alone when
// multiple is off, or an array of every path. Only a directory request grants the picked folders,
// and only once the choice is non-empty.
CommandResult open(CommandContext ctx) {
  auto host = host_of(ctx);
  if (!host) return fail(host.error());
  auto request = file_request(ctx, false);
  if (!request) return fail(request.error());
  auto picked = (*host)->choose(*request);
  if (!picked) return fail(picked.error());
  if (picked->empty()) return OJson(nullptr);
  if (request->directory) grant_picked(ctx, *picked);
  if (!request->multiple) return OJson(picked->front());
  OJson all = OJson::array();
  for (const auto& p : *picked) all.push_back(p);
  return all;
}

// The same flow as open, but a save never grants a folder and answers one path or null.
CommandResult save(CommandContext ctx) {
  auto host = host_of(ctx);
  if (!host) return fail(host.error());
  auto request = file_request(ctx, true);
  if (!request) return fail(request.error());
  auto picked = (*host)->choose(*request);
  if (!picked) return fail(picked.error());
  if (picked->empty()) return OJson(nullptr);
  return OJson(picked->front());
}

// message is required; title, kind and the button labels may be absent. Any kind other than info,
// warning or error is refused with that list. ok_key and cancel_key name the argument keys to
// read, and a null cancel_key reads no cancel label.
Result<MessageRequest> message_request(const CommandContext& ctx, bool question, const char* ok_key,
                                       const char* cancel_key) {
  MessageRequest r;
  r.question = question;
  auto message = ctx.arg<std::string>("message");
  if (!message) return fail(message.error());
  r.message = *message;
  auto title = ctx.arg<std::optional<std::string>>("title");
  if (!title) return fail(title.error());
  r.title = *title;
  auto kind = ctx.arg<std::optional<std::string>>("kind");
  if (!kind) return fail(kind.error());
  if (*kind) {
    if (**kind != "info" && **kind != "warning" && **kind != "error")
      return fail(fmt::format("invalid args `kind` for command `{}`: unknown variant `{}`, expected one of `info`, "
                              "`warning`, `error`",
                              ctx.name, **kind));
    r.kind = **kind;
  }
  auto ok = ctx.arg<std::optional<std::string>>(ok_key);
  if (!ok) return fail(ok.error());
  r.ok_label = *ok;
  if (cancel_key) {
    auto cancel = ctx.arg<std::optional<std::string>>(cancel_key);
    if (!cancel) return fail(cancel.error());
    r.cancel_label = *cancel;
  }
  return r;
}

// Fills a missing ok label with ok_text, and a missing cancel label with cancel_text only for a
// question. A question answers what the host returned; a plain message answers null. Example: ask
// with no labels shows Yes and No, while confirm with no labels shows OK and Cancel.
CommandResult show(CommandContext ctx, bool question, const char* ok_key, const char* cancel_key,
                   const char* ok_text = "OK", const char* cancel_text = "Cancel") {
  auto host = host_of(ctx);
  if (!host) return fail(host.error());
  auto request = message_request(ctx, question, ok_key, cancel_key);
  if (!request) return fail(request.error());
  if (!request->ok_label) request->ok_label = ok_text;
  if (question && !request->cancel_label) request->cancel_label = cancel_text;
  auto chosen = (*host)->show(*request);
  if (!chosen) return fail(chosen.error());
  return question ? OJson(*chosen) : OJson(nullptr);
}

// Not a question, so no cancel label is read and the answer is null.
CommandResult message(CommandContext ctx) { return show(ctx, false, "okButtonLabel", nullptr); }
CommandResult ask(CommandContext ctx) { return show(ctx, true, "yesButtonLabel", "noButtonLabel", "Yes", "No"); }
CommandResult confirm(CommandContext ctx) { return show(ctx, true, "okButtonLabel", "cancelButtonLabel"); }

}  // namespace

void register_dialog_commands(CommandTable& table) {
  add_blocking(table, "plugin:dialog|open", open);
  add_blocking(table, "plugin:dialog|save", save);
  add_blocking(table, "plugin:dialog|message", message);
  add_blocking(table, "plugin:dialog|ask", ask);
  add_blocking(table, "plugin:dialog|confirm", confirm);
}

}  // namespace kelvane::shell_services
