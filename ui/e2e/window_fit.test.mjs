// End-to-end: the window at the size of a small laptop screen (1200x760),
// and the extract page on an archive of 100,000 entries, over the real
// commands.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { eventsOpen, h, useServer } from "./screens.mjs";

useServer();

const SMALL = { width: 1200, height: 760 };
const row = (name) => `[data-testid="file-row"][data-name="${name}"]`;
let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), "morvane-e2e-fit-"));
});
after(() => rmSync(dir, { recursive: true, force: true }));

// The window at `folder`, with nothing else remembered. The storage is set
// from a page without the main window, which would otherwise save its own
// tabs over it when it goes.
async function small(folder) {
  const page = await h.openPage("/extract");
  await page.evaluate((d) => {
    localStorage.clear();
    localStorage.setItem("morvane_last_dir", d);
  }, folder);
  await page.setViewportSize(SMALL);
  await page.goto(h.base + "/");
  await page.waitForSelector('[data-testid="main-window"]');
  return page;
}

describe("the window at 1200x760", () => {
  it("keeps the vault dialog's buttons on the screen and names the dialog by its title", async () => {
    const at = join(dir, "vault");
    mkdirSync(at, { recursive: true });
    writeFileSync(join(at, "plan.txt"), "the plan");
    const page = await small(at);
    await page.locator(row("plan.txt")).click({ button: "right" });
    await page.getByText("Create Morvane Vault...", { exact: true }).click();
    const dialog = page.getByTestId("compress-dialog");
    await dialog.waitFor();
    await page.getByTestId("compress-password").waitFor();
    const submit = await page.getByTestId("compress-submit").boundingBox();
    assert.ok(submit.y >= 0 && submit.y + submit.height <= SMALL.height, `Create at ${JSON.stringify(submit)}`);
    const name = await dialog.evaluate((d) => document.getElementById(d.getAttribute("aria-labelledby"))?.textContent);
    assert.equal(name, "Create Morvane Vault");
    await page.close();
  });

  it("starts a folder at its top, and counts an empty one as 0 items", async () => {
    const at = join(dir, "many");
    for (let i = 0; i < 150; i++) mkdirSync(join(at, `d${String(i).padStart(3, "0")}`), { recursive: true });
    for (let i = 0; i < 120; i++) writeFileSync(join(at, "d149", `f${String(i).padStart(3, "0")}.txt`), "x");
    const page = await small(at);
    await page.waitForSelector(row("d000"));
    await page.getByTestId("list-scroll").evaluate((e) => (e.scrollTop = e.scrollHeight));
    await page.locator(row("d149")).dblclick();
    await page.waitForSelector(row("f000.txt"));
    assert.equal(await page.getByTestId("list-scroll").evaluate((e) => e.scrollTop), 0);
    assert.equal(await page.getByTestId("status-count").textContent(), "120 items");

    await page.locator(row("..")).dblclick();
    await page.waitForSelector(row("d000"));
    await page.locator(row("d000")).dblclick();
    // Only the way up is left to show.
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="file-row"]').length === 1);
    assert.equal(await page.getByTestId("status-count").textContent(), "0 items");
    await page.close();
  });

  it("keeps the current folder of a long path in view and lets the path be typed", async () => {
    const parts = Array.from({ length: 9 }, (_, i) => `a-rather-long-folder-name-number-${i}`);
    const deep = join(dir, ...parts, "here-i-am");
    mkdirSync(deep, { recursive: true });
    writeFileSync(join(deep, "x.txt"), "x");
    const page = await small(deep);
    await page.waitForSelector(row("x.txt"));
    const bar = await page.getByTestId("breadcrumb").boundingBox();
    const last = await page.getByTestId("crumb").last().boundingBox();
    assert.equal(await page.getByTestId("crumb").last().textContent(), "here-i-am");
    assert.ok(last.x >= bar.x && last.x + last.width <= bar.x + bar.width, "the current folder is in view");
    await page.getByTestId("crumb-more").waitFor();

    await page.getByTestId("crumb-more").click();
    const field = page.getByTestId("path-field");
    assert.equal(await field.inputValue(), deep);
    mkdirSync(join(dir, "typed"));
    writeFileSync(join(dir, "typed", "typed.txt"), "t");
    await field.fill(join(dir, "typed"));
    await field.press("Enter");
    await page.waitForSelector(row("typed.txt"));
    assert.equal(await page.getByTestId("path-field").count(), 0);

    await page.getByTestId("crumb-edit").click();
    await page.getByTestId("path-field").press("Escape");
    assert.equal(await page.getByTestId("path-field").count(), 0);
    await page.close();
  });

  it("calls the bin the Trash", async () => {
    const at = join(dir, "bin");
    mkdirSync(at);
    writeFileSync(join(at, "old.txt"), "old");
    const page = await small(at);
    await page.locator(row("old.txt")).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Move to Trash" }).waitFor();
    assert.equal(await page.getByText(/Recycle Bin/).count(), 0);
    await page.close();
  });
});

