#include "shell/page_scripts.h"

#include <fmt/format.h>

namespace kelvane {

std::string bridge_script() {
  return R"JS((() => {
  if (window.__KELVANE__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelvane;
  if (!handler) return;
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;
  const invoke = (cmd, args = {}) => new Promise((resolve, reject) => {
    const id = nextCall++;
    pending.set(id, { resolve, reject });
    try {
      handler.postMessage(JSON.stringify({ id, cmd, args }));
    } catch (e) {
      pending.delete(id);
      reject(String(e));
    }
  });
  const unlisten = (event, id) => {
    const set = listeners.get(event);
    if (!set) return;
    set.delete(id);
    if (set.size === 0) listeners.delete(event);
  };
  const listen = (event, handlerFn) => {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Map()));
    const id = nextListener++;
    set.set(id, handlerFn);
    return Promise.resolve(() => unlisten(event, id));
  };
  Object.defineProperty(window, "__KELVANE_RECEIVE__", {
    value: (text) => {
      let msg;
      try { msg = JSON.parse(text); } catch (e) { return; }
      if (msg.kind === "reply") {
        const p = pending.get(msg.id);
        if (!p) return;
        pending.delete(msg.id);
        if (msg.ok) p.resolve(msg.result); else p.reject(msg.error);
      } else if (msg.kind === "event") {
        const set = listeners.get(msg.event);
        if (!set) return;
        for (const fn of Array.from(set.values())) {
          try { fn({ event: msg.event, payload: msg.payload }); } catch (e) { console.error(e); }
        }
      }
    },
  });
  Object.defineProperty(window, "__KELVANE__", { value: Object.freeze({ invoke, listen, unlisten }) });
})();)JS";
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
    if (window.__KELVANE__) window.__KELVANE__.invoke("open_url", { url: url.href }).catch(() => {});
  });
})();)JS";
}

}  // namespace kelvane
