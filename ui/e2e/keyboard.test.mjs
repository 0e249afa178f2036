// End-to-end: the main window with the keyboard alone, over the real
// commands. Archives are made at run time by zip; what is extracted is read
// back from the disk.
import { describe, it, before } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { calls, callsBeyond, messageAfterCall, useServer, watchMessages, windowAt } from "./screens.mjs";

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
  // Two files of one content, for the duplicate search.
  mkdirSync(join(dir, "twins"));
  for (const name of ["one.txt", "two.txt"]) writeFileSync(join(dir, "twins", name), "the same words");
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

  it(
    "reaches and works every control of the settings and the other dialogs from the keys",
    { timeout: 240000 },
    async () => {
      const page = await windowAt(dir);
      await listReady(page, "alpha");
      await page.keyboard.press("Control+,");
      await page.waitForSelector('[data-testid="assoc-grid"]');
      await allRinged(page, "every focus stop of the settings' associations shows a ring");
      // Space and Enter each turn a tile over.
      const tile = page.getByTestId("assoc-7z");
      const before = await tile.getAttribute("aria-checked");
      await tile.focus();
      await page.keyboard.press("Space");
      assert.notEqual(await tile.getAttribute("aria-checked"), before);
      await page.keyboard.press("Enter");
      assert.equal(await tile.getAttribute("aria-checked"), before);

      await page.getByTestId("settings-tab-language").focus();
      await page.keyboard.press("Enter");
      await page.waitForSelector('[data-testid="language-list"]');
      await allRinged(page, "every focus stop of the settings' languages shows a ring");
      await page.getByTestId("language-de").focus();
      await page.keyboard.press("Enter");
      assert.equal(await page.getByTestId("language-de").getAttribute("aria-pressed"), "true");
      await page.getByTestId("language-en").focus();
      await page.keyboard.press("Space");
      assert.equal(await page.getByTestId("language-en").getAttribute("aria-pressed"), "true");
      for (const tab of ["updates", "appearance"]) {
        await page.getByTestId(`settings-tab-${tab}`).focus();
        await page.keyboard.press("Space");
        await allRinged(page, `every focus stop of the settings' ${tab} page shows a ring`);
      }
      await page.keyboard.press("Escape");
      await page.waitForSelector('[data-testid="settings-dialog"]', { state: "detached" });

      await page.getByTestId("file-list").focus();
      await page.keyboard.press("Control+b");
      await page.waitForSelector('[data-testid="bench-idle"]');
      await allRinged(page, "every focus stop of the benchmark shows a ring");
      await page.keyboard.press("Escape");
      await page.getByTestId("menu-tools").focus();
      await page.keyboard.press("Enter");
      await page.getByTestId("menu-tools-list").getByText("Create SFX Archive (.exe)", { exact: true }).focus();
      await page.keyboard.press("Enter");
      await page.waitForSelector('[data-testid="sfx-dialog"]');
      await allRinged(page, "every focus stop of the self-extractor dialog shows a ring");
      await page.keyboard.press("Escape");
      await page.waitForSelector('[data-testid="sfx-dialog"]', { state: "detached" });

      await page.locator(".mw-version").focus();
      await page.keyboard.press("Enter");
      await page.waitForSelector('[data-testid="about-dialog"]');
      await allRinged(page, "every focus stop of the about dialog shows a ring");
      await page.keyboard.press("Escape");
      await page.waitForSelector('[data-testid="about-dialog"]', { state: "detached" });

      // A second tab and a favorite: each opens from the keys too.
      await page.getByTestId("crumb-star").focus();
      await page.keyboard.press("Enter");
      await page.getByTestId("favorite").waitFor();
      await page.getByTestId("file-list").focus();
      await page.keyboard.press("Control+t");
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="tab"]').length === 2);
      await listReady(page, "alpha");
      await page.evaluate(() => document.activeElement?.blur());
      await allRinged(page, "every focus stop of the main window with two tabs and a favorite shows a ring");
      const first = page.getByTestId("tab").first();
      await first.locator(".mw-tab-open").focus();
      await page.keyboard.press("Enter");
      assert.equal(await first.getAttribute("data-active"), "true");
      await page.getByTestId("tab").nth(1).locator(".mw-tab-open").focus();
      await page.keyboard.press("Space");
      assert.equal(await page.getByTestId("tab").nth(1).getAttribute("data-active"), "true");
      await page.getByTestId("favorite").locator(".sb-remove").focus();
      await page.keyboard.press("Enter");
      await page.getByTestId("favorite").waitFor({ state: "detached" });
      await page.close();
    },
  );

  // The tools' windows: each opened from the keys, walked round with Tab,
  // one control worked with Enter or Space, and closed from the keys.
  const TOOL_WINDOWS = [
    {
      name: "checksums",
      select: "notes",
      open: async (page) => {
        await page.keyboard.press("Shift+F10");
        await page
          .getByTestId("item-menu")
          .getByRole("menuitem", { name: /^Calculate Checksums/ })
          .focus();
        await page.keyboard.press("Enter");
      },
      ready: '[data-testid="checksum-blake3"]',
      stops: 7, // its close button, five copy buttons, Close
      work: async (page) => {
        await page.getByTestId("checksum-md5").locator("button").focus();
        await page.keyboard.press("Space");
        await page.getByTestId("checksum-md5").locator("text=✓ Copied").waitFor();
      },
      window: "checksums-dialog",
      close: (page) => page.keyboard.press("Escape"),
    },
    {
      name: "verify",
      select: "work.",
      open: (page) => page.keyboard.press("Control+v"),
      ready: '[data-testid="verify-ok"]',
      stops: 2, // its close button and OK
      work: (page) => page.getByTestId("verify-ok").focus(),
      window: "verify-window",
      close: (page) => page.keyboard.press("Enter"),
    },
    {
      name: "duplicates",
      select: "twins",
      open: (page) => fromMenu(page, "tools", /Optimize Deduplication/),
      ready: '[data-testid="duplicates-window"] >> text=one.txt',
      stops: 4, // its close buttons (title bar and footer) and a folder button per copy
      work: async (page) => {
        await page.getByTestId("duplicates-window").getByTitle("Open folder").first().focus();
        const listed = (await calls("list_directory")).length;
        await page.keyboard.press("Enter");
        // The folder is asked for behind the window, which stays open over it.
        assert.ok((await callsBeyond("list_directory", listed)) > listed, "Enter opens the folder");
        assert.ok(
          await page.getByTestId("duplicates-window").evaluate((w) => w.contains(document.activeElement)),
          "the focus stays in the window",
        );
      },
      window: "duplicates-window",
      close: (page) => page.keyboard.press("Escape"),
    },
  ];

  it("reaches and works every control of the tools' windows from the keys", { timeout: 180000 }, async () => {
    for (const w of TOOL_WINDOWS) {
      const page = await windowAt(dir);
      await listReady(page, "alpha");
      await page.keyboard.type(w.select);
      await w.open(page);
      await page.waitForSelector(w.ready);
      await allRinged(page, `every focus stop of the ${w.name} window shows a ring`, w.stops);
      await w.work(page);
      await w.close(page);
      await page.getByTestId(w.window).waitFor({ state: "detached" });
      await page.close();
    }
  });

  it("never destroys on Enter or Escape in a confirmation", async () => {
    const page = await windowAt(dir);
    await listReady(page, "alpha");
    // Deleting from an archive.
    await page.keyboard.type("work.");
    await page.keyboard.press("Enter");
    await page.waitForSelector('[data-testid="archive-banner"]');
    await listReady(page, "readme.txt");
    await page.keyboard.type("readme");
    await page.keyboard.press("Delete");
    const dialog = page.getByTestId("confirm-dialog");
    await dialog.waitFor();
    assert.equal(await focused(page), "confirm-cancel", "Cancel starts with the focus");
    // The focus stays inside, round and round.
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press("Tab");
      assert.ok(await dialog.evaluate((d) => d.contains(document.activeElement)), "the focus stays in the dialog");
    }
    const [danger, solid] = await page.evaluate(() => [
      getComputedStyle(document.querySelector('[data-testid="confirm-yes"]')).backgroundColor,
      getComputedStyle(document.documentElement).getPropertyValue("--danger-solid"),
    ]);
    const hex = (rgb) =>
      "#" +
      rgb
        .match(/\d+/g)
        .slice(0, 3)
        .map((n) => Number(n).toString(16).padStart(2, "0"))
        .join("");
    assert.equal(hex(danger), solid.trim(), "the destroying button is drawn as such");
    await page.getByTestId("confirm-cancel").focus();
    await page.keyboard.press("Enter");
    await dialog.waitFor({ state: "detached" });
    await page.keyboard.press("Delete");
    await dialog.waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(await calls("delete_archive_entries"), []);
    assert.match(execFileSync("unzip", ["-l", join(dir, "work.zip")], { encoding: "utf8" }), /readme\.txt/);

    // Deleting and shredding files.
    await page.getByTestId("file-list").focus();
    await page.keyboard.press("Escape");
    await listReady(page, "wobble.txt");
    await page.keyboard.type("wob");
    for (const key of ["Delete", "Shift+Delete"]) {
      await page.keyboard.press(key);
      await page.getByTestId("shred-dialog").waitFor();
      assert.equal(await focused(page), "confirm-cancel");
      await page.keyboard.press("Enter");
      await page.getByTestId("shred-dialog").waitFor({ state: "detached" });
      assert.ok(existsSync(join(dir, "wobble.txt")), `${key}, then Enter, left the file`);
    }
    await page.close();
  });
});

