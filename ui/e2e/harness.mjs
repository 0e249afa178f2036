// The end-to-end harness: the test server, a browser on it, and the calls
// a test makes to the page and to the server's test controls.
import { after, before } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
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

export const e2e = {
  server: undefined,
  base: undefined,
  token: undefined,
  profile: undefined,
  xdg: undefined,
  context: undefined,
};
export const violations = [];

async function startServer() {
  assert.ok(SERVER, "MORVANE_E2E_SERVER names the test server");
  // The desktop registrations the commands write go to a folder of the run.
  e2e.xdg = mkdtempSync(join(tmpdir(), "morvane-e2e-xdg-"));
  e2e.server = spawn(SERVER, [], {
    stdio: ["ignore", "pipe", "inherit"],
    env: { ...process.env, XDG_DATA_HOME: join(e2e.xdg, "data"), XDG_CONFIG_HOME: join(e2e.xdg, "config") },
  });
  const line = await new Promise((resolve, reject) => {
    let text = "";
    e2e.server.stdout.on("data", (d) => {
      text += d;
      const end = text.indexOf("\n");
      if (end >= 0) resolve(text.slice(0, end));
    });
    e2e.server.on("exit", (code) => reject(new Error(`test server exited with ${code}`)));
  });
  [, e2e.base, e2e.token] = /^listening (\S+) (\S+)$/.exec(line);
}

export async function launch() {
  e2e.context = await chromium.launchPersistentContext(e2e.profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: FLAGS,
  });
  e2e.context.on("console", (m) => {
    if (/Content Security Policy/i.test(m.text())) violations.push(m.text());
  });
}

// Starts the server and the browser before the file's tests, and stops
// them after.
export function useServer() {
  before(async () => {
    await startServer();
    e2e.profile = mkdtempSync(join(tmpdir(), "morvane-e2e-"));
    await launch();
  });
  after(async () => {
    await e2e.context?.close();
    e2e.server?.kill();
    for (const dir of [e2e.profile, e2e.xdg]) if (dir) rmSync(dir, { recursive: true, force: true });
  });
}

export async function openPage(path = "/") {
  const page = await e2e.context.newPage();
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => {
      console.error(`Content Security Policy violation: ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  await page.goto(`${e2e.base}/__start?token=${e2e.token}`);
  if (path !== "/") await page.goto(e2e.base + path);
  return page;
}

// Opens a route with navigation state, as the main window does.
export async function openRoute(path, state) {
  const page = await openPage();
  await page.evaluate(
    ({ path, state }) => {
      history.pushState({ usr: state, key: "e2e", idx: 1 }, "", path);
      dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
    },
    { path, state },
  );
  return page;
}

// Calls a command through the page's own bridge module.
export async function call(page, cmd, args) {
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

export async function control(path, body) {
  const response = await fetch(e2e.base + path, {
    method: body === undefined ? "GET" : "POST",
    headers: { "X-Morvane-Token": e2e.token, "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.ok(response.ok, `${path}: ${response.status}`);
  return response.status === 204 ? null : response.json();
}

// Scripts a command's answer (see the test server); `undefined` removes it.
export function script(command, answer) {
  return control("/__test/script", answer === undefined ? { command } : { command, ...answer });
}

// The arguments of every call of `command` so far.
export async function calls(command) {
  return (await control("/__test/calls")).filter((c) => c.command === command).map((c) => c.args);
}

// Gives the page's event stream time to open, so no event is missed.
export const settle = (ms = 500) => new Promise((r) => setTimeout(r, ms));

// The hosts the front end was built with.
export const BUILD = JSON.parse(
  readFileSync(process.env.MORVANE_BUILD_SETTINGS ?? new URL("../../build-settings.json", import.meta.url), "utf8"),
);

// Sends the browser's requests to the release hosts to the test server's
// feeds (POST /__test/feed), as the hosts would answer them.
export async function routeReleaseFeeds(page) {
  for (const origin of [BUILD.update_origin, BUILD.code_host_api_origin]) {
    await page.route(`${origin}/**`, async (route) => {
      const url = new URL(route.request().url());
      const response = await fetch(`${e2e.base}/__feed${url.pathname}`, { headers: { "X-Morvane-Token": e2e.token } });
      await route.fulfill({
        status: response.status,
        body: await response.text(),
        headers: { "content-type": "application/json", "access-control-allow-origin": "*" },
      });
    });
  }
}

export function feed(path, status, body) {
  return control("/__test/feed", { path, status, body: typeof body === "string" ? body : JSON.stringify(body) });
}

// Saves a picture of the page when MORVANE_SCREENSHOTS names a folder.
export async function screenshot(page, name) {
  const dir = process.env.MORVANE_SCREENSHOTS;
  if (dir) await page.screenshot({ path: join(dir, `${name}.png`) });
}

// The main window started in `folder` (saved tabs would win over it).
export async function windowAt(folder) {
  const page = await openPage();
  await page.evaluate((d) => {
    localStorage.removeItem("morvane_saved_tabs");
    localStorage.setItem("morvane_last_dir", d);
  }, folder);
  await page.reload();
  await page.waitForSelector('[data-testid="main-window"]');
  return page;
}
