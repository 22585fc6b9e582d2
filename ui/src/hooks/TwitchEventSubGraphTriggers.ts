import { useEffect } from "react";
import { invoke, listen, type UnlistenFn } from "../services/shell";

type Payload = Record<string, unknown>;

const same = (...fields: string[]): Array<[string, string]> => fields.map((f) => [f, f]);

/** Relay events and their commands (one name for both), with each argument and its payload field. */
export const TWITCH_GRAPH_RELAYS: Array<[name: string, fields: Array<[argument: string, field: string]>]> = [
  ["trigger_twitch_follower_graph", same("userName")],
  ["trigger_twitch_subscribe_graph", same("userName", "tier", "isGift")],
  ["trigger_twitch_gift_sub_graph", same("gifterName", "gifterLogin", "giftCount", "tier", "isAnonymous", "cumulativeTotal")],
  ["trigger_twitch_cheer_graph", same("userName", "bits", "message", "isAnonymous")],
  ["trigger_twitch_raid_graph", same("raiderName", "viewers")],
  [
    "trigger_twitch_chat_graph",
    same(
      "messageId",
      "userName",
      "userLogin",
      "userId",
      "message",
      "messageType",
      "isBroadcaster",
      "isModerator",
      "isSubscriber",
      "isVip",
      "isArtist",
      "isCommand",
      "bits",
      "isReply",
    ),
  ],
  [
    "trigger_twitch_ban_graph",
    same("userName", "userId", "userLogin", "moderatorName", "moderatorId", "moderatorLogin", "reason", "isPermanent", "bannedAt", "endsAt"),
  ],
  [
    "trigger_twitch_stream_status_graph",
    [
      ["type", "type"],
      ["broadcasterUserName", "broadcaster_user_name"],
      ["broadcasterUserId", "broadcaster_user_id"],
      ["broadcasterUserLogin", "broadcaster_user_login"],
      ["title", "title"],
      ["categoryName", "category_name"],
      ["viewerCount", "viewer_count"],
      ["startedAt", "started_at"],
    ],
  ],
];

const TAG = "[TwitchEventSubGraphTriggers]";
const WHO_FIELDS = ["userName", "raiderName", "gifterName", "broadcasterUserName"];

export function relayArguments(fields: Array<[string, string]>, payload: Payload | null | undefined): Payload {
  const args: Payload = {};
  for (const [argument, field] of fields) {
    const value = payload?.[field];
    if (value !== undefined) args[argument] = value;
  }
  return args;
}

async function relay(name: string, fields: Array<[string, string]>, payload: Payload): Promise<void> {
  console.log(`${TAG} Received ${name} event:`, payload);
  const args = relayArguments(fields, payload);
  try {
    await invoke(name, args);
  } catch (error) {
    console.error(`${TAG} Failed to trigger ${name}:`, error);
    return;
  }
  const kind = name.replace(/^trigger_twitch_/, "").replace(/_graph$/, "");
  const who = WHO_FIELDS.map((f) => args[f]).find((v) => typeof v === "string" && v !== "") ?? "unknown";
  console.log(`${TAG} Triggered graph for ${kind}: ${who}`);
}

/** Registers the eight relays; the returned function waits for every registration, then removes them. */
export function registerTwitchGraphRelays(): () => Promise<void> {
  // Events that arrive while the removal waits for pending registrations are not relayed.
  let live = true;
  const registrations = TWITCH_GRAPH_RELAYS.map(async ([name, fields]): Promise<UnlistenFn | null> => {
    try {
      const stop = await listen<Payload>(name, ({ payload }) => {
        if (live) void relay(name, fields, payload);
      });
      console.log(`${TAG} Registered listener for ${name}`);
      return stop;
    } catch (error) {
      console.error(`${TAG} Failed to setup listener for ${name}:`, error);
      return null;
    }
  });
  return async () => {
    live = false;
    for (const stop of await Promise.all(registrations)) stop?.();
    console.log(`${TAG} All EventSub graph trigger listeners removed`);
  };
}

/** Hands the back end's Twitch relay events to the graphs while the avatar link is up. */
export function TwitchEventSubGraphTriggers(connected: boolean): void {
  useEffect(() => {
    if (!connected) return;
    const remove = registerTwitchGraphRelays();
    return () => void remove();
  }, [connected]);
}
