// End-to-end: the main window over the real folder commands, on folders
// the tests make in a temporary place.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Harness } from "./harness.mjs";

const h = new Harness();
let root;

const ROW = '[data-testid="file-row"]';
const row = (name) => `${ROW}[data-name="${name}"]`;

// A small folder: two sub-folders and files of known sizes and types.
function fixture() {
  const dir = mkdtempSync(join(root, "folder-"));
  mkdirSync(join(dir, "docs"));
  writeFileSync(join(dir, "docs", "inside.txt"), "inside");
  mkdirSync(join(dir, "photos"));
  writeFileSync(join(dir, "photos", "big.bin"), Buffer.alloc(4096, 7));
  writeFileSync(join(dir, "a.txt"), "hello\n");
  writeFileSync(join(dir, "b.log"), Buffer.alloc(3000, 1));
  writeFileSync(join(dir, "c.md"), "# c\n");
  writeFileSync(join(dir, "empty.txt"), "");
  writeFileSync(join(dir, "backup.zip.txt"), "not an archive");
  return dir;
}

// Starts the window at `dir` with nothing else remembered.
async function openAt(dir, extra = {}) {
  // Storage is set on a page without the main window, so that no answer
  // to a window of before can write over it.
  const page = await h.openPage("/extract");
  await page.evaluate(
    ({ dir, extra }) => {
      localStorage.clear();
      localStorage.setItem("morvane_last_dir", dir);
      for (const [k, v] of Object.entries(extra)) localStorage.setItem(k, v);
    },
    { dir, extra },
  );
  await page.goto(h.base + "/");
  await page.waitForSelector(row("a.txt").replace("a.txt", "..") + ", " + ROW);
  await page.waitForFunction(() => !document.querySelector('[data-testid="list-loading"]'));
  return page;
}

const names = (page) => page.locator(ROW).evaluateAll((els) => els.map((e) => e.dataset.name));
// The list redraws after a sort or filter has been worked out: wait for it.
async function expectNames(page, expected, slice = 0) {
  await page
    .waitForFunction(
      ({ expected, slice }) =>
        JSON.stringify(
          [...document.querySelectorAll('[data-testid="file-row"]')].map((e) => e.dataset.name).slice(slice),
        ) === JSON.stringify(expected),
      { expected, slice },
    )
    .catch(() => {});
  assert.deepEqual((await names(page)).slice(slice), expected);
}
const selected = (page) =>
  page.locator(`${ROW}[aria-selected="true"]`).evaluateAll((els) => els.map((e) => e.dataset.name));
const message = (page) => page.getByTestId("message-text").textContent();

before(async () => {
  root = mkdtempSync(join(tmpdir(), "morvane-e2e-files-"));
  // The recycle bin of the server's user lives beside the test folders, so
  // moving them there is a rename on one file system.
  await h.start({ XDG_DATA_HOME: join(root, "data"), HOME: join(root, "home") });
  mkdirSync(join(root, "home", "Downloads"), { recursive: true });
});

after(async () => {
  await h.stop();
  rmSync(root, { recursive: true, force: true });
});

