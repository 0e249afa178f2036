// End-to-end: the main window with the keyboard alone, over the real
// commands. Archives are made at run time by zip; what is extracted is read
// back from the disk.
import { describe, it, before } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { calls, messageAfterCall, useServer, watchMessages, windowAt } from "./screens.mjs";

useServer();

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), "morvane-e2e-keys-"));
  const src = join(dir, "src");
  mkdirSync(join(src, "docs"), { recursive: true });
  for (const name of ["a.txt", "b.txt", "c.txt"]) writeFileSync(join(src, "docs", name), `${name} `.repeat(20));
  writeFileSync(join(src, "readme.txt"), "read me");
  execFileSync("zip", ["-q", "-r", join(dir, "work.zip"), "docs", "readme.txt"], { cwd: src });
  mkdirSync(join(dir, "alpha"));
  writeFileSync(join(dir, "alpha", "inside.txt"), "inside");
  writeFileSync(join(dir, "notes.txt"), "notes");
  writeFileSync(join(dir, "wobble.txt"), "wobble");
});

// The name of the row the keyboard is on, and the selected names.
const cursor = (page) =>
  page.evaluate(() => {
    const id = document.activeElement?.getAttribute("aria-activedescendant");
    return id ? document.getElementById(id)?.getAttribute("data-name") : null;
  });
const selected = (page) =>
  page.$$eval('[data-testid="file-row"][aria-selected="true"]', (rows) => rows.map((r) => r.dataset.name));
const focused = (page) => page.evaluate(() => document.activeElement?.getAttribute("data-testid"));

async function listReady(page, name) {
  await page.waitForSelector(`[data-testid="file-row"][data-name="${name}"]`);
  await page.waitForFunction(() => document.activeElement?.getAttribute("data-testid") === "file-list");
}

