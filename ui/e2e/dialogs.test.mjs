// End-to-end: the dialogs the main window hosts, over the real commands
// (run_benchmark, create_sfx_archive, the association commands) and the
// release feeds served by the test server.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  answered,
  BUILD,
  control,
  feed,
  messageAfterCall,
  openPage,
  recordWhen,
  routeReleaseFeeds,
  useServer,
  watchMessages,
  windowAt,
} from "./screens.mjs";

useServer();

async function mainWindow(setup) {
  const page = await openPage();
  await routeReleaseFeeds(page);
  if (setup) {
    await page.evaluate(setup.storage ?? (() => {}), setup.arg);
    await page.reload();
  }
  await page.waitForSelector('[data-testid="main-window"]');
  return page;
}

async function menu(page, name, entry) {
  await page.getByTestId(`menu-${name}`).click();
  await page.getByTestId(`menu-${name}-list`).getByText(entry, { exact: true }).click();
}

describe("benchmark dialog", () => {
  it("runs the real benchmark on the chosen buffer and shows its result", { timeout: 240000 }, async () => {
    const page = await mainWindow();
    await menu(page, "tools", "Benchmark System");
    await page.waitForSelector('[data-testid="bench-idle"]');
    await page.getByTestId("bench-size-16").click();
    await page.getByTestId("bench-start").click();
    await page.waitForSelector('[data-testid="bench-running"]');
    // closing is refused while it runs
    assert.equal(await page.getByTestId("benchmark-dialog").getByTestId("dialog-close").isDisabled(), true);
    await page.waitForSelector('[data-testid="bench-result"]', { timeout: 200000 });
    assert.match(await page.getByTestId("bench-result").textContent(), /Logical Cores \/ Threads • 16 MB Sample Data/);
    for (const id of ["bench-compress", "bench-decompress", "bench-hash"]) {
      assert.match(await page.getByTestId(id).textContent(), /[1-9][\d,.]* MB\/s/);
      // The median comes with the spread of its rounds around it.
      const figure = (text) => Number(text.replace(/,/g, ""));
      const median = figure(
        await page
          .getByTestId(id)
          .locator(".bench-value")
          .evaluate((e) => e.firstChild.textContent),
      );
      const [, rounds, min, max] = /^Median of (\d+) runs · range ([\d,.]+) – ([\d,.]+) MB\/s$/.exec(
        await page.getByTestId(`${id}-spread`).textContent(),
      );
      assert.ok(
        Number(rounds) >= 2 && figure(min) <= median && median <= figure(max),
        `${id}: ${min} ${median} ${max}`,
      );
    }
    assert.match(await page.getByTestId("bench-start").textContent(), /Run Again/);
    // the result outlives closing
    await page.getByTestId("bench-close").click();
    await menu(page, "tools", "Benchmark System");
    await page.waitForSelector('[data-testid="bench-result"]');
    await page.close();
  });
});