describe("navigation", () => {
  it("opens folders, follows the breadcrumb and goes up", async () => {
    const dir = fixture();
    const page = await openAt(dir);
    assert.deepEqual(await names(page), [
      "..",
      "docs",
      "photos",
      "a.txt",
      "b.log",
      "backup.zip.txt",
      "c.md",
      "empty.txt",
    ]);
    assert.equal(await page.getByTestId("status-count").textContent(), "7 items");
    await page.dblclick(row("docs"));
    await page.waitForSelector(row("inside.txt"));
    const crumbs = await page.getByTestId("crumb").allTextContents();
    assert.equal(crumbs.at(-1), "docs");
    assert.equal(crumbs.at(-2), dir.split("/").at(-1));
    await page
      .getByTestId("crumb")
      .nth(crumbs.length - 2)
      .click();
    await page.waitForSelector(row("photos"));
    await page.dblclick(row("photos"));
    await page.waitForSelector(row("big.bin"));
    await page.keyboard.press("Alt+ArrowUp");
    await page.waitForSelector(row("docs"));
    assert.equal(await page.evaluate(() => localStorage.getItem("morvane_last_dir")), dir);
    // ".." goes to the parent as well.
    await page.dblclick(row(".."));
    await page.waitForSelector(row(dir.split("/").at(-1)));
    await page.close();
  });

  it("keeps favourites in the sidebar and across a restart", async () => {
    const dir = fixture();
    let page = await openAt(dir);
    await page.getByTestId("crumb-star").click();
    assert.match(await message(page), /Added ".*" to Favorites/);
    assert.equal(await page.getByTestId("favorite").count(), 1);
    await page.dblclick(row("docs"));
    await page.waitForSelector(row("inside.txt"));
    await page.getByTestId("favorite").click();
    await page.waitForSelector(row("docs"));
    await page.close();
    await h.restart();
    page = await h.openPage();
    await page.waitForSelector('[data-testid="favorite"]');
    assert.equal(await page.getByTestId("favorite").getAttribute("title"), dir);
    await page.getByTestId("favorite").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Remove Bookmark" }).click();
    assert.equal(await page.getByTestId("favorite").count(), 0);
    await page.close();
  });

  it("opens, switches and closes tabs with the mouse and the keys, and remembers them", async () => {
    const dir = fixture();
    const page = await openAt(dir);
    assert.equal(await page.getByTestId("tab-bar").count(), 0);
    await page.click(row("docs"), { button: "middle" });
    await page.waitForSelector(row("inside.txt"));
    assert.equal(await page.getByTestId("tab").count(), 2);
    await page.keyboard.press("Control+1");
    await page.waitForSelector(row("photos"));
    await page.keyboard.press("Control+t");
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="tab"]').length === 3);
    await page.keyboard.press("Control+w");
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="tab"]').length === 2);
    const saved = await page.evaluate(() => JSON.parse(localStorage.getItem("morvane_saved_tabs")));
    assert.deepEqual(
      saved.map((t) => t.label),
      [dir.split("/").at(-1), "docs"],
    );
    // Closing the active last tab shows the one before it.
    await page.waitForSelector(row("inside.txt"));
    await page.keyboard.press("Control+Tab");
    await page.waitForSelector(row("photos"));
    await page.close();
  });
});

describe("the list", () => {
  it("sorts by each column, folders first, and filters by name parts", async () => {
    const page = await openAt(fixture());
    await page.getByTestId("sort-size").click();
    await expectNames(page, ["b.log", "backup.zip.txt", "a.txt", "c.md", "empty.txt"], 3);
    await page.getByTestId("sort-name").click();
    await page.getByTestId("sort-name").click();
    // ".." is a folder row like any other.
    await expectNames(page, ["photos", "docs", "..", "empty.txt", "c.md", "backup.zip.txt", "b.log", "a.txt"]);
    await page.getByTestId("search").fill("TXT");
    await expectNames(page, ["empty.txt", "backup.zip.txt", "a.txt"]);
    await page.getByTestId("search").fill(".md|.log");
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="file-row"]').length === 2);
    await page.getByTestId("search").fill(".rar|.cab");
    await page.waitForSelector('[data-testid="list-empty"]');
    assert.match(await page.getByTestId("list-empty").textContent(), /No files match your filter/);
    await page.getByTestId("search").press("Escape");
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="file-row"]').length === 8);
    await page.close();
  });

  it("selects with clicks, Shift, Ctrl, the header box and Ctrl+A, and shows the total", async () => {
    const page = await openAt(fixture());
    await page.click(row("a.txt"));
    await page.click(row("c.md"), { modifiers: ["Shift"] });
    assert.deepEqual(await selected(page), ["a.txt", "b.log", "backup.zip.txt", "c.md"]);
    await page.click(row("b.log"), { modifiers: ["Control"] });
    assert.deepEqual(await selected(page), ["a.txt", "backup.zip.txt", "c.md"]);
    assert.match(await page.getByTestId("status-selection").textContent(), /^3 items selected \(24 B\)$/);
    await page.click(row(".."));
    assert.deepEqual(await selected(page), ["a.txt", "backup.zip.txt", "c.md"]);
    await page.getByTestId("search").fill("txt");
    await page.getByTestId("select-all").check();
    await page.getByTestId("search").fill("");
    assert.equal(await page.getByTestId("select-all").evaluate((e) => e.indeterminate), true);
    await page.click(row("docs"));
    await page.keyboard.press("Control+a");
    assert.equal((await selected(page)).length, 7);
    await page.keyboard.press("Escape");
    assert.deepEqual(await selected(page), []);
    await page.close();
  });
});