describe("the keyboard alone", () => {
  it("opens an archive, enters a folder, selects two entries and extracts them", async () => {
    const page = await windowAt(dir);
    await listReady(page, "work.zip");
    // Type-ahead: "wor" is work.zip, not wobble.txt (and "work." not the
    // folder this test extracts into).
    await page.keyboard.type("wor");
    assert.equal(await cursor(page), "work.zip");
    assert.deepEqual(await selected(page), ["work.zip"]);
    await page.keyboard.press("Enter");
    await page.waitForSelector('[data-testid="archive-banner"]');
    await listReady(page, "docs");
    await page.keyboard.type("d");
    await page.keyboard.press("Enter");
    await listReady(page, "c.txt");
    await page.keyboard.press("Home");
    await page.keyboard.press("Shift+ArrowDown");
    assert.deepEqual(await selected(page), ["a.txt", "b.txt"]);
    assert.equal(await cursor(page), "b.txt");
    // The keyboard's row is marked.
    const ring = await page.$eval('[data-name="b.txt"]', (e) => getComputedStyle(e).outlineStyle);
    assert.equal(ring, "solid");

    await page.keyboard.press("Control+e");
    await page.waitForSelector('[data-testid="extract-page"]');
    assert.equal(await page.getByTestId("extract-footer-note").textContent(), "Extracting 2 items selected");
    await page.waitForSelector('[data-testid="extract-entries"] >> text=readme.txt');
    await watchMessages(page);
    // The destination field has the focus; Enter there confirms.
    assert.equal(await focused(page), "extract-output");
    await page.keyboard.press("Enter");
    await messageAfterCall(page, "Extraction complete!");
    await page.waitForSelector('[data-testid="extract-page"]', { state: "detached" });
    const call = (await calls("extract_archive")).at(-1);
    assert.equal(call.archivePath, join(dir, "work.zip"));
    assert.deepEqual(call.options.selected_files.sort(), ["docs/a.txt", "docs/b.txt"]);
    const out = call.outputDir;
    const found = execFileSync("find", [out, "-type", "f"], { encoding: "utf8" }).trim().split("\n").sort();
    assert.deepEqual(
      found.map((f) => f.split("/").at(-1)),
      ["a.txt", "b.txt"],
    );
    assert.equal(readFileSync(found[0], "utf8"), "a.txt ".repeat(20));
    // Back in the window, the list has the keys again.
    await page.waitForSelector('[data-testid="main-window"]');
    await page.waitForFunction(() => document.activeElement?.getAttribute("data-testid") === "file-list");
    await page.close();
  });

  it("moves, picks with Ctrl+Space, goes up with Backspace and opens the row menu from the keys", async () => {
    const page = await windowAt(dir);
    await listReady(page, "alpha");
    await page.keyboard.press("End");
    assert.equal(await cursor(page), "work.zip");
    await page.keyboard.press("Control+ArrowUp");
    await page.keyboard.press("Control+ArrowUp");
    await page.keyboard.press("Control+Space");
    assert.deepEqual(await selected(page), ["notes.txt", "work.zip"]);
    await page.keyboard.press("Control+Space");
    assert.deepEqual(await selected(page), ["work.zip"]);

    await page.keyboard.press("Control+Space");
    await page.keyboard.press("Shift+F10");
    await page.waitForSelector('[data-testid="item-menu"]');
    const first = await page.evaluate(() => document.activeElement?.textContent);
    assert.match(first, /Add to Archive/);
    await page.keyboard.press("ArrowDown");
    assert.match(await page.evaluate(() => document.activeElement?.textContent), /Create Morvane Vault/);
    await page.keyboard.press("Escape");
    assert.equal(await page.getByTestId("item-menu").count(), 0);
    assert.equal(await focused(page), "file-list", "the focus comes back to the list");
    assert.deepEqual(await selected(page), ["notes.txt", "work.zip"], "Escape closed the menu only");

    // The Menu key opens it too, and Enter runs the focused item.
    await page.keyboard.press("ContextMenu");
    await page.waitForSelector('[data-testid="item-menu"]');
    await page.keyboard.press("End");
    assert.match(await page.evaluate(() => document.activeElement?.textContent), /Secure Shred/);
    await page.keyboard.press("Escape");

    await page.keyboard.press("Home");
    await page.keyboard.press("ArrowDown");
    assert.equal(await cursor(page), "alpha");
    await page.keyboard.press("Enter");
    await listReady(page, "inside.txt");
    await page.keyboard.press("Backspace");
    await listReady(page, "work.zip");
    assert.ok(existsSync(join(dir, "notes.txt")));
    await page.close();
  });

  it("opens the ribbon's menus from the keys and shows a focus ring at every stop", async () => {
    const page = await windowAt(dir);
    await listReady(page, "alpha");
    await page.getByTestId("menu-file").focus();
    await page.keyboard.press("Enter");
    await page.waitForSelector('[data-testid="menu-file-list"]');
    assert.match(await page.evaluate(() => document.activeElement?.textContent), /New Archive.*Ctrl\+N/);
    await page.keyboard.press("ArrowUp");
    assert.match(await page.evaluate(() => document.activeElement?.textContent), /Extract Archive/);
    await page.keyboard.press("Escape");
    assert.equal(await page.getByTestId("menu-file-list").count(), 0);
    assert.equal(await focused(page), "menu-file", "the focus comes back to the menu's name");

    // Walk the Tab order from the top, once round, on each screen.
    await page.evaluate(() => document.activeElement?.blur());
    await allRinged(page, "every focus stop of the main window shows a ring");
    await page.getByTestId("file-list").focus();
    await page.keyboard.type("work.");
    await page.keyboard.press("Enter");
    await page.waitForSelector('[data-testid="archive-banner"]');
    await allRinged(page, "every focus stop of the archive view shows a ring");
    await page.getByTestId("file-list").focus();
    await page.keyboard.press("Escape");
    await page.waitForSelector('[data-testid="archive-banner"]', { state: "detached" });
    await listReady(page, "notes.txt");
    // Add to Archive's key opens the compress dialog for the selected file.
    await page.keyboard.type("no");
    await page.keyboard.press("Control+Shift+A");
    await page.waitForSelector('[data-testid="compress-dialog"]');
    await allRinged(page, "every focus stop of the compress dialog shows a ring");
    await page.keyboard.press("Escape");
    await page.waitForSelector('[data-testid="compress-dialog"]', { state: "detached" });
    await page.keyboard.type("work.");
    await page.keyboard.press("Control+e");
    await page.waitForSelector('[data-testid="extract-entries"] >> text=readme.txt');
    await allRinged(page, "every focus stop of the extract page shows a ring");
    await page.close();
  });
});

// Walks the Tab order once round from where the focus is: every stop shows
// a ring.
async function allRinged(page, what) {
  const bare = [];
  let stops = 0;
  let firstStop;
  for (let i = 0; i < 120; i++) {
    await page.keyboard.press("Tab");
    const stop = await page.evaluate(() => {
      const e = document.activeElement;
      if (!e || e === document.body) return null;
      const s = getComputedStyle(e);
      const within = e.closest(".hb-search");
      const ringed =
        (s.outlineStyle !== "none" && parseFloat(s.outlineWidth) > 0) ||
        s.boxShadow !== "none" ||
        (within && getComputedStyle(within).outlineStyle !== "none");
      const name = e.getAttribute("data-testid") || e.getAttribute("title") || e.textContent?.trim().slice(0, 30);
      return { name: `${e.tagName.toLowerCase()} ${name}`, ringed, key: e.getAttribute("data-testid") + e.textContent };
    });
    if (!stop) continue;
    if (stop.key === firstStop) break;
    firstStop ??= stop.key;
    stops++;
    if (!stop.ringed) bare.push(stop.name);
  }
  console.log(`# ${what}: ${stops} stops`);
  assert.ok(stops >= 4, `${what}: ${stops} stops`);
  assert.deepEqual(bare, [], what);
}
