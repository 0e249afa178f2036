// End-to-end: every window flow that writes a named output asks before it
// replaces what is there (compress, self-extractor, split by Ctrl+S,
// convert, join), over the real commands, which refuse to write over a
// file unless the request carries the user's yes.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { messageAfterCall, openRoute, useServer, watchMessages, windowAt } from "./screens.mjs";

useServer();

const KEEP = "the user's own file\n";
const ROW = '[data-testid="file-row"]';
const row = (name) => `${ROW}[data-name="${name}"]`;

function folder(label) {
  const dir = mkdtempSync(join(tmpdir(), `morvane-e2e-replace-${label}-`));
  mkdirSync(join(dir, "data"));
  writeFileSync(join(dir, "data", "a.txt"), "alpha\n".repeat(100));
  return dir;
}

// The question is open: its focus starts on Cancel, and it names `subject`.
async function question(page, subject) {
  await page.waitForSelector('[data-testid="confirm-dialog"]');
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), "confirm-cancel");
  assert.ok(await page.getByTestId("confirm-yes").evaluate((b) => b.classList.contains("modal-btn-danger")));
  assert.match(await page.getByTestId("confirm-dialog").textContent(), new RegExp(subject.replace(/\./g, "\\.")));
}

async function answer(page, how) {
  if (how === "escape") await page.keyboard.press("Escape");
  else await page.getByTestId(how === "replace" ? "confirm-yes" : "confirm-cancel").click();
  await page.waitForSelector('[data-testid="confirm-dialog"]', { state: "detached" });
}

async function menu(page, name, entry) {
  await page.getByTestId(`menu-${name}`).click();
  await page.getByTestId(`menu-${name}-list`).getByText(entry, { exact: true }).click();
}

const mainMessage = (page, text) =>
  page.waitForFunction((t) => document.querySelector('[data-testid="message-text"]')?.textContent?.includes(t), text);

describe("replacing an existing output", () => {
  it("compress: Escape keeps the file, Enter then Replace writes the archive", async () => {
    const dir = folder("compress");
    try {
      const output = join(dir, "data.zip");
      writeFileSync(output, KEEP);
      const page = await openRoute("/compress", { selectedFiles: [join(dir, "data")], currentDir: dir });
      await page.waitForSelector('[data-testid="compress-dialog"]');
      await page.getByTestId("compress-output").fill(output);
      await page.getByTestId("compress-submit").click();
      await question(page, "data.zip");
      await answer(page, "escape");
      await page.waitForFunction(() =>
        document.querySelector('[data-testid="message-banner"]')?.textContent?.includes("Nothing written"),
      );
      assert.equal(readFileSync(output, "utf8"), KEEP);
      assert.equal(await page.getByTestId("compress-submit").isDisabled(), false);
      // the keyboard road asks the same
      await watchMessages(page);
      await page.getByTestId("compress-output").press("Enter");
      await question(page, "data.zip");
      await answer(page, "replace");
      await messageAfterCall(page, "Archive created successfully!");
      const listing = execFileSync("unzip", ["-Z1", output], { encoding: "utf8" });
      assert.match(listing, /data\/a\.txt/);
      await page.close();
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it("self-extractor: Cancel keeps the program, Replace writes a new one", async () => {
    const dir = folder("sfx");
    try {
      const output = join(dir, "Setup.exe");
      writeFileSync(output, KEEP);
      const page = await windowAt(dir);
      await page.waitForSelector(ROW);
      await menu(page, "tools", "Create SFX Archive (.exe)");
      await page.waitForSelector('[data-testid="sfx-dialog"]');
      await page.getByTestId("sfx-output").fill(join(dir, "Setup"));
      await page.getByTestId("sfx-create").click();
      await question(page, "Setup.exe");
      await answer(page, "cancel");
      assert.equal(readFileSync(output, "utf8"), KEEP);
      await watchMessages(page);
      await page.getByTestId("sfx-create").click();
      await question(page, "Setup.exe");
      await answer(page, "replace");
      await messageAfterCall(page, "SFX Archive created successfully!");
      assert.notEqual(readFileSync(output, "utf8"), KEEP);
      await page.close();
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it("split by Ctrl+S: asks about an earlier set, and Replace leaves no stale volume", async () => {
    const dir = folder("split");
    try {
      execFileSync("zip", ["-q", "-r", "a.zip", "data"], { cwd: dir });
      const archive = readFileSync(join(dir, "a.zip"));
      for (const n of ["001", "002", "003"]) writeFileSync(join(dir, `a.zip.${n}`), `old volume ${n}\n`);
      const page = await windowAt(dir);
      await page.locator(row("a.zip")).click();
      await page.keyboard.press("Control+s");
      await question(page, "a.zip.001");
      await answer(page, "escape");
      await mainMessage(page, "Nothing written");
      assert.equal(readFileSync(join(dir, "a.zip.003"), "utf8"), "old volume 003\n");
      await page.locator(row("a.zip")).click();
      await page.keyboard.press("Control+s");
      await question(page, "a.zip.001");
      await answer(page, "replace");
      await mainMessage(page, "Split complete");
      // the archive fits one volume: it stays whole, and the old set is gone
      assert.deepEqual(readdirSync(dir).sort(), ["a.zip", "data"]);
      assert.deepEqual(readFileSync(join(dir, "a.zip")), archive);
      await page.close();
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it("convert and join: ask, then replace", async () => {
    const dir = folder("convert");
    try {
      execFileSync("zip", ["-q", "-r", "a.zip", "data"], { cwd: dir });
      const whole = readFileSync(join(dir, "a.zip"));
      writeFileSync(join(dir, "a.mrvn"), KEEP);
      mkdirSync(join(dir, "parts"));
      writeFileSync(join(dir, "parts", "a.zip.001"), whole.subarray(0, 1100));
      writeFileSync(join(dir, "parts", "a.zip.002"), whole.subarray(1100));
      writeFileSync(join(dir, "parts", "a.zip"), KEEP);
      const page = await windowAt(dir);
      await page.locator(row("a.zip")).click();
      await menu(page, "tools", "Convert Format...");
      await question(page, "a.mrvn");
      await answer(page, "cancel");
      assert.equal(readFileSync(join(dir, "a.mrvn"), "utf8"), KEEP);
      await page.locator(row("a.zip")).click();
      await menu(page, "tools", "Convert Format...");
      await question(page, "a.mrvn");
      await answer(page, "replace");
      await mainMessage(page, "Converted successfully");
      assert.equal(readFileSync(join(dir, "a.mrvn")).subarray(0, 7).toString(), "MORVANE");

      await page.locator(row("parts")).dblclick();
      await page.locator(row("a.zip.001")).click();
      await menu(page, "tools", "Join Volumes...");
      await question(page, "a.zip");
      await answer(page, "cancel");
      assert.equal(readFileSync(join(dir, "parts", "a.zip"), "utf8"), KEEP);
      await page.locator(row("a.zip.001")).click();
      await menu(page, "tools", "Join Volumes...");
      await question(page, "a.zip");
      await answer(page, "replace");
      await mainMessage(page, "Joined complete archive");
      assert.deepEqual(readFileSync(join(dir, "parts", "a.zip")), whole);
      assert.ok(!existsSync(join(dir, "parts", "a.zip-joined.zip")));
      await page.close();
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