describe("file operations", () => {
  it("renames with F2, refusing forbidden names", async () => {
    const dir = fixture();
    const page = await openAt(dir);
    await page.click(row("a.txt"));
    await page.keyboard.press("F2");
    await page.getByTestId("rename-input").fill("bad?name.txt");
    await page.getByTestId("rename-input").press("Enter");
    assert.equal(await message(page), "Invalid file name");
    await page.click(row("a.txt"));
    await page.keyboard.press("F2");
    await page.getByTestId("rename-input").fill("  renamed.txt  ");
    await page.getByTestId("rename-input").press("Enter");
    await page.waitForSelector(row("renamed.txt"));
    assert.equal(await message(page), "Renamed successfully");
    assert.ok(existsSync(join(dir, "renamed.txt")) && !existsSync(join(dir, "a.txt")));
    // A name that is taken is refused by the back end, and nothing is lost.
    await page.click(row("renamed.txt"));
    await page.keyboard.press("F2");
    await page.getByTestId("rename-input").fill("c.md");
    await page.getByTestId("rename-input").press("Enter");
    await page.waitForFunction(() =>
      /^Rename failed: /.test(document.querySelector('[data-testid="message-text"]')?.textContent),
    );
    // In the window's own words, not the system's ("File exists (os error 17)").
    assert.equal(
      await message(page),
      "Rename failed: Failed to rename: A file or folder with that name already exists",
    );
    assert.ok(existsSync(join(dir, "renamed.txt")) && existsSync(join(dir, "c.md")));
    await page.close();
  });

  it("asks before deleting; Enter and Escape cancel; confirmed items go to the recycle bin", async () => {
    const dir = fixture();
    const page = await openAt(dir);
    await page.click(row("a.txt"));
    await page.click(row("c.md"), { modifiers: ["Control"] });
    await page.keyboard.press("Delete");
    await page.waitForSelector('[data-testid="shred-dialog"]');
    assert.equal(await page.getByTestId("shred-title").textContent(), "Delete 2 Items?");
    assert.match(await page.getByTestId("shred-targets").textContent(), /2 selected items \(10 B\)/);
    await page.keyboard.press("Enter");
    assert.equal(await page.getByTestId("shred-dialog").count(), 0);
    await page.keyboard.press("Delete");
    await page.keyboard.press("Escape");
    assert.equal(await page.getByTestId("shred-dialog").count(), 0);
    assert.deepEqual(await selected(page), ["a.txt", "c.md"]);
    await page.keyboard.press("Delete");
    await page.getByTestId("shred-confirm").click();
    await page.waitForFunction(() => !document.querySelector('[data-testid="shred-dialog"]'));
    assert.equal(await message(page), "Deleted 2 item(s)");
    assert.ok(!existsSync(join(dir, "a.txt")) && !existsSync(join(dir, "c.md")));
    const trash = join(root, "data", "Trash", "files");
    assert.ok(readdirSync(trash).includes("a.txt"), "a.txt is in the recycle bin");
    await page.waitForFunction(() => !document.querySelector('[data-name="a.txt"]'));
    await page.close();
  });

  it("where the trash is unavailable, deletes permanently only after a second confirmation", async (t) => {
    // /dev/shm is a system mount: the desktop's trash refuses it.
    if (!existsSync("/dev/shm")) return t.skip("no /dev/shm on this system");
    const dir = mkdtempSync(join("/dev/shm", "morvane-e2e-"));
    try {
      mkdirSync(join(dir, "docs"));
      writeFileSync(join(dir, "docs", "inside.txt"), "inside");
      writeFileSync(join(dir, "a.txt"), "hello\n");
      const page = await openAt(dir);
      await page.click(row("a.txt"));
      await page.click(row("docs"), { modifiers: ["Control"] });
      await page.keyboard.press("Delete");
      await page.getByTestId("shred-confirm").click();
      await page.waitForSelector('[data-testid="shred-trash-refused"]');
      assert.equal(await page.getByTestId("shred-title").textContent(), "Delete 2 Items Permanently?");
      // Told apart by the failure's kind, and said in the window's words.
      assert.match(await page.getByTestId("shred-trash-refused").textContent(), /This drive has no trash folder/);
      assert.doesNotMatch(await page.getByTestId("shred-trash-refused").textContent(), /not supported/);
      assert.ok(existsSync(join(dir, "a.txt")) && existsSync(join(dir, "docs")), "nothing gone before the answer");
      // Enter cancels here too, and a new delete starts with the trash again.
      await page.keyboard.press("Enter");
      assert.equal(await page.getByTestId("shred-dialog").count(), 0);
      await page.keyboard.press("Delete");
      assert.equal(await page.getByTestId("shred-title").textContent(), "Delete 2 Items?");
      await page.getByTestId("shred-confirm").click();
      await page.waitForSelector('[data-testid="shred-trash-refused"]');
      await page.getByTestId("shred-confirm").click();
      await page.waitForFunction(() => !document.querySelector('[data-testid="shred-dialog"]'));
      assert.equal(await message(page), "Permanently deleted 2 item(s)");
      assert.ok(!existsSync(join(dir, "a.txt")) && !existsSync(join(dir, "docs")));
      await page.close();
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it("shreds files only, from the keys and the item menu", async () => {
    const dir = fixture();
    const page = await openAt(dir);
    await page.click(row("docs"));
    await page.keyboard.press("Shift+Delete");
    assert.equal(await page.getByTestId("shred-dialog").count(), 0, "folders alone open nothing");
    await page.click(row("b.log"), { modifiers: ["Control"] });
    await page.click(row("b.log"), { button: "right" });
    await page.getByRole("menuitem", { name: "Secure Shred (Permanent)" }).click();
    assert.equal(await page.getByTestId("shred-title").textContent(), "Permanently Shred File?");
    await page.getByTestId("shred-confirm").click();
    await page.waitForFunction(() => !document.querySelector('[data-testid="shred-dialog"]'));
    assert.equal(await message(page), "Permanently shredded 1 item(s)");
    assert.ok(!existsSync(join(dir, "b.log")) && existsSync(join(dir, "docs")));
    await page.close();
  });

  it("shows the five checksums of a file and copies one", async () => {
    const dir = fixture();
    const page = await openAt(dir);
    await page.click(row("a.txt"), { button: "right" });
    await page.getByRole("menuitem", { name: /Calculate Checksums/ }).click();
    await page.waitForSelector('[data-testid="checksum-sha256"]');
    const text = async (key) => page.locator(`[data-testid="checksum-${key}"] code`).textContent();
    const digest = (kind) => createHash(kind).update("hello\n").digest("hex");
    assert.equal(await text("md5"), digest("md5"));
    assert.equal(await text("sha256"), digest("sha256"));
    assert.equal(await text("sha512"), digest("sha512"));
    assert.equal(await text("crc32"), "363A3020");
    assert.equal(await page.getByTestId("checksums-subtitle").textContent(), "a.txt • 6 B");
    await page.locator('[data-testid="checksum-md5"] button').click();
    assert.equal(await page.locator('[data-testid="checksum-md5"] button').textContent(), "✓ Copied");
    await page.keyboard.press("Escape");
    assert.equal(await page.getByTestId("checksums-dialog").count(), 0);
    // A file that went away in the meantime shows the back end's failure.
    await page.click(row("empty.txt"));
    rmSync(join(dir, "empty.txt"));
    await page.getByTestId("menu-file").click();
    await page.getByRole("menuitem", { name: "Calculate Checksums..." }).click();
    await page.waitForSelector('[data-testid="checksums-error"]');
    assert.match(await page.getByTestId("checksums-error").textContent(), /^Checksum Calculation Failed.+/);
    await page.close();
  });
});

describe("ribbon, menus and keys", () => {
  it("opens one menu at a time, runs its items and closes on Escape", async () => {
    const page = await openAt(fixture());
    await page.getByTestId("menu-file").click();
    const file = await page.getByTestId("menu-file-list").getByRole("menuitem").allTextContents();
    assert.ok(file.some((t) => t.includes("New Archive...") && t.includes("Ctrl+N")));
    assert.ok(file.some((t) => t.includes("Close Archive")));
    assert.ok(!file.some((t) => t.includes("Secure Shred")), "shredding is offered only for a selected file");
    await page.getByTestId("menu-help").click();
    assert.equal(await page.getByTestId("menu-file-list").count(), 0);
    await page.keyboard.press("Escape");
    assert.equal(await page.getByTestId("menu-help-list").count(), 0);
    await page.getByTestId("menu-help").click();
    await page.getByRole("menuitem", { name: /Documentation/ }).click();
    await page.waitForFunction(async () => true);
    const record = await h.control("/__test/record");
    assert.ok(
      record.opened.some((u) => /\/docs\/morvane\/$/.test(u)),
      JSON.stringify(record.opened),
    );
    // F5 lists again without reloading the page.
    writeFileSync(join(await page.evaluate(() => localStorage.getItem("morvane_last_dir")), "new.txt"), "x");
    await page.keyboard.press("F5");
    await page.waitForSelector(row("new.txt"));
    await page.close();
  });

  it("finds duplicates from Tools, Optimize Deduplication, and shows them with the files it could not read", async () => {
    const dir = fixture();
    writeFileSync(join(dir, "copy-of-a.txt"), "hello\n");
    writeFileSync(join(dir, "docs", "again.txt"), "hello\n");
    const unreadable = process.getuid?.() !== 0;
    if (unreadable) {
      writeFileSync(join(dir, "locked.txt"), "hello\n");
      chmodSync(join(dir, "locked.txt"), 0);
    }
    const page = await openAt(dir);
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.getByTestId("menu-tools").click();
    await page.getByRole("menuitem", { name: /Optimize Deduplication/ }).click();
    const window = page.getByTestId("duplicates-window");
    await page.waitForSelector('[data-testid="duplicates-window"] >> text=Duplicate Files Found');
    const text = await window.textContent();
    assert.match(text, /Duplicate Files Found \(\d+ groups?\)/);
    assert.match(text, /3 copies/);
    for (const name of ["a.txt", "copy-of-a.txt", "again.txt"]) assert.ok(text.includes(name), `${name} in ${text}`);
    if (unreadable) assert.match(await page.getByTestId("duplicates-unreadable").textContent(), /locked\.txt/);
    assert.equal(await page.getByTestId("error-screen").count(), 0);
    assert.deepEqual(errors, []);
    await page.getByTestId("duplicates-close").click();
    assert.equal(await window.count(), 0);
    await page.waitForSelector(row("a.txt"));
    if (unreadable) chmodSync(join(dir, "locked.txt"), 0o600);
    await page.close();
  });

  it("keeps the menu inside the window near its corner", async () => {
    const page = await openAt(fixture());
    const box = await page.locator(row("empty.txt")).boundingBox();
    await page.mouse.click(box.x + box.width - 4, box.y + 10, { button: "right" });
    const menu = await page.getByTestId("item-menu").boundingBox();
    const view = page.viewportSize();
    assert.ok(menu.x + menu.width <= view.width - 8 + 0.5, `${menu.x + menu.width} <= ${view.width - 8}`);
    await page.keyboard.press("Escape");
    assert.equal(await page.getByTestId("item-menu").count(), 0);
    await page.close();
  });
});

describe("language", () => {
  it("keeps the chosen language across a restart and falls back to English", async () => {
    let page = await openAt(fixture(), { morvane_language: "de" });
    // Menu names are English in every language.
    assert.equal(await page.getByTestId("menu-file").textContent(), "File ▾");
    await page.close();
    await h.restart();
    page = await h.openPage();
    await page.waitForSelector('[data-testid="main-window"]');
    assert.equal(await page.evaluate(() => localStorage.getItem("morvane_language")), "de");
    await page.close();
  });
});

// The text of `element` as drawn, read from left to right: each character
// where it landed on the screen. A left-to-right string reads back as itself
// only if it kept its own direction.
const drawn = (element) =>
  element.evaluate((e) => {
    const chars = [];
    const walker = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      for (let i = 0; i < n.data.length; i++) {
        const range = document.createRange();
        range.setStart(n, i);
        range.setEnd(n, i + 1);
        const box = range.getBoundingClientRect();
        if (box.width > 0) chars.push({ c: n.data[i], x: box.left + box.width / 2 });
      }
    }
    return chars
      .sort((a, b) => a.x - b.x)
      .map((c) => c.c)
      .join("");
  });

describe("right to left", () => {
  it("draws each name, size and path in its own order in Arabic", { timeout: 120000 }, async () => {
    const dir = mkdtempSync(join(root, "bidi-"));
    const files = ["2024 plan (v2).zip", "report 3.pdf", "12 angry men.txt", "notes [old].md"];
    writeFileSync(join(dir, "report 3.pdf"), Buffer.alloc(11980, 1));
    writeFileSync(join(dir, "12 angry men.txt"), Buffer.alloc(2048, 2));
    writeFileSync(join(dir, "notes [old].md"), "# notes\n");
    mkdirSync(join(dir, "src"));
    writeFileSync(join(dir, "src", "2024 budget (final).xlsx"), Buffer.alloc(5000, 3));
    writeFileSync(join(dir, "src", "v2 readme.txt"), "read me");
    execFileSync("zip", ["-q", "-r", join(dir, files[0]), "src"], { cwd: dir });
    const page = await openAt(dir, { morvane_language: "ar" });
    assert.equal(await page.evaluate(() => document.documentElement.dir), "rtl");
    const wrong = [];
    let cells = 0;
    const check = async (cell, text) => {
      cells++;
      const seen = await drawn(cell);
      if (seen !== text) wrong.push(`"${text}" drawn as "${seen}"`);
    };
    for (const name of files) {
      await page.waitForSelector(row(name));
      const r = page.locator(row(name));
      await check(r.locator(".fl-text"), name);
      await check(r.locator(".fl-size"), (await r.locator(".fl-size").textContent()).trim());
    }
    assert.equal((await page.locator(row("report 3.pdf")).locator(".fl-size").textContent()).trim(), "11.7 KB");

    // The extract page lists paths inside the archive.
    await page.locator(row(files[0])).click({ button: "right" });
    await page.getByText("Extract Here (Smart Unpack)", { exact: true }).click();
    await page.waitForSelector('[data-testid="extract-entries"] >> text=src/v2 readme.txt');
    for (const item of await page.locator('[data-testid="extract-entries"] [role="listitem"]').all()) {
      const path = item.locator(".extract-entry-path bdi");
      await check(path, (await path.textContent()).trim());
      const size = item.locator(".extract-entry-size");
      await check(size, (await size.textContent()).trim());
    }
    console.log(`# right to left: ${cells - wrong.length} of ${cells} cells in their own order`);
    assert.ok(cells >= 12, `${cells} cells`);
    assert.deepEqual(wrong, []);
    await page.close();
  });
});

// Only the rows in view are drawn, with the list's few rows of margin on
// each side (12): a list that drew every row fails here however fast the
// machine. The times above are figures to read, not verdicts.
const OVERSCAN = 12;
async function onlyRowsInView(page) {
  const { drawn, fit } = await page.evaluate(() => {
    const rows = document.querySelectorAll('[data-testid="file-row"]');
    const height = rows[0].getBoundingClientRect().height;
    const fit = Math.ceil(document.querySelector('[data-testid="list-scroll"]').clientHeight / height) + 1;
    return { drawn: rows.length, fit };
  });
  assert.ok(drawn >= Math.min(fit - 1, 10) && drawn <= fit + 2 * OVERSCAN, `${drawn} rows drawn, ${fit} in view`);
}

describe("a folder of 100,000 entries", () => {
  it("shows its first rows, sorts and scrolls", { timeout: 600000 }, async () => {
    const dir = mkdtempSync(join(root, "big-"));
    for (let i = 0; i < 100000; i++) writeFileSync(join(dir, `file-${String(i).padStart(6, "0")}.dat`), "");
    const page = await h.openPage("/extract");
    await page.evaluate((dir) => {
      localStorage.clear();
      localStorage.setItem("morvane_last_dir", dir);
    }, dir);
    const t0 = Date.now();
    const answer = page.waitForResponse((r) => r.url().endsWith("/__ipc/invoke/list_directory"), { timeout: 240000 });
    await page.goto(h.base + "/");
    await (await answer).finished();
    const listed = Date.now() - t0;
    const t1 = Date.now();
    await page.waitForSelector(row("file-000000.dat"), { timeout: 120000 });
    const firstRows = Date.now() - t1;
    assert.equal(await page.getByTestId("status-count").textContent(), "100000 items");
    const t2 = Date.now();
    await page.getByTestId("sort-name").click();
    await page.waitForSelector(row("file-099999.dat"), { timeout: 120000 });
    const sorted = Date.now() - t2;
    await onlyRowsInView(page);
    await page.getByTestId("list-scroll").evaluate((e) => (e.scrollTop = e.scrollHeight));
    await page.waitForSelector(row("file-000000.dat"), { timeout: 120000 });
    await onlyRowsInView(page);
    const times = { listed, firstRows, sorted };
    console.log(
      `100,000 entries: answered by the back end after ${listed} ms, first rows ${firstRows} ms after the answer, ` +
        `sorted by name descending in ${sorted} ms`,
    );
    if (process.env.MORVANE_E2E_TIMES) writeFileSync(process.env.MORVANE_E2E_TIMES, JSON.stringify(times));
    await page.close();
  });
});

describe("themes", () => {
  it("switches between light and dark and keeps the choice", async () => {
    const page = await openAt(fixture());
    const theme = () => page.evaluate(() => document.documentElement.getAttribute("data-theme"));
    const initial = await theme();
    const shots = process.env.MORVANE_E2E_SHOTS;
    if (shots) await page.screenshot({ path: join(shots, `main-window-${initial}.png`) });
    await page.getByTestId("theme-toggle").click();
    const other = initial === "dark" ? "light" : "dark";
    assert.equal(await theme(), other);
    assert.equal(await page.evaluate(() => localStorage.getItem("morvane_theme")), other);
    const background = await page.evaluate(() => getComputedStyle(document.querySelector(".mw-main")).backgroundColor);
    assert.equal(background, other === "dark" ? "rgb(19, 27, 46)" : "rgb(255, 255, 255)");
    if (shots) await page.screenshot({ path: join(shots, `main-window-${other}.png`) });
    await page.close();
  });
});

describe("content-security policy", () => {
  it("reported no violation in the whole run", () => {
    assert.deepEqual(h.violations, []);
  });
});
