// Opens a file with the application the desktop associates with its type. The path goes to the desktop
// as one argument; no command interpreter ever reads it.
#include <functional>

#include "common/log.h"
#include "graph/nodes/categories/node_kinds.h"
#include "graph/nodes/categories/node_values.h"
#include "platform/opener/opener.h"

namespace kelvane::graph::kinds {
namespace {

Result<void> open_path_job(std::shared_ptr<platform::Opener> opener, std::string path) { return opener->open_path(path); }

// The general "open" operation: the desktop's association for the file, not waited for.
rt::Task<Result<void>> open_with_system(const NodeExecutionContext& ctx, std::string path) {
  // An empty path names no file; the desktop would be handed the working folder instead.
  if (path.empty()) co_return fail("Failed to open file: the file path is empty");
  if (!ctx.app().states().has<platform::Opener>()) co_return fail("Failed to open file: no system opener available");
  std::function<Result<void>()> job = std::bind(open_path_job, ctx.app().states().shared<platform::Opener>(), path);
  auto r = co_await rt::spawn_blocking(std::move(job));
  if (!r) co_return fail(fmt::format("Failed to open file: {}", r.error()));
  co_return Result<void>{};
}

class FileOpenActionNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    auto path = ctx.node.get_string("filePath");
    if (!path) {
      log::out("[FileOpenActionNode] File open output node has no file path set: {}", log::escape(ctx.node.label()));
      co_return NodeExecutionResult::Continue();
    }
    const std::string name =
        log::escape(ctx.node.get_string("fileName").value_or(final_component(*path).value_or("Unknown file")));
    log::out("[FileOpenActionNode] File open output executing: {} -> {}", log::escape(ctx.node.label()), name);

    // Too many launches stop the chain here, without an error line for each.
    if (!may_launch(ctx, "[FileOpenActionNode]")) co_return NodeExecutionResult::Stop();
    auto opened = co_await open_with_system(ctx, *path);
    if (!opened) {
      log::err("[FileOpenActionNode] Failed to open file {}: {}", name, log::escape(opened.error()));
      co_return fail(fmt::format("File open failed: {}", opened.error()));
    }
    log::out("[FileOpenActionNode] Successfully opened file: {}", name);
    co_return NodeExecutionResult::Continue();
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_file_open_action() { return std::make_shared<FileOpenActionNode>(); }

}  // namespace kelvane::graph::kinds
