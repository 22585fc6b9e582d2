// Opens a web address with the desktop's default handler, completing it with "https://" when it does
// not begin with an http address's scheme. Only web, mail and telephone addresses are handed over.
#include <algorithm>
#include <array>
#include <cctype>
#include <functional>

#include "common/log.h"
#include "graph/nodes/categories/node_kinds.h"
#include "platform/opener/opener.h"

namespace kelvane::graph::kinds {
namespace {

std::string complete_address(const std::string& url) {
  if (url.starts_with("http://") || url.starts_with("https://")) return url;
  return fmt::format("https://{}", url);
}

bool has_openable_scheme(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static constexpr std::array<std::string_view, 4> allowed{"http", "https", "mailto", "tel"};
  return std::find(allowed.begin(), allowed.end(), scheme) != allowed.end();
}

Result<void> open_uri_job(std::shared_ptr<platform::Opener> opener, std::string address) {
  return opener->open_uri(address);
}

class OpenUrlActionNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    log::out("[OpenUrlActionNode] Open URL output executed: {}", ctx.node.label());
    auto url = ctx.node.get_string("url");
    if (!url) co_return fail("No URL specified");
    if (url->empty()) co_return fail("URL is empty");

    const std::string address = complete_address(*url);
    log::out("[OpenUrlActionNode] Opening URL: {}", log::escape(address));

    Result<void> opened = fail("only http, https, mailto and tel addresses are opened");
    if (has_openable_scheme(address)) {
      if (!ctx.app().states().has<platform::Opener>()) {
        opened = fail("no system opener available");
      } else {
        std::function<Result<void>()> job = std::bind(open_uri_job, ctx.app().states().shared<platform::Opener>(), address);
        opened = co_await rt::spawn_blocking(std::move(job));
      }
    }
    if (!opened) {
      auto message = fmt::format("Failed to open URL {}: {}", address, opened.error());
      log::err("[OpenUrlActionNode] {}", log::escape(message));
      co_return fail(message);
    }
    log::out("[OpenUrlActionNode] Successfully opened URL: {}", log::escape(address));
    co_return NodeExecutionResult::Continue();
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_open_url_action() { return std::make_shared<OpenUrlActionNode>(); }

}  // namespace kelvane::graph::kinds
