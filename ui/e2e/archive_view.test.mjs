// End-to-end: the archive view of the main window and its operations.
//
// list_archive and the maintenance commands are not built yet: the tests
// marked "scripted" answer them from the test server's scripts. When a
// command lands, drop its script() line and make the archive at run time
// with the standard tools.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { calls, control, script, useServer, windowAt } from "./screens.mjs";

useServer();

let dir;

const row = (page, name) => page.getByTestId("file-row").filter({ hasText: name }).first();

describe("archive view", () => {
  it("lists an archive of 100,000 entries and scrolls it (scripted)", { timeout: 120000 }, async () => {
    dir = mkdtempSync(join(tmpdir(), "morvane-e2e-view-"));
    writeFileSync(join(dir, "big.zip"), "PK");
    const entries = Array.from({ length: 100000 }, (_, i) => ({
      path: `f${String(i).padStart(6, "0")}.txt`,
      size: i,
      chunks: 0,
    }));
    await script("list_archive", { value: entries });
    const page = await windowAt(dir);
    const started = Date.now();
    await row(page, "big.zip").dblclick();
    await page.waitForSelector('[data-testid="file-row"] >> text=f000000.txt');
    const firstRows = Date.now() - started;
    assert.match(await page.getByTestId("archive-banner-line").textContent(), /^100000 items · /);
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
    await script("list_archive");
  });

  it("an encrypted vault goes to the extract page, which asks for the password (scripted)", async () => {
    writeFileSync(join(dir, "secret.mrvn"), "MRVN");
    await script("list_archive", { error: "Archive is encrypted - password required" });
    const page = await windowAt(dir);
    await row(page, "secret.mrvn").dblclick();
    await page.waitForSelector('[data-testid="extract-page"]');
    await page.waitForSelector("text=Archive is encrypted — please enter the decryption password below.");
    assert.equal(await page.getByTestId("extract-archive").textContent(), "secret.mrvn");
    await page.close();
    await script("list_archive");
  });

  it("verifies, and offers repair only for a damaged vault (scripted)", async () => {
    writeFileSync(join(dir, "docs.zip"), "PK");
    await script("list_archive", {
      value: [
        { path: "docs/a.txt", size: 5, chunks: 0 },
        { path: "docs/img/b.png", size: 7, chunks: 0 },
      ],
    });
    await script("verify_archive", {
      value: { valid: false, entries: 2, total_size: 12, error: "CRC/read error on file #1: bad" },
    });
    const page = await windowAt(dir);
    await row(page, "docs.zip").dblclick();
    await page.waitForSelector('[data-testid="archive-banner"]');
    // one folder at the top with the summed size, its content inside
    assert.equal(await page.getByTestId("file-row").count(), 1);
    await row(page, "docs").dblclick();
    await page.waitForSelector('[data-testid="file-row"] >> text=a.txt');
    await page.getByTestId("archive-verify").click();
    await page.waitForSelector('[data-testid="verify-window"]');
    assert.match(await page.getByTestId("verify-body").textContent(), /CRC\/read error on file #1: bad/);
    assert.equal(await page.getByText("Attempt Parity Repair").count(), 0);
    await page.getByTestId("verify-ok").click();
    assert.deepEqual((await calls("verify_archive")).at(-1), { archivePath: join(dir, "docs.zip"), password: null });
    await page.close();
    await script("list_archive");
    await script("verify_archive");
  });

  it("the three ZIP edits send what the menu chose (scripted)", async () => {
    await script("list_archive", {
      value: [
        { path: "docs/a.txt", size: 5, chunks: 0 },
        { path: "b.txt", size: 7, chunks: 0 },
      ],
    });
    await script("add_files_to_archive", { value: 1 });
    await script("delete_archive_entries", { value: 1 });
    await script("get_archive_comment", { value: "old" });
    await script("set_zip_comment", { value: null });
    const page = await windowAt(dir);
    await row(page, "docs.zip").dblclick();
    await page.waitForSelector('[data-testid="archive-banner"]');
    const zip = join(dir, "docs.zip");

    await control("/__test/dialog", { answer: join(dir, "secret.mrvn") });
    await row(page, "b.txt").click({ button: "right" });
    await page.getByText("Add File to ZIP...", { exact: true }).click();
    await page.waitForSelector("text=Added 1 file(s) to archive");
    assert.deepEqual((await calls("add_files_to_archive")).at(-1), {
      archivePath: zip,
      files: [join(dir, "secret.mrvn")],
    });

    await row(page, "docs").click({ button: "right" });
    await page.getByText("Delete from Archive", { exact: true }).click();
    await page.waitForSelector("text=Removed 1 entry(s) from archive");
    assert.deepEqual((await calls("delete_archive_entries")).at(-1), { archivePath: zip, entriesToDelete: ["docs"] });

    page.once("dialog", (d) => {
      assert.equal(d.message(), "ZIP Archive Comment:");
      assert.equal(d.defaultValue(), "old");
      void d.accept("new comment");
    });
    await row(page, "b.txt").click({ button: "right" });
    await page.getByText("Archive Comment...", { exact: true }).click();
    await page.waitForSelector("text=Archive comment updated");
    assert.deepEqual((await calls("set_zip_comment")).at(-1), { archivePath: zip, comment: "new comment" });
    await page.close();
    for (const c of [
      "list_archive",
      "add_files_to_archive",
      "delete_archive_entries",
      "get_archive_comment",
      "set_zip_comment",
    ])
      await script(c);
  });

  it("convert, split, join and repair report their outcome (scripted)", async () => {
    await script("convert_archive", { value: null });
    await script("split_archive", { value: [join(dir, "docs.zip")] });
    await script("join_archive", { error: "Invalid archive format: First volume must end in .001, got: x" });
    const page = await windowAt(dir);
    await row(page, "docs.zip").click();
    await page.getByTestId("menu-tools").click();
    await page.getByTestId("menu-tools-list").getByText("Split Archive...", { exact: true }).click();
    await page.waitForSelector("text=✓ Split complete: created 1 volume(s)");
    assert.deepEqual((await calls("split_archive")).at(-1), {
      path: join(dir, "docs.zip"),
      options: { max_bytes: 104857600 },
    });
    await row(page, "docs.zip").click();
    await page.getByTestId("menu-tools").click();
    await page.getByTestId("menu-tools-list").getByText("Repair Archive...", { exact: true }).click();
    await page.waitForSelector("text=Reed-Solomon self-healing parity repair is only supported on .mrvn archives.");
    assert.equal((await calls("repair_archive")).length, 0);
    await page.close();
    for (const c of ["convert_archive", "split_archive", "join_archive"]) await script(c);
    rmSync(dir, { recursive: true, force: true });
  });
});