// Runs a menu's entry from the keys: the menu's name, Enter, the entry, Enter.
async function fromMenu(page, menu, entry) {
  await page.getByTestId(`menu-${menu}`).focus();
  await page.keyboard.press("Enter");
  await page.getByTestId(`menu-${menu}-list`).getByRole("menuitem", { name: entry }).focus();
  await page.keyboard.press("Enter");
}

// Walks the Tab order once round from where the focus is: every stop shows
// a ring, and every control drawn is one of the stops (or lies in a widget
// that is one stop and moves inside with the arrows: the file list, a menu).
async function allRinged(page, what, least = 4) {
  const bare = [];
  let stops = 0;
  await page.evaluate(() =>
    document.querySelectorAll("[data-e2e-reached]").forEach((e) => e.removeAttribute("data-e2e-reached")),
  );
  for (let i = 0; i < 400; i++) {
    await page.keyboard.press("Tab");
    const stop = await page.evaluate(() => {
      const e = document.activeElement;
      if (!e || e === document.body) return null;
      // Once round: the element itself, not its words, tells a stop met
      // again (five "Copy" buttons are five stops).
      const again = e.hasAttribute("data-e2e-reached");
      e.setAttribute("data-e2e-reached", "");
      const s = getComputedStyle(e);
      const within = e.closest(".hb-search");
      const ringed =
        (s.outlineStyle !== "none" && parseFloat(s.outlineWidth) > 0) ||
        s.boxShadow !== "none" ||
        (within && getComputedStyle(within).outlineStyle !== "none");
      const name = e.getAttribute("data-testid") || e.getAttribute("title") || e.textContent?.trim().slice(0, 30);
      return { name: `${e.tagName.toLowerCase()} ${name}`, ringed, again };
    });
    if (!stop) continue;
    if (stop.again) break;
    stops++;
    if (!stop.ringed) bare.push(stop.name);
  }
  console.log(`# ${what}: ${stops} stops`);
  assert.ok(stops >= least, `${what}: ${stops} stops`);
  assert.deepEqual(bare, [], what);
  assert.deepEqual(await unreached(page), [], `${what}: controls the Tab key never reached`);
}

