import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { writeModelFolder } from "../hotkey_board.mjs";
import { makeHome } from "../program.mjs";
import { address, connectTo, fileBrowser, skipWithoutProgram, waitState, withSetup } from "../session.mjs";

const skip = skipWithoutProgram;
const browser = fileBrowser();

const keys = (Trigger1 = "", Trigger2 = "", Trigger3 = "") => ({ Trigger1, Trigger2, Trigger3, ScreenButton: -1 });
const hotkey = (HotkeyID, Name, Action, Folder, Triggers, IsActive = true) => ({ HotkeyID, Name, Action, File: "", Folder, IsActive, Triggers });

/** A model whose name needs the download sanitiser, with hotkeys in two folders and none. */
function modelFolder(home) {
  return writeModelFolder(home, {
    Name: "../Fake/Model",
    ModelID: "fake-model-1",
    Hotkeys: [
      hotkey("hk-smile", "Smile", "ToggleExpression", "Faces", keys("LeftControl", "A")),
      hotkey("hk-wave", 'Wave, "big"', "TriggerAnimation", "Moves", keys("N1")),
      hotkey("hk-jp", "笑顔", "ToggleExpression", "Faces", keys("RightShift", "", "F1")),
      hotkey("hk-off", "Hidden", "ToggleExpression", "Faces", keys("B"), false),
      hotkey("hk-plain", "=Plain", "TriggerAnimation", "", keys()),
    ],
  });
}

const BASE = "_Fake_Model_hotkeys";
const run = (tool, ...args) => execFileSync(tool, args, { encoding: "utf8" });

async function download(page, dir, action) {
  const [file] = await Promise.all([page.waitForEvent("download"), action()]);
  const path = join(dir, file.suggestedFilename());
  await file.saveAs(path);
  return { name: file.suggestedFilename(), path };
}

describe("the hotkey sheet", { skip }, () => {
  it("downloads the sheet as PDF, CSV and Markdown, with Japanese text and one PDF per double click", async () => {
    const home = makeHome();
    const out = join(home.root, "downloads");
    mkdirSync(out);
    try {
      const folder = modelFolder(home);
      await withSetup({ home }, async ({ fake, program }) => {
        const ctx = await browser.newContext({ acceptDownloads: true });
        await ctx.addInitScript((path) => {
          if (sessionStorage.getItem("seeded")) return;
          sessionStorage.setItem("seeded", "1");
          localStorage.setItem("mox-settings-storage", JSON.stringify({ state: { folderPath: path, hasPermission: true, lastChecked: 0 }, version: 0 }));
        }, folder);
        const { page, consoleLines, problems } = await browser.openPage(program, ctx);
        await connectTo(page, address(fake));
        await waitState(page, "Connected");

        await page.getByRole("button", { name: "VTube Studio Model Data" }).click();
        await page.getByRole("button", { name: "All (4)" }).waitFor();
        assert.deepEqual(await page.getByTestId("folder-filter").allTextContents(), ["All (4)", "No Folder (1)", "Faces (2)", "Moves (1)"]);
        await page.getByTestId("open-hotkey-sheet").click();
        await page.getByTestId("hotkey-sheet").getByText("笑顔").waitFor();
        await page.getByRole("checkbox", { name: "Hotkeys Count" }).check();
        await page.getByPlaceholder("Enter artist name").fill("Ann, \"A\"");

        const pdfs = () => consoleLines.filter((l) => l.text.startsWith("Starting PDF generation")).length;
        const pdf = await download(page, out, () => page.getByTestId("download-pdf").dblclick());
        // Both clicks were handled before the first file came back.
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
        assert.equal(pdfs(), 1);
        assert.equal(pdf.name, `${BASE}.pdf`);

        const info = run("pdfinfo", pdf.path);
        assert.match(info, /^Pages:\s+1$/m);
        const [, width] = /^Page size:\s+([\d.]+) x ([\d.]+) pts/m.exec(info);
        assert.ok(Math.abs((Number(width) * 25.4) / 72 - 210) < 0.1, info);
        const fonts = run("pdffonts", pdf.path).split("\n").filter((l) => l.startsWith("NotoSansJP"));
        assert.deepEqual(fonts.map((l) => [l.split(/\s+/)[0], l.split(/\s+/).slice(-5)[0]]).sort(), [
          ["NotoSansJP-Bold", "yes"],
          ["NotoSansJP-Regular", "yes"],
        ]);
        const text = run("pdftotext", "-layout", pdf.path, "-");
        for (const shown of ["../Fake/Model", "Faces (2)", "笑顔", "LeftControl + A", 'Wave, "big"']) assert.ok(text.includes(shown), `${shown} in\n${text}`);
        assert.ok(!text.includes("Hidden"));
        run("pdftoppm", "-png", "-r", "40", "-singlefile", pdf.path, join(out, "sheet"));
        assert.deepEqual([...readFileSync(join(out, "sheet.png")).subarray(1, 4)], [0x50, 0x4e, 0x47]);

        const csv = await download(page, out, () => page.getByTestId("download-csv").click());
        assert.equal(csv.name, `${BASE}.csv`);
        const csvBytes = readFileSync(csv.path);
        assert.deepEqual([...csvBytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
        assert.deepEqual(csvBytes.subarray(3).toString("utf8").split("\n"), [
          "Model Name,../Fake/Model",
          'Artist,"Ann, ""A"""',
          "",
          "Group,Count,Hotkey Name,Triggers",
          "Faces,2,Smile,LeftControl + A",
          ",,笑顔,RightShift + F1",
          'Moves,1,"Wave, ""big""",N1',
          "No Folder,1,'=Plain,",
          "",
        ]);

        const md = await download(page, out, () => page.getByTestId("download-markdown").click());
        assert.equal(md.name, `${BASE}.md`);
        assert.deepEqual(readFileSync(md.path, "utf8").split("\n"), [
          "# ../Fake/Model",
          "",
          '**Artist:** Ann, "A"',
          "",
          "---",
          "",
          "## Faces (2)",
          "",
          "- **Smile** - `LeftControl + A`",
          "- **笑顔** - `RightShift + F1`",
          "",
          "## Moves (1)",
          "",
          '- **Wave, "big"** - `N1`',
          "",
          "## No Folder (1)",
          "",
          "- **=Plain**",
          "",
          "",
        ]);
        assert.equal(pdfs(), 1);
        assert.deepEqual(problems, []);
        await ctx.close();
      });
    } finally {
      home.remove();
    }
  });
});
