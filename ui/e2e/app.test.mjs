// End-to-end: the built front end in Chromium, served by the test server
// that links the real dispatcher and commands.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { connect } from "node:net";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Harness, call } from "./harness.mjs";

const h = new Harness();
const openPage = (path) => h.openPage(path);
const control = (path, body) => h.control(path, body);

before(() => h.start());
after(() => h.stop());

describe("the test server", () => {
  it("answers nothing without the run's token", async () => {
    for (const [path, init] of [
      ["/", {}],
      ["/__start?token=wrong", {}],
      ["/__ipc/invoke/cancel_operation", { method: "POST", body: "{}" }],
      ["/__test/record", { headers: { "X-Morvane-Token": "x" + h.token } }],
    ]) {
      const response = await fetch(h.base + path, { redirect: "manual", ...init });
      assert.equal(response.status, 403, path);
    }
  });

  it("drops a request with a malformed length and keeps serving", async () => {
    const { port, hostname } = new URL(h.base);
    for (const length of ["abc", "-1", "99999999999999999999999", "5, 5", ""]) {
      const reply = await new Promise((resolve, reject) => {
        const socket = connect(Number(port), hostname, () => {
          socket.end(`POST /__ipc/invoke/cancel_operation HTTP/1.1\r\nHost: x\r\nContent-Length: ${length}\r\n\r\n{}`);
        });
        let text = "";
        socket.on("data", (d) => (text += d));
        socket.on("close", () => resolve(text));
        socket.on("error", reject);
      });
      assert.equal(reply, "", `no answer for Content-Length "${length}"`);
      const alive = await fetch(`${h.base}/__test/state`, { headers: { "X-Morvane-Token": h.token } });
      assert.equal(alive.status, 200, `still serving after Content-Length "${length}"`);
    }
  });
});

describe("start-up and routes", () => {
  it("mounts the interface over the splash, with the policy on the page", async () => {
    const page = await openPage();
    await page.waitForSelector('[data-testid="main-window"]');
    assert.equal(await page.locator("#startup-splash").count(), 0);
    assert.equal(await page.title(), "Morvane - Compress \u2022 Encrypt \u2022 Protect");
    const response = await page.goto(h.base + "/");
    const csp = response.headers()["content-security-policy"];
    assert.match(csp, /^default-src 'self' morvane:; style-src 'self' 'unsafe-inline'; img-src 'self' data: /);
    assert.equal(response.headers()["content-type"], "text/html; charset=utf-8");
    await page.close();
  });

  it("serves every history path the page and shows its route", async () => {
    const page = await openPage("/extract");
    await page.waitForSelector('[data-testid="extract-page"]');
    assert.equal(await page.getByTestId("extract-archive").textContent(), "Archive");
    await page.goto(h.base + "/compress");
    await page.waitForSelector('[data-testid="compress-page"]');
    await page.goto(h.base + "/no/such/route");
    await page.waitForSelector("#root");
    assert.equal(await page.locator("#startup-splash").count(), 0);
    await page.close();
  });
});

describe("commands through the bridge", () => {
  it("reach the real dispatcher and come back unchanged", async () => {
    const page = await openPage();
    await page.waitForSelector('[data-testid="main-window"]');
    assert.deepEqual(await call(page, "cancel_operation", {}), { ok: true, value: null });
    assert.deepEqual(await control("/__test/state"), { cancel: true });
    assert.deepEqual(await call(page, "Cancel_operation", {}), {
      ok: false,
      error: "Command Cancel_operation not found",
    });
    assert.deepEqual(
      await call(page, "compress_files", { inputs: ["/a"], output: "/a.mrvn", options: { codec: "zstd", level: "1" } }),
      { ok: false, error: "invalid args `options` for command `compress_files`: missing field `dedup`" },
    );
    assert.deepEqual(await call(page, "verify_archive", { archivePath: "/nowhere/a.zip", password: null }), {
      ok: true,
      value: {
        valid: false,
        entries: 0,
        total_size: 0,
        error: "File not found",
        repaired_chunks: 0,
        password_required: false,
        warnings: [],
      },
    });
    await page.close();
  });

  it("refuses a raw byte body at the first argument", async () => {
    const response = await fetch(`${h.base}/__ipc/invoke/verify_archive`, {
      method: "POST",
      headers: { "X-Morvane-Token": h.token, "Content-Type": "application/octet-stream" },
      body: new Uint8Array([1, 2, 3]),
    });
    assert.deepEqual(await response.json(), {
      ok: false,
      error:
        "invalid args `archivePath` for command `verify_archive`: command verify_archive expected a value for key archivePath but the IPC call used a bytes payload",
    });
  });

  it("send what only a desktop can do to the recording double", async () => {
    const page = await openPage();
    await page.waitForSelector('[data-testid="main-window"]');
    await control("/__test/dialog", { answer: "/tmp/chosen" });
    assert.deepEqual(await call(page, "plugin:dialog|open", { options: { directory: true, defaultPath: "/home" } }), {
      ok: true,
      value: "/tmp/chosen",
    });
    assert.deepEqual(await call(page, "plugin:dialog|open", { options: {} }), { ok: true, value: null });
    assert.deepEqual(await call(page, "close_app", {}), { ok: true, value: null });
    const record = await control("/__test/record");
    assert.deepEqual(record.exit, [0]);
    assert.equal(record.dialogs[0].directory, true);
    assert.equal(record.dialogs[0].default_path, "/home");
    await page.close();
  });
});

