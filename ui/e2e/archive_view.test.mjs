// End-to-end: the archive view of the main window and its operations.
//
// Every command is the real one, over archives made at run time by zip, 7zz,
// tar, python's zipfile and the console program; results are checked with
// unzip and the bytes on disk.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  call,
  calls,
  console_program,
  control,
  damage,
  parity_damaged_vault,
  screenshot,
  secret_vault,
  useServer,
  windowAt,
} from "./screens.mjs";

useServer();

let dir;

const row = (page, name) => page.getByTestId("file-row").filter({ hasText: name }).first();
const run = (cmd, args, cwd = dir) => execFileSync(cmd, args, { cwd, encoding: "utf8" });
const sha = (path) => createHash("sha256").update(readFileSync(path)).digest("hex");

async function menu(page, name, label) {
  await row(page, name).click({ button: "right" });
  await page.getByText(label, { exact: true }).click();
}

async function tool(page, label) {
  await page.getByTestId("menu-tools").click();
  await page.getByTestId("menu-tools-list").getByText(label, { exact: true }).click();
}

// docs/a.txt and docs/img/b.png, stored as they are so damage can find them,
// without entries for the folders.
function docs_zip(name, comment) {
  const src = join(dir, `src-${name}`);
  mkdirSync(join(src, "docs", "img"), { recursive: true });
  writeFileSync(join(src, "docs", "a.txt"), "marker-a " + "alpha ".repeat(50));
  writeFileSync(join(src, "docs", "img", "b.png"), "marker-b " + "beta ".repeat(50));
  run("zip", ["-q", "-0", "-D", "-r", join(dir, name), "docs"], src);
  if (comment) execFileSync("zip", ["-q", "-z", join(dir, name)], { input: comment });
  rmSync(src, { recursive: true });
  return join(dir, name);
}