// Controls drawn (in the open dialog, if one is open) that no Tab stop was:
// native controls, elements given a control's role, and anything drawn
// with a pointer for a cursor, which the mouse can press.
function unreached(page) {
  return page.evaluate(() => {
    const scope = document.querySelector('[role="dialog"]') ?? document.body;
    const CONTROLS =
      'button, input, select, textarea, a[href], [role="button"], [role="checkbox"], [role="tab"], [role="link"]';
    const candidates = new Set(scope.querySelectorAll(CONTROLS));
    for (const e of scope.querySelectorAll("div, span, li, label, img"))
      if (getComputedStyle(e).cursor === "pointer") candidates.add(e);
    const missed = [];
    for (const e of candidates) {
      const box = e.getBoundingClientRect();
      if (box.width === 0 || box.height === 0 || e.closest("[disabled], [aria-hidden='true'], [inert]")) continue;
      if (e.closest("[data-e2e-reached]") || e.querySelector("[data-e2e-reached]")) continue;
      // Rows of the file list and items of an open menu: one stop, arrows inside.
      if (e.closest('[aria-activedescendant], [role="grid"], [role="menu"], [role="listbox"]')) continue;
      // A label that wraps or names a reached control presses it.
      const control = e.tagName === "LABEL" ? (e.control ?? null) : null;
      if (control?.hasAttribute("data-e2e-reached")) continue;
      // The parts of a pointer-cursor control inherit its cursor.
      if (e.parentElement && getComputedStyle(e.parentElement).cursor === "pointer" && !e.matches(CONTROLS)) continue;
      const name = e.getAttribute("data-testid") || e.getAttribute("title") || e.textContent?.trim().slice(0, 30);
      missed.push(`${e.tagName.toLowerCase()}.${e.className} ${name}`);
    }
    return missed;
  });
}