describe("self-extractor dialog", () => {
  it("packs the current folder with the real command into an executable the standard tools read", async () => {
    const dir = mkdtempSync(join(tmpdir(), "morvane-e2e-sfx-"));
    try {
      mkdirSync(join(dir, "docs"));
      writeFileSync(join(dir, "docs", "a.txt"), "alpha\n".repeat(100));
      writeFileSync(join(dir, "b.bin"), Buffer.alloc(5000, 7));
      const page = await windowAt(dir);
      await page.waitForSelector('[data-testid="file-row"]');
      await menu(page, "tools", "Create SFX Archive (.exe)");
      await page.waitForSelector('[data-testid="sfx-dialog"]');
      // nothing selected: the folder itself is the one item, named beside it
      const output = `${dir}.exe`;
      assert.equal(await page.getByTestId("sfx-output").inputValue(), output);
      await page.getByTestId("sfx-output").fill(join(dir, "Setup"));
      await watchMessages(page);
      await page.getByTestId("sfx-create").click();
      await messageAfterCall(page, "SFX Archive created successfully! (2 files)");
      await page.waitForSelector('[data-testid="sfx-dialog"]', { state: "detached" });
      assert.ok(existsSync(join(dir, "Setup.exe")));
      // the packed data is a ZIP after the program: unzip finds it
      // (status 1: unzip warns of the program's bytes before the archive)
      const unzip = spawnSync("unzip", ["-l", join(dir, "Setup.exe")], { encoding: "utf8" });
      assert.ok(unzip.status === 0 || unzip.status === 1, unzip.stderr);
      const listing = unzip.stdout;
      assert.match(listing, /docs\/a\.txt/);
      assert.match(listing, /b\.bin/);
      await page.close();
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe("settings dialog", () => {
  it("applies associations through the real commands and reads them back", async () => {
    const page = await mainWindow();
    await menu(page, "tools", "Settings...");
    await page.waitForSelector('[data-testid="assoc-grid"]');
    await page.getByTestId("assoc-select-all").click();
    assert.equal(await page.getByTestId("settings-badge-associations").textContent(), "42/42");
    await page.getByTestId("assoc-7z").click();
    await page.getByTestId("assoc-apply").click();
    await page.waitForSelector('[data-testid="assoc-applied"]');
    await page.getByTestId("settings-done").click();
    await page.reload();
    await page.waitForSelector('[data-testid="main-window"]');
    await menu(page, "tools", "Settings...");
    await page.waitForSelector('[data-testid="assoc-grid"]');
    assert.equal(await page.getByTestId("settings-badge-associations").textContent(), "41/42");
    assert.match(await page.getByTestId("assoc-7z").getAttribute("class"), /^assoc-tile$/);
    await page.close();
  });

  it("finds languages by any name and switches at once", async () => {
    const page = await mainWindow();
    await menu(page, "tools", "Settings...");
    await page.getByTestId("settings-tab-language").click();
    await page.getByTestId("language-search").fill("  DEUTSCH ");
    assert.equal(await page.locator(".language-row").count(), 1);
    await page.getByTestId("language-de").click();
    assert.match(await page.getByTestId("language-current").textContent(), /Deutsch \(de\)/);
    assert.equal(await page.getByTestId("language-search").inputValue(), "  DEUTSCH ");
    await page.getByTestId("language-search").fill("zzzz");
    assert.equal(await page.getByTestId("language-list").textContent(), 'No languages found matching "zzzz"');
    await page.evaluate(() => localStorage.setItem("morvane_language", "en"));
    await page.close();
  });

  it("checks for updates: a newer release, none published, and both sources failing", async () => {
    const manifest = "/morvane/latest.json";
    const latest = `/repos/${BUILD.code_host_repo}/releases/latest`;
    await feed(manifest, 200, {
      version: "v9.9.9",
      notes: "<img src=x onerror=alert(1)>\nline two",
      // only the configured download host is accepted for the file itself
      platforms: { linux: `${BUILD.download_origin}/files/Morvane-9.9.9.AppImage` },
    });
    const page = await mainWindow({ storage: () => localStorage.setItem("morvane_auto_check_updates", "false") });
    await menu(page, "tools", "Settings...");
    await page.getByTestId("settings-tab-updates").click();
    await page.getByTestId("update-check").click();
    await page.waitForSelector('[data-kind="new"]');
    assert.match(await page.getByTestId("update-result").textContent(), /New version available! v9\.9\.9/);
    // the notes are text, never markup
    assert.equal(await page.locator(".update-notes").textContent(), "<img src=x onerror=alert(1)>\nline two");
    assert.equal(await page.locator(".update-notes img").count(), 0);
    await page.getByTestId("update-download").click();
    const record = await recordWhen((r) => r.opened.length > 0);
    assert.deepEqual(record.opened.slice(-1), [`${BUILD.download_origin}/files/Morvane-9.9.9.AppImage`]);

    await feed(manifest, 500, "");
    await feed(latest, 404, "");
    await page.getByTestId("update-check").click();
    await page.waitForSelector('[data-kind="latest"]');
    assert.match(
      await page.getByTestId("update-result").textContent(),
      /You are using the latest version of Morvane\. \(v0\.2\.2\)/,
    );

    await feed(latest, 403, "{}");
    await page.getByTestId("update-check").click();
    await page.waitForSelector('[data-kind="error"]');
    assert.equal(await page.getByTestId("update-result").textContent(), "⚠️ GitHub API error 403");
    await page.close();
  });

  it("shows the start-up notice for a newer release, and nothing is asked when the check is off", async () => {
    await feed("/morvane/latest.json", 200, { version: "9.9.9" });
    const page = await mainWindow({ storage: () => localStorage.setItem("morvane_auto_check_updates", "true") });
    await page.waitForSelector("text=is available!");
    assert.match(await page.locator("body").textContent(), /Morvane v9\.9\.9 is available!/);
    // Every address the page fetches, in the order asked.
    await page.addInitScript(() => {
      const fetch = window.fetch;
      window.__fetched = [];
      window.fetch = (input, init) => {
        window.__fetched.push(input instanceof Request ? input.url : String(input));
        return fetch(input, init);
      };
    });
    await page.evaluate(() => localStorage.setItem("morvane_auto_check_updates", "false"));
    await page.reload();
    await page.waitForSelector('[data-testid="main-window"]');
    // The start-up asks for its folder after the update check it would have
    // begun: once the folder is asked for, no check was.
    await page.waitForFunction(() => window.__fetched.some((u) => u.includes("/__ipc/invoke/list_directory")));
    const fetched = await page.evaluate(() => window.__fetched);
    assert.deepEqual(
      fetched.filter((u) => u.startsWith(BUILD.update_origin)),
      [],
    );
    await page.close();
  });
});

describe("about dialog", () => {
  it("opens a link once in the browser and stays open; Escape closes it", async () => {
    const page = await mainWindow();
    await menu(page, "help", "About Morvane");
    await page.waitForSelector('[data-testid="about-dialog"]');
    const before = (await control("/__test/record")).opened.length;
    await page.getByTestId("about-link-docs").click();
    await recordWhen((r) => r.opened.length > before);
    await answered("open_in_browser");
    const opened = (await control("/__test/record")).opened;
    assert.deepEqual(opened.slice(before), [BUILD.docs_url]);
    assert.equal(await page.getByTestId("about-dialog").count(), 1);
    await page.keyboard.press("Escape");
    await page.waitForSelector('[data-testid="about-dialog"]', { state: "detached" });
    assert.equal(await page.getByTestId("main-window").count(), 1);
    await page.close();
  });
});
