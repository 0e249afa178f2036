// End-to-end: every dialog keeps its buttons and the answer to what was
// pressed (its message, its progress) in view, in each of its states (idle,
// error, running, done, and a verification's warning), at 1024x640 and at
// 1200x760, over the real commands; answers a test cannot provoke here (a failure, work held until
// cancelled) are scripted. The page checks the layout itself at every
// change of the document, so a state shown for a moment is checked too.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  answered,
  benchmarkResult,
  call,
  calls,
  callsBeyond,
  damage,
  openRoute,
  parity_damaged_vault,
  script,
  secret_vault,
  useServer,
  windowAt,
} from "./screens.mjs";

useServer();

const SIZES = [
  { width: 1024, height: 640 },
  { width: 1200, height: 760 },
];
let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), "morvane-e2e-dialog-fit-"));
  mkdirSync(join(dir, "docs"));
  writeFileSync(join(dir, "docs", "a.txt"), "alpha ".repeat(50));
  writeFileSync(join(dir, "notes.txt"), "notes");
  execFileSync("zip", ["-q", "-r", join(dir, "bundle.zip"), "docs"], { cwd: dir });
  // To verify: stored data with a flipped byte, a vault whose parity alone
  // is damaged, and one locked by a password.
  mkdirSync(join(dir, "src-bad"));
  writeFileSync(join(dir, "src-bad", "b.txt"), "marker-b " + "beta ".repeat(50));
  execFileSync("zip", ["-q", "-0", join(dir, "bad.zip"), "b.txt"], { cwd: join(dir, "src-bad") });
  damage(join(dir, "bad.zip"), "marker-b");
  parity_damaged_vault(join(dir, "parity.mrvn"));
  secret_vault(join(dir, "locked.mrvn"), "pw");
  // To search: enough pairs of twins that the list scrolls, and a folder
  // without any.
  mkdirSync(join(dir, "twins"));
  for (let i = 0; i < 30; i++)
    for (const copy of ["a", "b"]) writeFileSync(join(dir, "twins", `twin-${i}-${copy}.txt`), `twin ${i}\n`);
  mkdirSync(join(dir, "single"));
  writeFileSync(join(dir, "single", "one.txt"), "one");
  writeFileSync(join(dir, "single", "two.txt"), "two");
});
after(() => rmSync(dir, { recursive: true, force: true }));

// From now on, at every change of the page: each open dialog's footer and
// feedback must be inside the window and not hidden by a scrolled box. A
// message only needs its first line in view (a long one scrolls in its
// box). Records the states seen and what was out of view.
async function watchFit(page) {
  await page.evaluate(() => {
    const FEEDBACK =
      '.modal-win-footer, [data-testid="dialog-feedback"] > *, [data-testid="message-banner"], ' +
      '[role="progressbar"], [data-testid="assoc-applied"], [data-testid="assoc-error"], ' +
      '[data-testid="checksums-error"], [data-testid="bench-error"]';
    const ERROR =
      '[data-kind="error"], [data-testid="bench-error"], [data-testid="checksums-error"], [data-testid="assoc-error"]';
    const RUNNING = '[role="progressbar"], .spin';
    window.__fit = { out: [], states: [] };
    const hidden = (e, dialog) => {
      const r = e.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) return null;
      const whole = e.classList.contains("modal-win-footer") || e.getAttribute("role") === "progressbar";
      const bottom = whole ? r.bottom : Math.min(r.bottom, r.top + 16);
      const box = { top: r.top, bottom, left: r.left, right: r.right };
      const fits = (b) => box.top >= b.top - 0.5 && box.bottom <= b.bottom + 0.5;
      if (!fits({ top: 0, bottom: innerHeight }) || box.left < -0.5 || box.right > innerWidth + 0.5)
        return `outside the window at y ${Math.round(r.top)}-${Math.round(r.bottom)} of ${innerHeight}`;
      for (let a = e.parentElement; a && a !== dialog.parentElement; a = a.parentElement) {
        if (getComputedStyle(a).overflowY === "visible") continue;
        if (!fits(a.getBoundingClientRect())) return `hidden by ${a.className} (y ${Math.round(r.top)})`;
      }
      return null;
    };
    window.__fitCheck = () => {
      for (const dialog of document.querySelectorAll('[role="dialog"]')) {
        const name = dialog.getAttribute("data-testid") ?? dialog.getAttribute("aria-label");
        const has = (selector) => dialog.querySelector(selector) !== null;
        const state = `${name} ${
          has(ERROR)
            ? "error"
            : has('[data-kind="warning"]')
              ? "warning"
              : has('[data-kind="success"], [data-testid="assoc-applied"]')
                ? "done"
                : has(RUNNING)
                  ? "running"
                  : "idle"
        }`;
        if (window.__fit.states.at(-1) !== state) window.__fit.states.push(state);
        for (const e of dialog.querySelectorAll(FEEDBACK)) {
          const why = hidden(e, dialog);
          const what = `${state}: ${e.getAttribute("data-testid") ?? e.className} ${why} at ${innerWidth}x${innerHeight}`;
          if (why && !window.__fit.out.includes(what)) window.__fit.out.push(what);
        }
      }
    };
    new MutationObserver(window.__fitCheck).observe(document.body, {
      subtree: true,
      childList: true,
      characterData: true,
      attributes: true,
    });
  });
}

