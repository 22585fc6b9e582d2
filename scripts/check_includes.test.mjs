// The include check over small trees laid out like src/, against the real layering: each include
// across it is found and named with its file and line; includes along it pass.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { checkTree } from "./check_includes.mjs";

/** Checks a tree of `files` (path under src/ → text) and hands back its fault lines. */
function faultsOf(files) {
  const root = mkdtempSync(join(tmpdir(), "includes-"));
  try {
    for (const [path, text] of Object.entries(files)) {
      mkdirSync(dirname(join(root, path)), { recursive: true });
      writeFileSync(join(root, path), text);
    }
    return checkTree(root);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

const HEADERS = {
  "common/log.h": "#pragma once\n",
  "shell/bridge.h": '#pragma once\n#include "common/log.h"\n',
  "graph/engine.h": '#pragma once\n#include "shell/bridge.h"\n',
  "obs/client.h": '#pragma once\n#include "graph/engine.h"\n',
  "platform/opener/opener.h": "#pragma once\n",
  "platform/opener/spawn.h": "#pragma once\n",
  "platform/keyboard/poller.h": "#pragma once\n",
  "lib.h": "#pragma once\n",
  "audio_player.h": "#pragma once\n",
};

const CASES = [
  {
    name: "includes along the link lines, a generated header and the system's",
    files: {
      "obs/listener.cpp": '#include "obs/client.h"\n#include "client.h"\n#include <vector>\n#include "common/log.h"\n',
      "graph/nodes/open_url.cpp": '#include "platform/opener/opener.h"\n#include "../engine.h"\n',
      "graph_keyboard/keys.cpp": '#include "platform/keyboard/poller.h"\n#include <graph/engine.h>\n',
      "shell/page_scripts.cpp": '#include "shell/bridge_protocol_js.h"\n',
      "platform/opener/spawn.cpp": '#include "platform/opener/spawn.h"\n#include "common/log.h"\n',
      "commands/general.cpp": '#include "audio_player.h"\n#include "platform/opener/spawn.h"\n',
      "audio_player.cpp": '#include "audio_player.h"\n#include "shell/bridge.h"\n',
      "lib.cpp": '#include "lib.h"\n#include "audio_player.h"\n#include "obs/client.h"\n#include "platform/keyboard/poller.h"\n',
    },
    faults: [],
  },
  {
    name: "a folder including one its modules do not link, in every way of naming it, a generated header too",
    files: {
      "graph/event_handlers/obs.cpp": '#include "common/log.h"\n// #include "obs/client.h"\n  #  include "obs/client.h"\n',
      "graph/nodes/scene.cpp": '#include "../../obs/client.h"\n#include <obs/client.h>\n',
      "common/url.cpp": '#include "shell/bridge.h"\n#include "shell/bridge_protocol_js.h"\n',
    },
    faults: [
      "wrong include: common/url.cpp:1 includes shell/bridge.h (common/ may include no other folder)",
      "wrong include: common/url.cpp:2 includes shell/bridge_protocol_js.h (common/ may include no other folder)",
      "wrong include: graph/event_handlers/obs.cpp:3 includes obs/client.h (graph/ may include only common, shell, platform/opener)",
      "wrong include: graph/nodes/scene.cpp:1 includes obs/client.h (graph/ may include only common, shell, platform/opener)",
      "wrong include: graph/nodes/scene.cpp:2 includes obs/client.h (graph/ may include only common, shell, platform/opener)",
    ],
  },
  {
    name: "platform reached past the module a folder may have",
    files: {
      "graph/nodes/launch.cpp": '#include "platform/keyboard/poller.h"\n',
      "graph_keyboard/open.cpp": '#include "platform/opener/opener.h"\n',
    },
    faults: [
      "wrong include: graph/nodes/launch.cpp:1 includes platform/keyboard/poller.h (graph/ may include only common, shell, platform/opener)",
      "wrong include: graph_keyboard/open.cpp:1 includes platform/opener/opener.h (graph_keyboard/ may include only common, shell, graph, platform/keyboard)",
    ],
  },
  {
    name: "the start-up's own files, and a folder the layering does not know",
    files: {
      "obs/start.cpp": '#include "lib.h"\n',
      "shell/sound.cpp": '#include "audio_player.h"\n',
      "audio_player.cpp": '#include "obs/client.h"\n',
      "overlay/draw.cpp": '#include "common/log.h"\n',
    },
    faults: [
      "wrong include: audio_player.cpp:1 includes obs/client.h (commands/ may include only common, shell, platform/opener)",
      "wrong include: obs/start.cpp:1 includes lib.h (obs/ may include only common, shell, graph)",
      "overlay/draw.cpp is in no folder of the layering (LAYERS in scripts/check_includes.mjs)",
      "wrong include: shell/sound.cpp:1 includes audio_player.h (shell/ may include only common, platform/opener)",
    ],
  },
];

for (const c of CASES) test(c.name, () => assert.deepEqual(faultsOf({ ...HEADERS, ...c.files }), c.faults));
