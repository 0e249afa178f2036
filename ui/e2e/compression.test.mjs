// End-to-end: compress_files through the real dispatcher, with its progress
// events reaching the page.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Harness } from "./harness.mjs";

const h = new Harness();

before(() => h.start());
after(() => h.stop());

describe("compression", () => {
  it("compresses a folder and reports its progress up to completion", async () => {
    const work = mkdtempSync(join(tmpdir(), "morvane-e2e-compress-"));
    try {
      mkdirSync(join(work, "docs", "sub"), { recursive: true });
      writeFileSync(join(work, "docs", "a.txt"), "alpha\n".repeat(10000));
      writeFileSync(join(work, "docs", "sub", "b.txt"), "beta\n");
      const page = await h.openPage();
      await page.waitForSelector('[data-testid="main-window"]');
      const output = join(work, "docs.zip");
      const answer = await page.evaluate(
        async ({ input, output }) => {
          const href = document
            .querySelector('link[rel="modulepreload"][href*="/assets/bridge-"]')
            .getAttribute("href");
          const bridge = await import(href);
          window.__steps = [];
          window.__stopSteps = await bridge.listen_event("compress_progress", (e) => window.__steps.push(e.payload));
          // The event stream opens with the first subscription; wait until it is up.
          await new Promise((r) => {
            const up = () => (window.__eventsOpen ? r() : setTimeout(up, 10));
            up();
          });
          try {
            return {
              ok: true,
              value: await bridge.call_command("compress_files", {
                inputs: [input],
                output,
                options: { codec: "zstd", level: "balanced", dedup: true },
              }),
            };
          } catch (error) {
            return { ok: false, error };
          }
        },
        { input: join(work, "docs"), output },
      );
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
