// VTube Studio session tokens, one per address. The same VTube Studio reached as localhost,
// 127.0.0.1 or ::1 keeps one token, and each other address keeps its own.

export const TOKEN_KEY = "mox_authentication_token";
/** Every address's token as JSON; TOKEN_KEY keeps the plain token of the recorded address. */
export const TOKENS_KEY = "mox_authentication_tokens";

const LOOPBACK = new Set(["localhost", "127.0.0.1", "[::1]"]);

/** The address a token belongs to, or null for a URL that cannot be read. */
export function tokenAddress(url: string | null): string | null {
  if (url === null) return null;
  let parsed: URL;
  try {
    parsed = new URL(url.trim());
  } catch {
    return null;
  }
  const host = parsed.hostname.toLowerCase();
  const port = parsed.port || (parsed.protocol === "wss:" ? "443" : "80");
  const path = parsed.pathname.replace(/\/+$/, "");
  return `${parsed.protocol}//${LOOPBACK.has(host) ? "localhost" : host}:${port}${path}`;
}

/** The stored map's entries; anything else stored there counts as no tokens. */
export function decodeTokens(text: string | null): Map<string, string> {
  const tokens = new Map<string, string>();
  if (text === null) return tokens;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return tokens;
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return tokens;
  for (const [address, token] of Object.entries(parsed)) {
    if (typeof token === "string" && token !== "") tokens.set(address, token);
  }
  return tokens;
}

export function encodeTokens(tokens: Map<string, string>): string {
  return JSON.stringify(Object.fromEntries(tokens));
}
