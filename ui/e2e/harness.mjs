// What every end-to-end test file shares: the test server (real dispatcher
// and commands, recording double for the desktop), Chromium with a profile
// that survives a restart, and calls to the server's test controls.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { check, command_args, load_contract } from "../scripts/contract.mjs";

const CONTRACT = load_contract();

// What in the calls the page made breaks the contract: arguments the
// dispatcher took (a call it refused for its arguments was a test's own
// doing) and answers, the scripted ones included. One line per fault.
export function contract_faults(calls) {
  const faults = [];
  for (const { command, args, answer } of calls) {
    const c = CONTRACT.commands[command];
    if (!c || !answer) continue;
    const refused = !answer.ok && String(answer.error).startsWith("invalid args");
    if (!refused) faults.push(check(CONTRACT, command_args(c), args, `${command} args`));
    if (answer.ok) faults.push(check(CONTRACT, c.result, answer.value ?? null, `${command} answer`));
  }
  return faults.filter((f) => f !== "");
}

// How long one wait may last before the test calls it a hang. Every wait
// ends on the event, answer or drawing it waits for; this only ends a test
// that would never end, with room for a machine loaded many times over.
export const HANG_GUARD_MS = 60000;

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

// Calls a command through the page's own bridge module.
export async function call(page, cmd, args) {
  return page.evaluate(
    async ({ cmd, args }) => {
      const href = document.querySelector('link[rel="modulepreload"][href*="/assets/bridge-"]').getAttribute("href");
      const bridge = await import(href);
      try {
        return { ok: true, value: await bridge.call_command(cmd, args) };
      } catch (error) {
        return { ok: false, error: String(error) };
      }
    },
    { cmd, args },
  );
}

export class Harness {
  server;
  base;
  token;
  profile;
  context;
  violations = [];

  // `env` is added to the server's environment. While developing, the
  // tests can run against `npx vite` proxying a server that is already
  // running: MORVANE_E2E_URL names vite's address, MORVANE_E2E_TOKEN the
  // server's token.
  async start(env = {}) {
    this.profile = mkdtempSync(join(tmpdir(), "morvane-e2e-"));
    if (process.env.MORVANE_E2E_URL) {
      this.base = process.env.MORVANE_E2E_URL;
      this.token = process.env.MORVANE_E2E_TOKEN;
      await this.launch();
      return;
    }
    const program = process.env.MORVANE_E2E_SERVER;
    assert.ok(program, "MORVANE_E2E_SERVER names the test server");
    this.server = spawn(program, [], { stdio: ["ignore", "pipe", "inherit"], env: { ...process.env, ...env } });
    const line = await new Promise((resolve, reject) => {
      let text = "";
      this.server.stdout.on("data", (d) => {
        text += d;
        const end = text.indexOf("\n");
        if (end >= 0) resolve(text.slice(0, end));
      });
      this.server.on("exit", (code) => reject(new Error(`test server exited with ${code}`)));
    });
    [, this.base, this.token] = /^listening (\S+) (\S+)$/.exec(line);
    await this.launch();
  }

  async launch(viewport) {
    this.context = await chromium.launchPersistentContext(this.profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: FLAGS,
      viewport: viewport ?? { width: 1400, height: 860 },
    });
    this.context.setDefaultTimeout(HANG_GUARD_MS);
    // Marks when the page's event stream is open, so a test waits for that
    // instead of for a while.
    await this.context.addInitScript(() => {
      const Source = window.EventSource;
      window.__eventsOpen = false;
      window.EventSource = class extends Source {
        constructor(...args) {
          super(...args);
          this.addEventListener("open", () => (window.__eventsOpen = true));
        }
      };
    });
    this.context.on("console", (m) => {
      if (/Content Security Policy/i.test(m.text())) this.violations.push(m.text());
    });
  }

  // Closes the browser and opens it again on the same profile.
  async restart() {
    await this.context.close();
    await this.launch();
  }

  // Every call the page made, and every answer it got, against the
  // contract the page's types come from.
  async stop() {
    const calls = this.server ? await this.control("/__test/calls").catch(() => []) : [];
    await this.context?.close();
    this.server?.kill();
    if (this.profile) rmSync(this.profile, { recursive: true, force: true });
    assert.deepEqual(contract_faults(calls), [], "calls and answers outside the contract");
  }

  async openPage(path = "/") {
    const page = await this.context.newPage();
    await page.addInitScript(() => {
      document.addEventListener("securitypolicyviolation", (e) => {
        console.error(`Content Security Policy violation: ${e.violatedDirective} ${e.blockedURI}`);
      });
    });
    await page.goto(`${this.base}/__start?token=${this.token}`);
    if (path !== "/") await page.goto(this.base + path);
    return page;
  }

  async control(path, body) {
    const response = await fetch(this.base + path, {
      method: body === undefined ? "GET" : "POST",
      headers: { "X-Morvane-Token": this.token, "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    assert.ok(response.ok, `${path}: ${response.status}`);
    return response.status === 204 ? null : response.json();
  }
}
