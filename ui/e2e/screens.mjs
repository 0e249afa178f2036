// What the screens' end-to-end tests add to the shared harness: scripted
// answers for commands still to come, the log of calls, routes with
// navigation state, release feeds, and pictures of the screens.
import { after, before } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { HANG_GUARD_MS, Harness } from "./harness.mjs";

export { call } from "./harness.mjs";

export const h = new Harness();
export const openPage = (path) => h.openPage(path);
export const control = (path, body) => h.control(path, body);

// Starts the server and the browser before the file's tests and stops them
// after; the desktop registrations the commands write go to a folder of
// the run.
export function useServer() {
  let xdg;
  before(() => {
    xdg = mkdtempSync(join(tmpdir(), "morvane-e2e-xdg-"));
    return h.start({ XDG_DATA_HOME: join(xdg, "data"), XDG_CONFIG_HOME: join(xdg, "config") });
  });
  after(async () => {
    await h.stop();
    if (xdg) rmSync(xdg, { recursive: true, force: true });
  });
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

// Scripts a command's answer (see the test server); `undefined` removes it.
export function script(command, answer) {
  return control("/__test/script", answer === undefined ? { command } : { command, ...answer });
}

// The arguments of every call of `command` so far.
export async function calls(command) {
  return (await control("/__test/calls")).filter((c) => c.command === command).map((c) => c.args);
}

// Looks again and again until `look` answers something true, and answers
// that; only the hang guard ends the looking earlier (answering the last
// look), so how long a loaded machine takes never decides a verdict.
export async function until(look) {
  let seen = await look();
  for (let i = 0; !seen && i < HANG_GUARD_MS / 50; i++) {
    await new Promise((done) => setTimeout(done, 50));
    seen = await look();
  }
  return seen;
}

// Waits until the server has recorded more calls of `command` than
// `before`; answers how many it has.
export async function callsBeyond(command, before) {
  let seen = 0;
  await until(async () => (seen = (await calls(command)).length) > before);
  return seen;
}

// Waits until every call of `command` so far has had its answer sent.
export const answered = (command) =>
  until(async () => (await control("/__test/calls")).filter((c) => c.command === command).every((c) => "answer" in c));

// What the commands asked of the desktop, once `ready` holds of it.
export async function recordWhen(ready) {
  let record;
  await until(async () => ready((record = await control("/__test/record"))));
  return record;
}

// Waits until the page has drawn two frames since: what it was handed
// before (an answer, an event) has been worked through and drawn.
export const framesDrawn = (page) =>
  page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

// Waits until the page's event stream is open, so no event is missed.
export const eventsOpen = (page) => page.waitForFunction(() => window.__eventsOpen === true);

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
      const response = await fetch(`${h.base}/__feed${url.pathname}`, { headers: { "X-Morvane-Token": h.token } });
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
  // Stored as the reloaded window starts, before its own scripts: the window
  // opened above stores the folder it lists when that listing answers, which
  // on a loaded machine can come after a change made from here, and the
  // reload would then open that folder instead. Once only, so a test's own
  // reload keeps what the window stored.
  await page.addInitScript((d) => {
    if (sessionStorage.getItem("morvane-e2e-window-at") !== null) return;
    sessionStorage.setItem("morvane-e2e-window-at", d);
    localStorage.removeItem("morvane_saved_tabs");
    localStorage.setItem("morvane_last_dir", d);
  }, folder);
  // The folder's rows come with its listing, which a loaded machine can
  // take long over: wait for that answer, then for the window.
  const listed = page.waitForResponse(
    (r) => r.url().endsWith("/__ipc/invoke/list_directory") && r.request().postDataJSON()?.path === folder,
  );
  await page.reload();
  await listed;
  await page.waitForSelector('[data-testid="main-window"]');
  return page;
}