async function fitResult(page) {
  await page.evaluate(() => window.__fitCheck());
  return page.evaluate(() => window.__fit);
}

// Waits until the page has seen `state` (one shown for a moment included).
function seen(page, state) {
  return page.waitForFunction((s) => window.__fit.states.includes(s), state);
}

async function sized(page, size) {
  await page.setViewportSize(size);
  await watchFit(page);
  return page;
}

async function menu(page, name, entry) {
  await page.getByTestId(`menu-${name}`).click();
  await page.getByTestId(`menu-${name}-list`).getByText(entry, { exact: true }).click();
}

const row = (name) => `[data-testid="file-row"][data-name="${name}"]`;

// Verifies the archive `name` of the window's folder from the keys.
async function verify(page, name) {
  await page.locator(row(name)).click();
  await page.waitForSelector(`${row(name)}[aria-selected="true"]`);
  await page.getByTestId("file-list").press("Control+v");
}

// Checks the page's findings: nothing out of view, and every state named
// was seen.
async function expectFit(page, states) {
  const { out, states: seen } = await fitResult(page);
  assert.deepEqual(out, [], "dialog parts out of view");
  for (const s of states) assert.ok(seen.includes(s), `state "${s}" among ${JSON.stringify(seen)}`);
}

for (const size of SIZES) {
  describe(`dialogs at ${size.width}x${size.height}`, () => {
    it("compress: idle, error, running, cancelled and done", async () => {
      const page = await sized(
        await openRoute("/compress", { selectedFiles: [join(dir, "docs")], currentDir: dir }),
        size,
      );
      await page.waitForSelector('[data-testid="compress-dialog"]');
      await page.getByTestId("compress-protect").check();
      await page.evaluate(() => window.__fitCheck());
      // Nothing named to write: the dialog says so.
      await page.getByTestId("compress-output").fill("");
      await page.getByTestId("compress-submit").click();
      await page.waitForSelector('[data-testid="message-banner"][data-kind="error"]');
      await page.getByTestId("compress-protect").uncheck();

      await script("compress_files", {
        progress: [{ event: "compress_progress", percent: 40, stage: "Compressing docs" }],
        until_cancel: true,
        error: "Compression cancelled",
        kind: "cancelled",
      });
      try {
        await page.getByTestId("compress-output").fill(join(dir, `held-${size.width}.zip`));
        await page.getByTestId("compress-submit").click();
        await page.waitForSelector('[data-testid="compress-progress"]');
        await page.getByTestId("compress-cancel").click();
        await page.waitForSelector('[data-testid="compress-submit"]:not([disabled])');
      } finally {
        await script("compress_files");
      }
      // The real command, to the end.
      await page.getByTestId("compress-output").fill(join(dir, `made-${size.width}.zip`));
      await page.getByTestId("compress-submit").click();
      await seen(page, "compress-dialog done");
      await expectFit(page, [
        "compress-dialog idle",
        "compress-dialog error",
        "compress-dialog running",
        "compress-dialog done",
      ]);
      await page.close();
    });

    it("self-extractor, benchmark, settings, checksums, confirmations and about", { timeout: 240000 }, async () => {
      const page = await sized(await windowAt(dir), size);
      await page.waitForSelector(row("notes.txt"));

      // Self-extractor: a failure, then work under way and its end.
      await menu(page, "tools", "Create SFX Archive (.exe)");
      await page.waitForSelector('[data-testid="sfx-dialog"]');
      await script("create_sfx_archive", { error: "No space left on the destination's disk", kind: "io" });
      await page.getByTestId("sfx-create").click();
      await page.waitForSelector('[data-testid="message-banner"][data-kind="error"]');
      await script("create_sfx_archive", {
        delay_ms: 300,
        value: {
          success: true,
          output_path: join(dir, "s.exe"),
          file_count: 2,
          total_uncompressed_size: 305,
          archive_size: 200,
        },
      });
      await page.getByTestId("sfx-create").click();
      await seen(page, "sfx-dialog done");
      await script("create_sfx_archive");
      await page.keyboard.press("Escape");
      await page.waitForSelector('[data-testid="sfx-dialog"]', { state: "detached" });

      // Benchmark: idle, a failure, a run and its result.
      await page.getByTestId("file-list").focus();
      await page.keyboard.press("Control+b");
      await page.waitForSelector('[data-testid="bench-idle"]');
      await script("run_benchmark", { delay_ms: 200, error: "The benchmark could not start its threads", kind: "io" });
      await page.getByTestId("bench-start").click();
      await page.waitForSelector('[data-testid="bench-error"]');
      const result = benchmarkResult(16);
      await script("run_benchmark", { delay_ms: 300, value: result });
      await page.getByTestId("bench-start").click();
      await page.waitForSelector('[data-testid="bench-result"]');
      await script("run_benchmark");
      await page.getByTestId("bench-close").click();

      // Settings: each page, and applying the associations (refused, then done).
      await page.getByTestId("file-list").focus();
      await page.keyboard.press("Control+,");
      await page.waitForSelector('[data-testid="assoc-grid"]');
      await script("set_file_associations", { error: "The desktop refused the registration", kind: "io" });
      await page.getByTestId("assoc-apply").click();
      await page.waitForSelector('[data-testid="assoc-error"]');
      await script("set_file_associations", { value: null });
      await page.getByTestId("assoc-apply").click();
      await page.waitForSelector('[data-testid="assoc-applied"]');
      await script("set_file_associations");
      for (const tab of ["language", "updates", "appearance"]) {
        await page.getByTestId(`settings-tab-${tab}`).click();
        await page.evaluate(() => window.__fitCheck());
      }
      await page.getByTestId("settings-done").click();

      // Checksums: a file it cannot read, then one it can.
      await script("calculate_file_checksums", { error: "Permission denied", kind: "io" });
      await page.locator(row("notes.txt")).click({ button: "right" });
      await page.getByText(/^Calculate Checksums/).click();
      await page.waitForSelector('[data-testid="checksums-error"]');
      await script("calculate_file_checksums");
      await page.keyboard.press("Escape");
      await page.locator(row("notes.txt")).click({ button: "right" });
      await page.getByText(/^Calculate Checksums/).click();
      await page.waitForSelector('[data-testid="checksum-sha256"]');
      await page.keyboard.press("Escape");

      // The confirmations: deleting a file, and deleting from an archive.
      await page.locator(row("notes.txt")).click();
      await page.waitForSelector(`${row("notes.txt")}[aria-selected="true"]`);
      await page.getByTestId("file-list").press("Shift+Delete");
      await page.waitForSelector('[data-testid="shred-dialog"]');
      await page.evaluate(() => window.__fitCheck());
      await page.keyboard.press("Escape");
      await page.locator(row("bundle.zip")).dblclick();
      await page.waitForSelector(row("docs"));
      await page.locator(row("docs")).click();
      await page.waitForSelector(`${row("docs")}[aria-selected="true"]`);
      await page.getByTestId("file-list").press("Delete");
      await page.waitForSelector('[data-testid="confirm-dialog"]');
      await page.evaluate(() => window.__fitCheck());
      await page.keyboard.press("Escape");

      // About, from the status bar.
      await page.locator(".mw-version").click();
      await page.waitForSelector('[data-testid="about-dialog"]');
      await page.evaluate(() => window.__fitCheck());

      await expectFit(page, [
        "sfx-dialog idle",
        "sfx-dialog error",
        "sfx-dialog done",
        "benchmark-dialog idle",
        "benchmark-dialog error",
        "benchmark-dialog running",
        "settings-dialog idle",
        "checksums-dialog idle",
        "shred-dialog idle",
        "confirm-dialog idle",
        "about-dialog idle",
      ]);
      await page.close();
    });

    it("the overwrite questions: replacing a compress output, and a file an extraction meets", async () => {
      // A long path, as deep folders give, in the question's title lines.
      const deep = join(dir, ...Array.from({ length: 12 }, (_, i) => `folder-with-a-long-name-${i}-`.repeat(3)));
      mkdirSync(deep, { recursive: true });
      const output = join(deep, `${"a-long-name-".repeat(12)}${size.width}.zip`);
      writeFileSync(output, "the user's own file\n");
      let page = await sized(
        await openRoute("/compress", { selectedFiles: [join(dir, "docs")], currentDir: dir }),
        size,
      );
      await page.waitForSelector('[data-testid="compress-dialog"]');
      await page.getByTestId("compress-output").fill(output);
      await page.getByTestId("compress-submit").click();
      await page.waitForSelector('[data-testid="confirm-dialog"]');
      await page.evaluate(() => window.__fitCheck());
      await page.keyboard.press("Escape");
      await page.waitForSelector('[data-testid="confirm-dialog"]', { state: "detached" });
      await expectFit(page, ["confirm-dialog idle"]);
      await page.close();

      const out = join(dir, `out-${size.width}`);
      mkdirSync(join(out, "docs"), { recursive: true });
      writeFileSync(join(out, "docs", "a.txt"), "the user's own file\n");
      page = await sized(await openRoute("/extract", { archivePath: join(dir, "bundle.zip") }), size);
      await page.waitForSelector('[data-testid="extract-entries"] >> text=docs/a.txt');
      await page.getByTestId("extract-output").fill(out);
      await page.getByTestId("extract-smart").uncheck();
      await page.getByTestId("extract-submit").click();
      await page.waitForSelector('[data-testid="overwrite-dialog"]');
      await page.evaluate(() => window.__fitCheck());
      await page.getByTestId("overwrite-skip").click();
      await page.waitForSelector('[data-testid="overwrite-dialog"]', { state: "detached" });
      await expectFit(page, ["overwrite-dialog idle"]);
      await page.close();
    });

    it("verify: locked (idle), running, sound, damaged and sound with a warning", { timeout: 120000 }, async () => {
      const page = await sized(await windowAt(dir), size);
      await page.waitForSelector(row("bundle.zip"));
      // Locked: the window waits for the password.
      await verify(page, "locked.mrvn");
      await page.waitForSelector('[data-testid="verify-locked"]');
      await page.keyboard.press("Escape");
      await page.waitForSelector('[data-testid="verify-window"]', { state: "detached" });

      // Under way: held until the test lets it go.
      await script("verify_archive", {
        until_cancel: true,
        value: {
          valid: true,
          entries: 1,
          total_size: 300,
          error: null,
          repaired_chunks: 0,
          password_required: false,
          warnings: [],
        },
      });
      try {
        await verify(page, "bundle.zip");
        await seen(page, "verify-window running");
        await call(page, "cancel_operation", {});
        await page.waitForSelector('[data-testid="verify-sound"]');
      } finally {
        await script("verify_archive");
      }
      await page.keyboard.press("Escape");

      for (const [name, answer] of [
        ["bundle.zip", "verify-sound"],
        ["bad.zip", "verify-damaged"],
        ["parity.mrvn", "verify-warning"],
      ]) {
        await verify(page, name);
        await page.waitForSelector(`[data-testid="verify-window"] [data-testid="${answer}"]`);
        await page.keyboard.press("Escape");
        await page.waitForSelector('[data-testid="verify-window"]', { state: "detached" });
      }
      await expectFit(page, [
        "verify-window idle",
        "verify-window running",
        "verify-window done",
        "verify-window error",
        "verify-window warning",
      ]);
      await page.close();
    });

    it("duplicates: running, a failure, results (done) and nothing found (idle)", async () => {
      let page = await sized(await windowAt(join(dir, "twins")), size);
      await page.waitForSelector(row("twin-0-a.txt"));
      await script("find_duplicate_files", { until_cancel: true, error: "Permission denied", kind: "io" });
      try {
        await menu(page, "tools", "Optimize Deduplication");
        await seen(page, "duplicates-window running");
        await call(page, "cancel_operation", {});
        await page.waitForSelector('[data-testid="duplicates-window"] [data-kind="error"]');
      } finally {
        await script("find_duplicate_files");
      }
      await page.keyboard.press("Escape");
      await page.waitForSelector('[data-testid="duplicates-window"]', { state: "detached" });
      // The real search: thirty groups, more than the window shows at once.
      const searched = (await calls("find_duplicate_files")).length;
      await menu(page, "tools", "Optimize Deduplication");
      await callsBeyond("find_duplicate_files", searched);
      await answered("find_duplicate_files");
      await page.waitForSelector('[data-testid="duplicates-window"] >> text=Duplicate Files Found (30 groups)');
      await expectFit(page, ["duplicates-window running", "duplicates-window error", "duplicates-window done"]);
      await page.close();

      page = await sized(await windowAt(join(dir, "single")), size);
      await page.waitForSelector(row("one.txt"));
      await menu(page, "tools", "Optimize Deduplication");
      await page.waitForSelector('[data-testid="duplicates-none"]');
      await expectFit(page, ["duplicates-window idle"]);
      await page.close();
    });
  });
}