describe("extract page", () => {
  it("lists 100,000 entries drawing only the rows in view", { timeout: 600000 }, async () => {
    const zip = join(dir, "big.zip");
    execFileSync("python3", [
      "-c",
      "import sys, zipfile\n" +
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n" +
        "  for i in range(100000): z.writestr('f%06d.txt' % i, b'')",
      zip,
    ]);
    const page = await h.context.newPage();
    // Long tasks, and when the bridge finished decoding the big answer: the
    // decoding belongs to the transport, what follows it to the page.
    await page.addInitScript(() => {
      window.__stalls = [];
      window.__decoded = 0;
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.__stalls.push({ at: e.startTime, ms: e.duration });
      }).observe({ type: "longtask", buffered: true });
      const parse = JSON.parse;
      JSON.parse = function (text, ...rest) {
        const value = parse.call(this, text, ...rest);
        if (typeof text === "string" && text.length > 1e6) window.__decoded = performance.now();
        return value;
      };
      const json = Response.prototype.json;
      Response.prototype.json = async function () {
        const value = await json.call(this);
        if (this.url.endsWith("/list_archive")) window.__decoded = Math.max(window.__decoded, performance.now());
        return value;
      };
    });
    await page.goto(`${h.base}/__start?token=${h.token}`);
    await page.waitForSelector('[data-testid="main-window"]');
    await eventsOpen(page);
    const answer = page.waitForResponse((r) => r.url().endsWith("/__ipc/invoke/list_archive"), { timeout: 120000 });
    await page.evaluate((archivePath) => {
      history.pushState({ usr: { archivePath }, key: "e2e", idx: 1 }, "", "/extract");
      dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
    }, zip);
    await (await answer).finished();
    const arrived = await page.evaluate(() => performance.now());
    await page.waitForSelector('[data-testid="extract-entries"] >> text=f000000.txt', { timeout: 120000 });
    const shown = await page.evaluate(() => performance.now());
    const list = page.getByTestId("extract-entries");
    await list.evaluate((e) => (e.scrollTop = e.scrollHeight));
    await page.waitForSelector('[data-testid="extract-entries"] >> text=f099999.txt', { timeout: 120000 });
    const { stalls, decoded } = await page.evaluate(() => ({ stalls: window.__stalls, decoded: window.__decoded }));
    assert.ok(decoded > 0, "the answer was decoded in the page");
    const all = stalls.filter((s) => s.at + s.ms >= arrived).map((s) => s.ms);
    const ours = stalls.filter((s) => s.at + s.ms > decoded).map((s) => s.at + s.ms - Math.max(s.at, decoded));
    const worst = Math.max(0, ...ours);
    console.log(
      `# extract page, 100,000 entries: first rows ${Math.round(shown - arrived)} ms after the listing; ` +
        `longest stall of the page ${Math.round(worst)} ms, ${Math.round(Math.max(0, ...all))} ms with the decoding`,
    );
    // Only the rows in view are drawn (a dozen of margin each side), at the
    // end of the list as at its start: a count, whatever the machine's
    // speed. The times above are figures to read.
    const { drawn, fit } = await list.evaluate((e) => ({
      drawn: e.querySelectorAll('[role="listitem"]').length,
      fit: Math.ceil(e.clientHeight / e.querySelector('[role="listitem"]').getBoundingClientRect().height) + 1,
    }));
    assert.ok(drawn > 0 && drawn <= fit + 24, `${drawn} rows drawn, ${fit} in view`);
    assert.match(await page.getByTestId("extract-footer-note").textContent(), /^100000 files \(/);
    await page.close();
  });
});
