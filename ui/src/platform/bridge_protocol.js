// The page side of the bridge's messages: calls go out as {id, cmd, args}; replies
// {kind: "reply", id, ok, result | error} and events {kind: "event", event, payload} come back as
// JSON text. The shell's window script and the page's loopback door both run this one copy, each
// with its own way to post a message, so the two doors cannot drift apart.
export function createBridgeProtocol(post) {
  const pending = new Map();
  const sinks = new Map();
  let nextId = 1;

  const errorText = (error) => (typeof error === "string" ? error : String(error));

  function invoke(cmd, args) {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      try {
        post(JSON.stringify({ id, cmd, args: args ?? {} }));
      } catch (error) {
        pending.delete(id);
        reject(errorText(error));
      }
    });
  }

  function unsubscribe(event, sink) {
    const set = sinks.get(event);
    if (!set) return;
    set.delete(sink);
    if (set.size === 0) sinks.delete(event);
  }

  function subscribe(event, sink) {
    let set = sinks.get(event);
    if (!set) sinks.set(event, (set = new Set()));
    set.add(sink);
    return () => unsubscribe(event, sink);
  }

  function reply(m) {
    if (typeof m.id !== "number") return;
    const waiting = pending.get(m.id);
    if (!waiting) return;
    pending.delete(m.id);
    if (m.ok === true) waiting.resolve(m.result ?? null);
    else waiting.reject(errorText(m.error));
  }

  function deliver(m) {
    if (typeof m.event !== "string") return;
    const set = sinks.get(m.event);
    if (!set) return;
    const event = { event: m.event, payload: m.payload ?? null };
    for (const sink of [...set]) {
      try {
        sink(event);
      } catch (error) {
        console.error(`[Bridge] Listener for event "${m.event}" failed:`, error);
      }
    }
  }

  function receive(text) {
    if (typeof text !== "string") return;
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      console.warn("[Bridge] Ignoring a message that is not JSON");
      return;
    }
    if (typeof message !== "object" || message === null) return;
    if (message.kind === "reply") reply(message);
    else if (message.kind === "event") deliver(message);
  }

  /** Rejects every call still waiting for its reply. */
  function failAll(reason) {
    const waiting = [...pending.values()];
    pending.clear();
    for (const p of waiting) p.reject(reason);
  }

  return { invoke, subscribe, unsubscribe, receive, failAll };
}