describe("archive reading", () => {
  it("lists and extracts a real archive, with its progress events", async () => {
    const dir = mkdtempSync(join(tmpdir(), "morvane-e2e-zip-"));
    try {
      writeFileSync(join(dir, "a.txt"), "alpha\n".repeat(1000));
      writeFileSync(join(dir, "b.txt"), "beta");
      execFileSync("zip", ["-q", "t.zip", "a.txt", "b.txt"], { cwd: dir });
      const page = await openPage();
      await page.waitForSelector('[data-testid="main-window"]');
      const archive = join(dir, "t.zip");
      assert.deepEqual(await call(page, "detect_archive_format", { path: archive }), { ok: true, value: "zip" });
      assert.deepEqual(await call(page, "list_archive", { archivePath: archive, password: null }), {
        ok: true,
        value: [
          { path: "a.txt", size: 6000, chunks: 0 },
          { path: "b.txt", size: 4, chunks: 0 },
        ],
      });
      await page.evaluate(async () => {
        const href = document.querySelector('link[rel="modulepreload"][href*="/assets/bridge-"]').getAttribute("href");
        const bridge = await import(href);
        window.__extract = [];
        window.__stopExtract = await bridge.listen_event("extract_progress", (e) => window.__extract.push(e.payload));
        await new Promise((r) => {
          const up = () => (window.__eventsOpen ? r() : setTimeout(up, 10));
          up();
        });
      });
      const out = join(dir, "out");
      assert.deepEqual(
        await call(page, "extract_archive", { archivePath: archive, outputDir: out, options: { smart_unpack: true } }),
        {
          ok: true,
          value: {
            total: 2,
            succeeded: 2,
            failed: 0,
            damaged_files: [],
            links_saved_as_files: { count: 0, names: [] },
            links_left_out: { count: 0, names: [] },
            renamed: { count: 0, names: [] },
            kept_existing: { count: 0, names: [] },
          },
        },
      );
      assert.equal(readFileSync(join(out, "t", "b.txt"), "utf8"), "beta");
      // Progress is a state: a page may miss steps, never the last one.
      await page.waitForFunction(() => window.__extract.some((p) => p.percent === 100));
      const got = await page.evaluate(() => window.__extract);
      assert.deepEqual(got.at(-1), { percent: 100, stage: "Extraction complete!" });
      await page.evaluate(() => window.__stopExtract());
      await page.close();
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe("events", () => {
  it("reach listen_event in order, carrying text as text", async () => {
    const page = await openPage();
    await page.waitForSelector('[data-testid="main-window"]');
    await page.evaluate(async () => {
      const href = document.querySelector('link[rel="modulepreload"][href*="/assets/bridge-"]').getAttribute("href");
      const bridge = await import(href);
      window.__got = [];
      window.__stop = await bridge.listen_event("compress_progress", (e) => window.__got.push(e.payload));
      // The event stream opens with the first subscription; wait until it is up.
      await new Promise((r) => {
        const up = () => (window.__eventsOpen ? r() : setTimeout(up, 10));
        up();
      });
    });
    await control("/__test/progress", {
      event: "compress_progress",
      percent: 40,
      stage: "<img src=x onerror=alert(1)>",
    });
    await control("/__test/emit", { event: "compress_progress", payload: 100 });
    await page.waitForFunction(() => window.__got.length === 2);
    assert.deepEqual(await page.evaluate(() => window.__got), [
      { percent: 40, stage: "<img src=x onerror=alert(1)>" },
      100,
    ]);
    // Events come in order on one stream: once a later event has reached a
    // listener still on, the one sent to the stopped listener had its turn.
    await page.evaluate(async () => {
      const href = document.querySelector('link[rel="modulepreload"][href*="/assets/bridge-"]').getAttribute("href");
      const bridge = await import(href);
      window.__later = [];
      window.__stopLater = await bridge.listen_event("extract_progress", (e) => window.__later.push(e.payload));
      window.__stop();
    });
    await control("/__test/emit", { event: "compress_progress", payload: 1 });
    await control("/__test/emit", { event: "extract_progress", payload: 2 });
    await page.waitForFunction(() => window.__later.length === 1);
    assert.equal(await page.evaluate(() => window.__got.length), 2);
    await page.evaluate(() => window.__stopLater());
    await page.close();
  });
});

describe("local storage", () => {
  it("survives a restart of the browser and sets the theme at start", async () => {
    let page = await openPage();
    await page.waitForSelector('[data-testid="main-window"]');
    await page.evaluate(() => localStorage.setItem("morvane_theme", "dark"));
    await h.restart();
    page = await openPage();
    await page.waitForSelector('[data-testid="main-window"]');
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute("data-theme")), "dark");
    await page.close();
  });
});

describe("content-security policy", () => {
  it("reported no violation in the whole run", () => {
    assert.deepEqual(h.violations, []);
  });
});
