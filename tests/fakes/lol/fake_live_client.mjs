// A fake League live-client data API in node for end-to-end benches: HTTPS on 127.0.0.1 at a port the
// system picks, with a self-signed certificate made at start (the program does not verify the game
// client's), answering every request with one in-game snapshot and counting the requests.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const IN_GAME = JSON.stringify({
  activePlayer: {
    summonerName: "me", championName: "Ahri", level: 6, currentGold: 800,
    championStats: { currentHealth: 300, maxHealth: 600, resourceValue: 100, resourceMax: 400 },
    abilities: { Q: { abilityLevel: 3 }, W: { abilityLevel: 1 }, E: { abilityLevel: 1 }, R: { abilityLevel: 1 } },
  },
  allPlayers: [{ summonerName: "me", isDead: false, respawnTimer: 0, scores: { kills: 2, deaths: 0, assists: 1 } }],
  gameData: { gameMode: "CLASSIC", gameTime: 321.5, mapNumber: 11 },
});

export async function startFakeLiveClient({ body = IN_GAME } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "kelvane-fake-lol-"));
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
    "-keyout", "key.pem", "-out", "cert.pem", "-days", "1", "-subj", "/CN=127.0.0.1",
    "-addext", "subjectAltName=IP:127.0.0.1"], { cwd: dir, stdio: ["ignore", "ignore", "pipe"] });
  const fake = { requests: [], url: "" };
  const server = createServer({ key: readFileSync(join(dir, "key.pem")), cert: readFileSync(join(dir, "cert.pem")) }, (req, res) => {
    fake.requests.push({ at: Date.now(), target: req.url });
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  fake.url = `https://127.0.0.1:${server.address().port}`;
  fake.stop = async () => {
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
    rmSync(dir, { recursive: true, force: true });
  };
  return fake;
}
