#include "shell/page_scripts.h"

#include <fmt/format.h>

#include <string_view>

#include "shell/bridge_protocol_js.h"

namespace kelvane {

std::string bridge_script() {
  // The shared script is an ES module for the page; here it runs as a classic script.
  std::string protocol{kBridgeProtocolJs};
  constexpr std::string_view kExport = "export function createBridgeProtocol";
  if (auto at = protocol.find(kExport); at != std::string::npos) protocol.erase(at, std::string_view{"export "}.size());
  return fmt::format(R"JS((() => {{
  if (window.__KELVANE__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelvane;
  if (!handler) return;
{}
  const protocol = createBridgeProtocol((text) => handler.postMessage(text));
  const listen = (event, fn) => Promise.resolve(protocol.subscribe(event, fn));
  Object.defineProperty(window, "__KELVANE_RECEIVE__", {{ value: protocol.receive }});
  Object.defineProperty(window, "__KELVANE__", {{
    value: Object.freeze({{ invoke: protocol.invoke, listen, unlisten: protocol.unsubscribe }}),
  }});
}})();)JS",
                     protocol);
}

std::string shortcut_block_script(unsigned flags) {
  // Keys compare without regard to case; the modifier state must match exactly.
  return fmt::format(R"JS((() => {{
  const flags = {};
  const groups = [
    [0x001, [["f3", ""], ["f", "ctrl"], ["g", "ctrl"], ["g", "ctrl+shift"]]],
    [0x002, [["f7", ""]]],
    [0x004, [["i", "ctrl+shift"]]],
    [0x008, [["j", "ctrl"]]],
    [0x010, [["tab", "shift"]]],
    [0x020, [["f5", ""], ["f5", "ctrl"], ["f5", "shift"], ["r", "ctrl"], ["r", "ctrl+shift"]]],
    [0x040, [["u", "ctrl"]]],
    [0x080, [["o", "ctrl"]]],
    [0x100, [["p", "ctrl"], ["p", "ctrl+shift"]]],
  ];
  const modifiers = (e) =>
    [e.altKey && "alt", e.ctrlKey && "ctrl", e.metaKey && "meta", e.shiftKey && "shift"].filter(Boolean).join("+");
  window.addEventListener("keydown", (e) => {{
    const key = String(e.key || "").toLowerCase();
    const mods = modifiers(e);
    for (const [bit, list] of groups) {{
      if (!(flags & bit)) continue;
      for (const [k, m] of list) if (k === key && m === mods) {{ e.preventDefault(); return; }}
    }}
  }}, true);
  if (flags & 0x200) window.addEventListener("contextmenu", (e) => e.preventDefault(), true);
}})();)JS",
                     flags);
}

std::string opener_link_script() {
  return R"JS((() => {
  const schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.target && e.target.closest ? e.target.closest("a") : null;
    if (!link || !link.href) return;
    if (!(link.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(link.href, window.location.href); } catch (err) { return; }
    if (url.origin === window.location.origin || !schemes.includes(url.protocol)) return;
    e.preventDefault();
    if (window.__KELVANE__) window.__KELVANE__.invoke("open_url", { url: url.href }).catch((error) => console.error("[Opener] Failed to open a link:", error));
  });
})();)JS";
}

}  // namespace kelvane
