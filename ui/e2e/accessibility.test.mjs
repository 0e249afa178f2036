// End-to-end: axe-core checks every screen and every dialog (each page of
// the settings, the benchmark with a result, the tools' windows, the
// confirmations, a verification's warning), in the light and the dark theme, over the real commands.
// A serious or critical finding (contrast below AA among them) fails the
// test.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  benchmarkResult,
  openRoute,
  parity_damaged_vault,
  screenshot,
  script,
  useServer,
  windowAt,
} from "./screens.mjs";

useServer();

const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// The findings of axe's WCAG 2 A and AA rules that are serious or worse,
// each with the elements it names and why.
async function serious(page) {
  // Evaluated through the browser's debugging channel, so the page's own
  // content-security policy, which allows only its own scripts, lets it in.
  await page.evaluate(AXE);
  const found = await page.evaluate(async () => {
    // eslint-disable-next-line no-undef -- axe is what the line above loaded
    const result = await axe.run(document, { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21aa"] } });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      nodes: v.nodes.slice(0, 5).map((n) => `${n.target.join(" ")}: ${n.failureSummary.replace(/\s+/g, " ")}`),
    }));
  });
  return found.filter((v) => v.impact === "serious" || v.impact === "critical");
}

function fixture() {
  const dir = mkdtempSync(join(tmpdir(), "morvane-e2e-a11y-"));
  mkdirSync(join(dir, "docs"));
  writeFileSync(join(dir, "docs", "a.txt"), "alpha ".repeat(40));
  writeFileSync(join(dir, "notes.md"), "# notes\n");
  writeFileSync(join(dir, "copy.md"), "# notes\n");
  writeFileSync(join(dir, "setup.exe"), "MZ");
  execFileSync("zip", ["-q", "-r", join(dir, "bundle.zip"), "docs", "setup.exe"], { cwd: dir });
  parity_damaged_vault(join(dir, "parity.mrvn"));
  return dir;
}

async function inTheme(page, theme) {
  await page.evaluate((t) => localStorage.setItem("morvane_theme", t), theme);
}

describe("accessibility", () => {
  for (const theme of ["light", "dark"]) {
    it(`finds nothing serious on any screen or dialog in the ${theme} theme`, { timeout: 180000 }, async () => {
      const dir = fixture();
      try {
        const found = {};
        let page = await windowAt(dir);
        await inTheme(page, theme);
        await page.reload();
        await page.waitForSelector('[data-testid="file-row"][data-name="bundle.zip"]');
        assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
        found["main window"] = await serious(page);
        await screenshot(page, `a11y-main-${theme}`);

        await page.locator('[data-testid="file-row"][data-name="bundle.zip"]').dblclick();
        await page.waitForSelector('[data-testid="file-row"][data-name="setup.exe"]');
        found["archive view"] = await serious(page);
        await page.close();

        page = await openRoute("/compress", { selectedFiles: [join(dir, "docs")], currentDir: dir });
        await page.waitForSelector('[data-testid="compress-dialog"]');
        await page.getByTestId("compress-protect").check();
        found["compress dialog"] = await serious(page);
        await screenshot(page, `a11y-compress-${theme}`);
        await page.close();

        page = await openRoute("/extract", { archivePath: join(dir, "bundle.zip") });
        await page.waitForSelector('[data-testid="extract-entries"] >> text=docs/a.txt');
        found["extract page"] = await serious(page);
        await screenshot(page, `a11y-extract-${theme}`);
        await page.close();

        page = await windowAt(dir);
        const row = (name) => page.locator(`[data-testid="file-row"][data-name="${name}"]`);
        await row("notes.md").waitFor();
        const dialog = async (name, open, ready) => {
          await open();
          await page.waitForSelector(ready);
          found[name] = await serious(page);
          await screenshot(page, `a11y-${name.replace(/\W+/g, "-")}-${theme}`);
        };
        await page.getByTestId("file-list").focus();
        await dialog("settings", () => page.keyboard.press("Control+,"), '[data-testid="assoc-grid"]');
        for (const tab of ["language", "updates", "appearance"])
          await dialog(
            `settings ${tab}`,
            () => page.getByTestId(`settings-tab-${tab}`).click(),
            ".settings-page section",
          );
        await page.keyboard.press("Escape");
        await script("run_benchmark", { value: benchmarkResult(64) });
        await page.getByTestId("file-list").focus();
        await dialog("benchmark", () => page.keyboard.press("Control+b"), '[data-testid="bench-idle"]');
        await page.getByTestId("bench-size-64").click();
        await dialog("benchmark result", () => page.getByTestId("bench-start").click(), '[data-testid="bench-result"]');
        await script("run_benchmark");
        await page.keyboard.press("Escape");
        await dialog(
          "self-extractor",
          async () => {
            await page.getByTestId("menu-tools").click();
            await page.getByTestId("menu-tools-list").getByText("Create SFX Archive (.exe)", { exact: true }).click();
          },
          '[data-testid="sfx-dialog"]',
        );
        await page.keyboard.press("Escape");
        await dialog("about", () => page.locator(".mw-version").click(), '[data-testid="about-dialog"]');
        await page.keyboard.press("Escape");
        const fromMenu = async (menu, entry) => {
          await page.getByTestId(`menu-${menu}`).click();
          await page.getByTestId(`menu-${menu}-list`).getByText(entry, { exact: true }).click();
        };
        await row("notes.md").click();
        await page.waitForSelector('[data-testid="file-row"][data-name="notes.md"][aria-selected="true"]');
        await dialog("checksums", () => fromMenu("file", "Calculate Checksums..."), '[data-testid="checksum-blake3"]');
        await page.keyboard.press("Escape");
        await dialog(
          "duplicates",
          () => fromMenu("tools", "Optimize Deduplication"),
          '[data-testid="duplicates-window"] >> text=copy.md',
        );
        await page.keyboard.press("Escape");
        await row("bundle.zip").click();
        await dialog("verify", () => page.getByTestId("file-list").press("Control+v"), '[data-testid="verify-sound"]');
        await page.keyboard.press("Escape");
        await row("parity.mrvn").click();
        await dialog(
          "verify warning",
          () => page.getByTestId("file-list").press("Control+v"),
          '[data-testid="verify-warning"]',
        );
        await page.keyboard.press("Escape");
        await row("notes.md").click();
        await page.waitForSelector('[data-testid="file-row"][data-name="notes.md"][aria-selected="true"]');
        await dialog(
          "shred confirmation",
          () => page.getByTestId("file-list").press("Shift+Delete"),
          '[data-testid="shred-dialog"]',
        );
        await page.keyboard.press("Escape");
        await row("bundle.zip").dblclick();
        await page.waitForSelector('[data-testid="archive-banner"]');
        await row("setup.exe").click();
        await page.waitForSelector('[data-testid="file-row"][data-name="setup.exe"][aria-selected="true"]');
        await dialog(
          "archive confirmation",
          () => page.getByTestId("file-list").press("Delete"),
          '[data-testid="confirm-dialog"]',
        );
        await page.keyboard.press("Escape");
        await page.close();

        const failing = Object.fromEntries(Object.entries(found).filter(([, list]) => list.length > 0));
        assert.deepEqual(failing, {}, `${theme} theme`);
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    });
  }
});