// Runs the console program (named by MORVANE_CLI) with `args`, in `cwd`, with
// `password` in its environment when given; returns what it printed.
export function console_program(args, { cwd, password } = {}) {
  const cli = process.env.MORVANE_CLI;
  assert.ok(cli, "MORVANE_CLI names the console program");
  const env = password ? { ...process.env, MORVANE_PASSWORD: password } : process.env;
  return execFileSync(cli, args, { cwd, env, encoding: "utf8" });
}

// A vault `output` holding one file, plan.txt, encrypted with `password`.
export function secret_vault(output, password) {
  const src = mkdtempSync(join(tmpdir(), "morvane-e2e-secret-"));
  writeFileSync(join(src, "plan.txt"), "the plan");
  console_program(["compress", "-o", output, "plan.txt"], { cwd: src, password });
  rmSync(src, { recursive: true });
}

// Flips one byte in the middle of `marker`, which the file holds as it is.
export function damage(path, marker) {
  const bytes = readFileSync(path);
  const at = bytes.indexOf(marker);
  assert.ok(at >= 0, `${marker} is in ${path}`);
  bytes[at + (marker.length >> 1)] ^= 0x55;
  writeFileSync(path, bytes);
}

// A vault `output` holding data.bin whose parity alone is damaged: one byte
// of a parity record flipped, every data chunk whole.
export function parity_damaged_vault(output) {
  const src = mkdtempSync(join(tmpdir(), "morvane-e2e-parity-"));
  writeFileSync(join(src, "data.bin"), randomBytes(100000));
  console_program(["compress", "-o", output, "-c", "store", "--ecc", "medium", "data.bin"], { cwd: src });
  rmSync(src, { recursive: true });
  const bytes = readFileSync(output);
  const parity = bytes.indexOf("ECCP");
  assert.ok(parity >= 0, `${output} holds a parity record`);
  bytes[parity + 64] ^= 0x55;
  writeFileSync(output, bytes);
}

// Every text the element with test id `id` shows from now on, in order
// (a repeat of the last one is not kept): a screen's short-lived states, such
// as a stage of progress or a success shown for a second before the screen
// closes, which a loaded machine can miss between two polls.
export async function watchTexts(page, id) {
  await page.evaluate((id) => {
    window.__texts ??= {};
    const seen = (window.__texts[id] = []);
    new MutationObserver(() => {
      const text = document.querySelector(`[data-testid="${id}"]`)?.textContent;
      if (text && text !== seen.at(-1)) seen.push(text);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  }, id);
}

export const shownTexts = (page, id) => page.evaluate((id) => window.__texts[id], id);

// The message banner's texts, for messageAfterCall.
export const watchMessages = (page) => watchTexts(page, "message-banner");

// Waits for the banner to show `text` or a failure, and fails with every
// message shown unless `text` was among them.
export async function messageAfterCall(page, text) {
  await page.waitForFunction(
    (text) => window.__texts["message-banner"].some((m) => m.includes(text) || /failed|cancelled|error/i.test(m)),
    text,
  );
  const messages = await shownTexts(page, "message-banner");
  assert.ok(
    messages.some((m) => m.includes(text)),
    `"${text}" among the messages shown: ${JSON.stringify(messages)}`,
  );
}

// A benchmark answer as the back end gives it, for screens that script one:
// one median figure per measure with the spread of its timed rounds.
export function benchmarkResult(data_size_mb) {
  const spread = (median) => ({ median, min: median * 0.9, max: median * 1.1 });
  const [compress, decompress, hash] = [spread(300), spread(900), spread(1200)];
  return {
    cpu_brand: "Test CPU",
    cpu_cores: 4,
    data_size_mb,
    compress_speed_mbs: compress.median,
    compress_ratio: 3,
    decompress_speed_mbs: decompress.median,
    hash_speed_mbs: hash.median,
    rating_score: 5000,
    rounds: 5,
    warmup_rounds: 1,
    compress_speed_min_mbs: compress.min,
    compress_speed_max_mbs: compress.max,
    decompress_speed_min_mbs: decompress.min,
    decompress_speed_max_mbs: decompress.max,
    hash_speed_min_mbs: hash.min,
    hash_speed_max_mbs: hash.max,
  };
}