describe("archive view", () => {
  it("lists an archive of 100,000 entries and scrolls it", { timeout: 120000 }, async () => {
    dir = mkdtempSync(join(tmpdir(), "morvane-e2e-view-"));
    run("python3", [
      "-c",
      "import sys, zipfile\n" +
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n" +
        "  for i in range(100000): z.writestr('f%06d.txt' % i, b'')",
      join(dir, "big.zip"),
    ]);
    const page = await windowAt(dir);
    const started = Date.now();
    // The listing of so many entries is long work: its answer has the test's
    // own guard, the rows drawn from it the usual one.
    const listed = page.waitForResponse((r) => r.url().endsWith("/__ipc/invoke/list_archive"), { timeout: 0 });
    await row(page, "big.zip").dblclick();
    await listed;
    await page.waitForSelector('[data-testid="file-row"] >> text=f000000.txt');
    const firstRows = Date.now() - started;
    assert.match(await page.getByTestId("archive-banner-line").textContent(), /^100000 files · /);
    const scroll = page.getByTestId("list-scroll");
    const t0 = Date.now();
    await scroll.evaluate((e) => (e.scrollTop = e.scrollHeight));
    await page.waitForSelector('[data-testid="file-row"] >> text=f099999.txt');
    const toEnd = Date.now() - t0;
    console.log(
      `# 100,000 entries: first rows ${firstRows} ms after the double click, scrolled to the end in ${toEnd} ms`,
    );
    assert.ok((await page.getByTestId("file-row").count()) < 500, "the list draws only what is seen");
    await page.close();
  });

  it("browses a 7z and a tar.zst into their folders", async () => {
    const src = join(dir, "tree-src");
    mkdirSync(join(src, "top", "inner"), { recursive: true });
    writeFileSync(join(src, "top", "one.txt"), "one");
    writeFileSync(join(src, "top", "inner", "two.txt"), "two");
    run("7zz", ["a", "-bd", join(dir, "tree.7z"), "top"], src);
    run("tar", ["--zstd", "-cf", join(dir, "tree.tar.zst"), "top"], src);
    rmSync(src, { recursive: true });
    for (const name of ["tree.7z", "tree.tar.zst"]) {
      const page = await windowAt(dir);
      await row(page, name).dblclick();
      await page.waitForSelector('[data-testid="archive-banner"]');
      await row(page, "top").dblclick();
      await row(page, "inner").dblclick();
      await page.waitForSelector('[data-testid="file-row"] >> text=two.txt');
      assert.deepEqual((await calls("list_archive")).at(-1), { archivePath: join(dir, name), password: null });
      await page.close();
    }
  });

  it("the open-archive chooser offers the first volume of a split set, and the set it returns opens", async () => {
    const zip = docs_zip("parts.zip");
    const bytes = readFileSync(zip);
    const half = bytes.length >> 1;
    writeFileSync(`${zip}.001`, bytes.subarray(0, half));
    writeFileSync(`${zip}.002`, bytes.subarray(half));
    rmSync(zip);
    const page = await windowAt(dir);
    await control("/__test/dialog", { answer: `${zip}.001` });
    await page.keyboard.press("Control+o");
    await page.waitForSelector('[data-testid="archive-banner"]');
    await row(page, "docs").dblclick();
    await page.waitForSelector('[data-testid="file-row"] >> text=a.txt');
    const chooser = (await control("/__test/record")).dialogs.at(-1);
    assert.equal(chooser.directory, false);
    for (const first of ["001", "z01"]) assert.ok(chooser.filters[0].extensions.includes(first), first);
    await page.close();
  });

  it("an encrypted vault goes to the extract page, which asks for the password", async () => {
    secret_vault(join(dir, "secret.mrvn"), "pw");
    const page = await windowAt(dir);
    await row(page, "secret.mrvn").dblclick();
    await page.waitForSelector('[data-testid="extract-page"]');
    await page.waitForSelector("text=Archive is encrypted — please enter the decryption password below.");
    assert.equal(await page.getByTestId("extract-archive").textContent(), "secret.mrvn");
    await page.close();
  });

  it("verifies an intact and a damaged ZIP over the real command", async () => {
    docs_zip("good.zip");
    damage(docs_zip("bad.zip"), "marker-b");
    const page = await windowAt(dir);
    await row(page, "good.zip").click();
    // health is unknown until a verification runs, whatever the metadata says
    await page.waitForFunction(() =>
      document.querySelector('[data-testid="archive-metrics"]')?.textContent?.includes("Files: 2"),
    );
    assert.match(await page.getByTestId("archive-health").textContent(), /Archive Status Unverified/);

    for (const [name, title, body] of [
      ["good.zip", "Archive Integrity Verified", /All 2 files were checked against archive structural headers/],
      ["bad.zip", "Integrity Verification Failed", /Data Corruption Detected/],
    ]) {
      await menu(page, name, "Verify Integrity");
      await page.waitForSelector('[data-testid="verify-window"]');
      await page.waitForSelector(`text=${title}`);
      assert.match(await page.getByTestId("verify-window").textContent(), body);
      assert.equal(await page.getByText("Attempt Parity Repair").count(), 0, "repair is for vaults only");
      await page.getByTestId("verify-ok").click();
      // The panel takes the verdict, in a ZIP's own terms: no parity.
      await page.waitForFunction(
        (healthy) =>
          document
            .querySelector('[data-testid="archive-health"]')
            ?.textContent?.includes(healthy ? "Archive is Healthy" : "Integrity Error Detected"),
        name === "good.zip",
      );
      assert.doesNotMatch(await page.getByTestId("archive-details").textContent(), /arity/);
    }
    assert.deepEqual((await calls("verify_archive")).at(-1), { archivePath: join(dir, "bad.zip"), password: null });
    await page.close();
  });

  it("the banner, the status bar and the extract page count the same selection alike; a verify clears Unverified", async () => {
    // Five entries, one of them a folder's own: four files.
    run("python3", [
      "-c",
      "import sys, zipfile\n" +
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n" +
        "  z.writestr('top.txt', b'top')\n" +
        "  z.writestr('docs/', b'')\n" +
        "  z.writestr('docs/a.txt', b'alpha')\n" +
        "  z.writestr('docs/b.txt', b'bravo')\n" +
        "  z.writestr('img/c.png', b'charlie')",
      join(dir, "counted.zip"),
    ]);
    const page = await windowAt(dir);
    const text = (id) => page.getByTestId(id).textContent();
    await row(page, "counted.zip").dblclick();
    await page.waitForSelector('[data-testid="archive-banner"]');
    await page.waitForSelector('[data-testid="file-row"] >> text=top.txt');
    assert.match(await text("archive-banner-line"), /^4 files · 20 B · /);
    await page.waitForFunction(() =>
      document.querySelector('[data-testid="archive-metrics"]')?.textContent?.includes("Files: 4"),
    );
    // The place shown holds three items: docs, img and top.txt.
    assert.equal(await text("status-count"), "3 items");
    await row(page, "top.txt").click();
    await page.keyboard.press("Control+a");
    assert.equal(await text("status-selection"), "3 items selected (20 B)");
    assert.equal(await text("archive-extract-selected"), "Extract Selected (3)");
    await page.getByTestId("archive-extract-selected").click();
    await page.waitForSelector('[data-testid="extract-page"]');
    await page.waitForSelector('[data-testid="extract-entries"] >> text=img/c.png');
    assert.equal(await text("extract-footer-note"), "Extracting 3 items selected");
    assert.equal(await text("extract-contents-count"), "Archive Contents (4 files)");
    // Back in the folder the archive lies in.
    await page.getByTestId("extract-cancel").click();
    await page.waitForSelector('[data-testid="main-window"]');
    await row(page, "counted.zip").click();
    await page.waitForFunction(() =>
      document.querySelector('[data-testid="archive-metrics"]')?.textContent?.includes("Ratio: "),
    );
    assert.match(await text("archive-health"), /Archive Status Unverified/);
    await menu(page, "counted.zip", "Verify Integrity");
    await page.waitForSelector("text=Archive Integrity Verified");
    assert.doesNotMatch(await text("verify-window"), /arity|Cryptographic/);
    await page.getByTestId("verify-ok").click();
    await page.waitForFunction(() =>
      document.querySelector('[data-testid="archive-health"]')?.textContent?.includes("Archive is Healthy"),
    );
    assert.match(await text("archive-health"), /Every checksum verified/);
    assert.doesNotMatch(await text("archive-details"), /arity/);
    await page.close();
  });

  it("an intact encrypted vault is locked, not damaged: verify asks for the password and checks with it", async () => {
    secret_vault(join(dir, "locked.mrvn"), "pw");
    const page = await windowAt(dir);
    await menu(page, "locked.mrvn", "Verify Integrity");
    await page.waitForSelector('[data-testid="verify-locked"]');
    await page.waitForSelector("text=Password Required");
    assert.equal(await page.getByText("Data Corruption Detected").count(), 0);
    assert.equal(await page.getByText("Attempt Parity Repair").count(), 0, "a locked vault is not offered a repair");
    await page.getByTestId("verify-password").fill("wrong");
    await page.keyboard.press("Enter");
    await page.waitForSelector('[data-testid="verify-locked"] >> text=Incorrect password');
    await page.getByTestId("verify-password").fill("pw");
    await page.getByTestId("verify-unlock").click();
    await page.waitForSelector("text=Archive Integrity Verified");
    assert.deepEqual((await calls("verify_archive")).at(-1), { archivePath: join(dir, "locked.mrvn"), password: "pw" });
    await page.close();
  });

  it("a preview of a program the name does not show waits for the user, and Cancel keeps it closed", async () => {
    const src = join(dir, "src-tools");
    mkdirSync(src);
    writeFileSync(join(src, "tool"), readFileSync("/bin/true"));
    run("zip", ["-q", join(dir, "tools.zip"), "tool"], src);
    rmSync(src, { recursive: true });
    const page = await windowAt(dir);
    await row(page, "tools.zip").dblclick();
    await page.waitForSelector('[data-testid="archive-banner"]');
    await row(page, "tool").dblclick();
    await page.waitForSelector('[data-testid="preview-confirm"]');
    await page.keyboard.press("Enter"); // the focus starts on Cancel
    await page.waitForSelector("text=tool was not opened.");
    assert.equal(await page.getByTestId("preview-confirm").count(), 0);
    assert.deepEqual(await calls("preview_archive_entry"), [
      { archivePath: join(dir, "tools.zip"), entryPath: "tool", password: null },
    ]);
    await page.close();
  });

  it("the three ZIP edits rewrite an archive unzip still reads", async () => {
    const zip = docs_zip("docs.zip", "old");
    writeFileSync(join(dir, "extra.txt"), "added later");
    const page = await windowAt(dir);
    await row(page, "docs.zip").dblclick();
    await page.waitForSelector('[data-testid="archive-banner"]');

    await control("/__test/dialog", { answer: join(dir, "extra.txt") });
    await menu(page, "docs", "Add File to ZIP...");
    await page.waitForSelector("text=Added 1 file(s) to archive");

    await row(page, "docs").dblclick();
    await row(page, "a.txt").click();
    // Removing rewrites the archive: refused, nothing is sent; accepted, it goes.
    const before = (await calls("delete_archive_entries")).length;
    await menu(page, "a.txt", "Delete from Archive");
    await page.getByTestId("confirm-cancel").click();
    await page.getByTestId("confirm-dialog").waitFor({ state: "detached" });
    assert.equal((await calls("delete_archive_entries")).length, before);
    await row(page, "a.txt").click();
    await page.keyboard.press("Delete");
    assert.equal(await page.getByTestId("confirm-dialog").locator(".modal-win-subtitle").textContent(), "docs/a.txt");
    assert.match(await page.getByTestId("confirm-text").textContent(), /docs\.zip/);
    await page.getByTestId("confirm-yes").click();
    await page.waitForSelector("text=Removed 1 entry(s) from archive");
    assert.deepEqual((await calls("delete_archive_entries")).at(-1), {
      archivePath: zip,
      entriesToDelete: ["docs/a.txt"],
    });

    page.once("dialog", (d) => {
      assert.equal(d.defaultValue(), "old", "the prompt starts from the archive's own comment");
      void d.accept("new comment");
    });
    await menu(page, "docs", "Archive Comment...");
    await page.waitForSelector("text=Archive comment updated");
    await page.close();

    run("unzip", ["-tq", zip]);
    assert.deepEqual(run("unzip", ["-Z1", zip]).trim().split("\n").sort(), ["docs/img/b.png", "extra.txt"]);
    assert.equal(run("unzip", ["-p", zip, "extra.txt"]), "added later");
    assert.equal(run("unzip", ["-z", zip]).trim().split("\n").at(-1), "new comment");
  });

  it("converts a ZIP to a vault, splits an archive and joins it back byte for byte", { timeout: 120000 }, async () => {
    docs_zip("conv.zip");
    const big = join(dir, "blob.tar");
    const payload = join(dir, "payload");
    mkdirSync(payload);
    // just over one 100 MB volume, not compressible
    writeFileSync(join(payload, "noise.bin"), randomBytes(101 << 20));
    run("tar", ["-cf", big, "payload"]);
    rmSync(payload, { recursive: true });
    const before = sha(big);

    const page = await windowAt(dir);
    await menu(page, "conv.zip", "Convert Format...");
    await page.waitForSelector("text=Converted successfully");
    const vault = await call(page, "verify_archive", { archivePath: join(dir, "conv.mrvn") });
    assert.equal(vault.ok, true);
    assert.equal(vault.value.valid, true);
    assert.equal(vault.value.entries, 2);

    await row(page, "blob.tar").click();
    await tool(page, "Split Archive...");
    await page.waitForSelector("text=✓ Split complete: created 2 volume(s)");
    assert.deepEqual((await calls("split_archive")).at(-1), {
      path: big,
      options: { max_bytes: 100 * 1048576 },
      overwrite: false,
    });
    assert.equal(readFileSync(`${big}.001`).length, 100 * 1048576);
    assert.equal(sha(big), before, "splitting keeps the archive as it was");
    rmSync(big);

    await row(page, "blob.tar.001").click();
    await tool(page, "Join Volumes...");
    await page.waitForSelector("text=✓ Joined complete archive: blob.tar");
    assert.equal(sha(big), before);
    run("tar", ["-tf", big]);
    await page.close();
  });

  it("a vault whose damage parity mends verifies with a warning and repairs", async () => {
    const src = join(dir, "box-src");
    mkdirSync(src);
    for (const n of [1, 2, 3])
      writeFileSync(join(src, `f${n}.txt`), `marker-${n} ` + randomBytes(4000).toString("hex"));
    const box = join(dir, "box.mrvn");
    console_program(["compress", "-o", box, "-c", "store", "--ecc", "high", "f1.txt", "f2.txt", "f3.txt"], {
      cwd: src,
    });
    damage(box, "marker-2");

    const page = await windowAt(dir);
    await menu(page, "box.mrvn", "Verify Integrity");
    await page.waitForSelector('[data-testid="verify-mended"]');
    assert.match(await page.getByTestId("verify-mended").textContent(), /rebuilt from Reed-Solomon parity/);
    await page.getByText("Attempt Parity Repair").click();
    await page.waitForSelector(
      "text=✓ All 3 file(s) successfully verified and repaired using Reed-Solomon parity. Saved as box_repaired.mrvn",
    );
    const healed = await call(page, "verify_archive", { archivePath: join(dir, "box_repaired.mrvn") });
    assert.deepEqual(
      { valid: healed.value.valid, entries: healed.value.entries, repaired: healed.value.repaired_chunks },
      { valid: true, entries: 3, repaired: 0 },
    );
    await page.close();
  });

  it("a vault whose parity alone is damaged is valid, with the back end's warning in the window", async () => {
    const vault = join(dir, "parity.mrvn");
    parity_damaged_vault(vault);
    const page = await windowAt(dir);
    await menu(page, "parity.mrvn", "Verify Integrity");
    const warning = page.getByTestId("verify-window").getByTestId("verify-warning");
    await warning.waitFor();
    assert.match(await warning.textContent(), /parity damaged, data intact; run repair/);
    assert.equal(await warning.getAttribute("data-kind"), "warning");
    assert.equal(
      await page.getByTestId("verify-window").getByRole("heading").textContent(),
      "Verified, with a Warning",
    );
    // The whole of the data is sound: the window does not call it damaged,
    // nor the parity intact.
    const text = await page.getByTestId("verify-window").textContent();
    assert.doesNotMatch(text, /Corruption|parity records are intact/);
    assert.ok(await page.getByText("Attempt Parity Repair").isVisible(), "the warning's advice can be followed");
    const colours = (e) => {
      const s = getComputedStyle(e);
      return [s.color, s.backgroundColor, s.borderColor];
    };
    const drawn = await warning.evaluate(colours);
    await page.getByTestId("verify-ok").click();
    await page.getByTestId("verify-window").waitFor({ state: "detached" });
    // The details panel keeps the verdict: valid, with the same warning in
    // the same colours, not "Healthy".
    const panel = page.getByTestId("archive-health-warning");
    await panel.waitFor();
    assert.equal(await page.getByTestId("archive-health").getAttribute("data-health"), "warning");
    assert.match(await panel.textContent(), /^.*Valid, with a Warning parity damaged, data intact; run repair$/);
    assert.equal(await panel.getAttribute("data-kind"), "warning");
    assert.deepEqual(await panel.evaluate(colours), drawn);
    assert.doesNotMatch(await page.getByTestId("archive-details").textContent(), /Healthy|Integrity Error/);
    await screenshot(page, "archive-details-warning");
    await page.close();
  });

  it("repair refuses anything but a vault before calling", async () => {
    const page = await windowAt(dir);
    await row(page, "docs.zip").click();
    await tool(page, "Repair Archive...");
    await page.waitForSelector("text=Reed-Solomon self-healing parity repair is only supported on .mrvn archives.");
    assert.equal((await calls("repair_archive")).length, 1, "only the vault's repair ran");
    await page.close();
    rmSync(dir, { recursive: true, force: true });
  });
});
