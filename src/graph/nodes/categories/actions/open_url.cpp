// Opens a web address with the desktop's default handler, completing it with "https://" when it names
// no scheme. Only web, mail and telephone addresses are handed over; any other scheme is refused.
#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <string_view>

#include "common/log.h"
#include "common/url.h"
#include "graph/nodes/categories/node_kinds.h"
#include "platform/opener/opener.h"

namespace kelvane::graph::kinds {
namespace {

constexpr std::string_view kRefused = "only http, https, mailto and tel addresses are opened";

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The scheme an address begins with, lower-cased; "host:port" names none.
std::optional<std::string> scheme_of(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(url[0])) return std::nullopt;
  auto name = url.substr(0, colon);
  if (!std::ranges::all_of(name, [](char c) {
        return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
      }))
    return std::nullopt;
  auto rest = url.substr(colon + 1);
  auto port = rest.substr(0, rest.find_first_of("/?#"));
  if (!port.empty() && std::ranges::all_of(port, is_ascii_digit)) return std::nullopt;
  std::string scheme;
  for (char c : name) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

// The address for the desktop: web addresses with their lower-case scheme and mail and telephone
// addresses as they stand, anything else that names no other scheme completed as a web address. None
// for any other scheme, which must not reach the desktop's handlers.
std::optional<std::string> complete_address(const std::string& url) {
  if (url.starts_with("http://") || url.starts_with("https://")) return url;
  auto scheme = scheme_of(url);
  if (!scheme || *scheme == "http" || *scheme == "https") return fmt::format("https://{}", url);
  if (*scheme == "mailto" || *scheme == "tel") return url;
  return std::nullopt;
}

Result<void> open_uri_job(std::shared_ptr<platform::Opener> opener, std::string address) {
  return opener->open_uri(address);
}

class OpenUrlActionNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    log::out("[OpenUrlActionNode] Open URL output executed: {}", log::escape(ctx.node.label()));
    auto url = ctx.node.get_string("url");
    if (!url) co_return fail("No URL specified");
    if (url->empty()) co_return fail("URL is empty");

    auto completed = complete_address(*url);
    Result<void> opened = fail(std::string(kRefused));
    const std::string address = completed.value_or(*url);
    // The query and fragment may carry a token; the lines keep where the address leads, not what it says.
    const std::string shown = log::escape(url_without_query(address));
    // Too many launches stop the chain here, without an error line for each.
    if (completed && !may_launch(ctx, "[OpenUrlActionNode]")) co_return NodeExecutionResult::Stop();
    if (completed) {
      log::out("[OpenUrlActionNode] Opening URL: {}", shown);
      if (!ctx.app().states().has<platform::Opener>()) {
        opened = fail("no system opener available");
      } else {
        std::function<Result<void>()> job =
            std::bind(open_uri_job, ctx.app().states().shared<platform::Opener>(), address);
        opened = co_await rt::spawn_blocking(std::move(job));
      }
    }
    if (!opened) {
      // The error ends up in the engine's log line as well.
      auto message = fmt::format("Failed to open URL {}: {}", shown, log::escape(opened.error()));
      log::err("[OpenUrlActionNode] {}", message);
      co_return fail(message);
    }
    log::out("[OpenUrlActionNode] Successfully opened URL: {}", shown);
    co_return NodeExecutionResult::Continue();
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_open_url_action() { return std::make_shared<OpenUrlActionNode>(); }

}  // namespace kelvane::graph::kinds
