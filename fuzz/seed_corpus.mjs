// Draws a seed corpus for each fuzz target from the tests' own fixtures: every raw string literal
// (R"(...)" or R"tag(...)tag") of the listed test files that holds JSON, one file per distinct text,
// named by its hash. Run again after adding fixtures: node fuzz/seed_corpus.mjs
// The OBS tests build their messages in code, so fuzz/corpus/obs/wire/ holds obs-websocket messages
// written by hand from its protocol, one per message kind the session reads.
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, readdirSync, writeFileSync, existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const sources = {
  bridge: ['tests/common/bridge_test.cpp', 'tests/shell/loopback_test.cpp', 'tests/common/command_table_test.cpp'],
  records: ['tests/common/record_test.cpp', 'tests/common/json_test.cpp', 'tests/mox_parameters', 'tests/manual'],
  graph: ['tests/graph', 'tests/obs/action_nodes_test.cpp', 'tests/twitch/graph_commands_test.cpp'],
  obs: ['tests/obs', 'tests/fakes/obs'],
  eventsub: ['tests/twitch/eventsub_event_test.cpp', 'tests/twitch/eventsub_message_test.cpp',
    'tests/twitch/eventsub_notifications_test.cpp', 'tests/twitch/eventsub_session_test.cpp',
    'tests/twitch/eventsub_fixtures.h', 'tests/fakes/twitch'],
  helix: ['tests/twitch/oauth_test.cpp', 'tests/twitch/oauth_fixture.h', 'tests/twitch/sign_in_test.cpp',
    'tests/fakes/twitch'],
  lol: ['tests/lol', 'tests/fakes/lol'],
};

function files(path) {
  const full = join(root, path);
  if (!existsSync(full)) return [];
  try {
    return readdirSync(full, { withFileTypes: true }).flatMap((e) => files(join(path, e.name)));
  } catch {
    return /\.(cpp|h|mjs)$/.test(path) ? [full] : [];
  }
}

function literals(text) {
  const out = [];
  const raw = /R"([^(\s]{0,16})\(([\s\S]*?)\)\1"/g;
  for (let m; (m = raw.exec(text));) out.push(m[2]);
  // The fakes written in JavaScript: template and quoted literals that look like JSON objects.
  const js = /'(\{[^'\n]*\})'|`(\{[^`]*\})`/g;
  for (let m; (m = js.exec(text));) out.push(m[1] ?? m[2]);
  return out;
}

for (const [target, paths] of Object.entries(sources)) {
  const dir = join(root, 'fuzz/corpus', target, 'fixtures');
  mkdirSync(dir, { recursive: true });
  let n = 0;
  for (const f of paths.flatMap(files)) {
    for (const lit of literals(readFileSync(f, 'utf8'))) {
      if (!/[{[]/.test(lit.trimStart()[0] ?? '')) continue;
      const name = createHash('sha1').update(lit).digest('hex').slice(0, 16);
      writeFileSync(join(dir, name), lit);
      n++;
    }
  }
  console.log(`${target}: ${n} fixture texts`);
}
