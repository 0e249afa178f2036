// End-to-end: the built front end in Chromium, served by the test server
// that links the real dispatcher and commands.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { connect } from "node:net";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const SERVER = process.env.MORVANE_E2E_SERVER;
const CHROMIUM = process.env.MORVANE_CHROMIUM ?? "/usr/bin/chromium";
const FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

let server;
let base;
let token;
let profile;
let context;
const violations = [];

async function startServer() {
  assert.ok(SERVER, "MORVANE_E2E_SERVER names the test server");
  server = spawn(SERVER, [], { stdio: ["ignore", "pipe", "inherit"] });
  const line = await new Promise((resolve, reject) => {
    let text = "";
    server.stdout.on("data", (d) => {
      text += d;
      const end = text.indexOf("\n");
      if (end >= 0) resolve(text.slice(0, end));
    });
    server.on("exit", (code) => reject(new Error(`test server exited with ${code}`)));
  });
  [, base, token] = /^listening (\S+) (\S+)$/.exec(line);
}

async function launch() {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: FLAGS,
  });
  context.on("console", (m) => {
    if (/Content Security Policy/i.test(m.text())) violations.push(m.text());
  });
}

async function openPage(path = "/") {
  const page = await context.newPage();
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => {
      console.error(`Content Security Policy violation: ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  await page.goto(`${base}/__start?token=${token}`);
  if (path !== "/") await page.goto(base + path);
  return page;
}

// Calls a command through the page's own bridge module.
async function call(page, cmd, args) {
  return page.evaluate(
    async ({ cmd, args }) => {
      const href = document.querySelector('link[rel="modulepreload"][href*="/assets/bridge-"]').getAttribute("href");
      const bridge = await import(href);
      try {
        return { ok: true, value: await bridge.call_command(cmd, args) };
      } catch (error) {
        return { ok: false, error };
      }
    },
    { cmd, args },
  );
}

async function control(path, body) {
  const response = await fetch(base + path, {
    method: body === undefined ? "GET" : "POST",
    headers: { "X-Morvane-Token": token, "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.ok(response.ok, `${path}: ${response.status}`);
  return response.status === 204 ? null : response.json();
}

before(async () => {
  await startServer();
  profile = mkdtempSync(join(tmpdir(), "morvane-e2e-"));
  await launch();
});

after(async () => {
  await context?.close();
  server?.kill();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

describe("the test server", () => {
  it("answers nothing without the run's token", async () => {
    for (const [path, init] of [
      ["/", {}],
      ["/__start?token=wrong", {}],
      ["/__ipc/invoke/cancel_operation", { method: "POST", body: "{}" }],
      ["/__test/record", { headers: { "X-Morvane-Token": "x" + token } }],
    ]) {
      const response = await fetch(base + path, { redirect: "manual", ...init });
      assert.equal(response.status, 403, path);
    }
  });

  it("drops a request with a malformed length and keeps serving", async () => {
    const { port, hostname } = new URL(base);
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
      const alive = await fetch(`${base}/__test/state`, { headers: { "X-Morvane-Token": token } });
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
    const response = await page.goto(base + "/");
    const csp = response.headers()["content-security-policy"];
    assert.match(csp, /^default-src 'self' morvane:; style-src 'self' 'unsafe-inline'; img-src 'self' data: /);
    assert.equal(response.headers()["content-type"], "text/html; charset=utf-8");
    await page.close();
  });

  it("serves every history path the page and shows its route", async () => {
    const page = await openPage("/extract");
    await page.waitForSelector('[data-testid="extract-page"]');
    assert.equal(await page.getByTestId("extract-archive").textContent(), "");
    await page.goto(base + "/compress");
    await page.waitForSelector('[data-testid="compress-page"]');
    await page.goto(base + "/no/such/route");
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
    assert.deepEqual(await call(page, "verify_archive", { archivePath: "/a.zip", password: null }), {
      ok: false,
      error: "verify_archive is not available yet in this version of Morvane",
    });
    await page.close();
  });

  it("refuses a raw byte body at the first argument", async () => {
    const response = await fetch(`${base}/__ipc/invoke/verify_archive`, {
      method: "POST",
      headers: { "X-Morvane-Token": token, "Content-Type": "application/octet-stream" },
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
      await new Promise((r) => setTimeout(r, 300));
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
    await page.evaluate(() => window.__stop());
    await control("/__test/emit", { event: "compress_progress", payload: 1 });
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await page.evaluate(() => window.__got.length), 2);
    await page.close();
  });
});

describe("compression", () => {
  it("compresses a folder and reports its progress up to completion", async () => {
    const work = mkdtempSync(join(tmpdir(), "morvane-e2e-compress-"));
    try {
      mkdirSync(join(work, "docs", "sub"), { recursive: true });
      writeFileSync(join(work, "docs", "a.txt"), "alpha\n".repeat(10000));
      writeFileSync(join(work, "docs", "sub", "b.txt"), "beta\n");
      const page = await openPage();
      await page.waitForSelector('[data-testid="main-window"]');
      await page.evaluate(async () => {
        const href = document.querySelector('link[rel="modulepreload"][href*="/assets/bridge-"]').getAttribute("href");
        const bridge = await import(href);
        window.__steps = [];
        window.__stopSteps = await bridge.listen_event("compress_progress", (e) => window.__steps.push(e.payload));
        await new Promise((r) => setTimeout(r, 300));
      });
      const output = join(work, "docs.zip");
      const answer = await call(page, "compress_files", {
        inputs: [join(work, "docs")],
        output,
        options: { codec: "zstd", level: "balanced", dedup: true },
      });
      assert.deepEqual(answer, { ok: true, value: output });
      await page.waitForFunction(() => window.__steps.some((s) => s.percent === 100));
      const steps = await page.evaluate(() => window.__steps);
      assert.deepEqual(steps.at(-1), { percent: 100, stage: "Complete!" });
      const listing = execFileSync("unzip", ["-Z1", output], { encoding: "utf8" }).split("\n").filter(Boolean);
      assert.deepEqual(listing.sort(), ["docs/", "docs/a.txt", "docs/sub/", "docs/sub/b.txt"]);
      await page.evaluate(() => window.__stopSteps());
      await page.close();
    } finally {
      rmSync(work, { recursive: true, force: true });
    }
  });
});

describe("local storage", () => {
  it("survives a restart of the browser and sets the theme at start", async () => {
    let page = await openPage();
    await page.waitForSelector('[data-testid="main-window"]');
    await page.evaluate(() => localStorage.setItem("morvane_theme", "dark"));
    await context.close();
    await launch();
    page = await openPage();
    await page.waitForSelector('[data-testid="main-window"]');
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute("data-theme")), "dark");
    await page.close();
  });
});

describe("content-security policy", () => {
  it("reported no violation in the whole run", () => {
    assert.deepEqual(violations, []);
  });
});
