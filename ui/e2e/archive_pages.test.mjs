// End-to-end: the compress dialog and the extract page on their routes.
//
// compress_files, list_archive and extract_archive are not built yet: the
// tests marked "scripted" answer them from the test server's scripts and
// check what the page sends. When a command lands, drop its script() line
// and give the test a real fixture.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { calls, control, openRoute, screenshot, script, settle, useServer } from "./screens.mjs";

useServer();

const text = (page, id) => page.getByTestId(id).textContent();

describe("compress dialog", () => {
  it("proposes a name, maps every choice to the options and shows the real progress events (scripted)", async () => {
    await script("compress_files", {
      value: "/tmp/w/data.zip",
      progress: [{ event: "compress_progress", percent: 40, stage: "Packing a.txt (1/2)..." }],
      delay_ms: 1500,
    });
    const page = await openRoute("/compress", { selectedFiles: ["/tmp/w/data", "/tmp/w/b.txt"], currentDir: "/tmp/w" });
    await page.waitForSelector('[data-testid="compress-dialog"]');
    assert.equal(await page.getByTestId("compress-output").inputValue(), "/tmp/w/data.mrvn");
    assert.equal(await text(page, "compress-count"), "2 items selected");
    assert.equal(await page.getByTestId("compress-output").evaluate((e) => e === document.activeElement), true);

    await page.getByTestId("format-.zip").click();
    assert.equal(await page.getByTestId("compress-output").inputValue(), "/tmp/w/data.zip");
    assert.equal(await page.getByTestId("compress-ecc").isDisabled(), true);
    await page.getByTestId("tile-fast").click();
    await page.getByTestId("compress-split").selectOption("email");
    await page.getByTestId("compress-gitignore").check();
    await page.getByTestId("compress-protect").check();
    await page.getByTestId("compress-password").fill("correct horse battery staple");
    // the strength meter comes from the real estimator
    await page.waitForSelector('[data-testid="strength-meter"][data-score="4"]');
    assert.match(await text(page, "compress-footer-note"), /Ready to compress 2 files into \.zip/);
    await screenshot(page, "compress-dialog");

    await settle();
    await page.getByTestId("compress-submit").click();
    await page.waitForFunction(
      () => document.querySelector('[data-testid="compress-stage"]')?.textContent === "Packing a.txt (1/2)...",
    );
    assert.equal(await text(page, "compress-percent"), "40%");
    assert.equal(await page.getByTestId("compress-submit").isDisabled(), true);
    await page.waitForSelector("text=Archive created successfully!");
    // after success the route goes back a page
    await page.waitForSelector('[data-testid="compress-dialog"]', { state: "detached" });

    const [sent] = await calls("compress_files");
    assert.deepEqual(sent, {
      inputs: ["/tmp/w/data", "/tmp/w/b.txt"],
      output: "/tmp/w/data.zip",
      options: {
        codec: "lz4",
        level: "fast",
        dedup: true,
        password: "correct horse battery staple",
        ecc_level: null,
        split_size: 20971520,
        respect_gitignore: true,
      },
    });
    await page.close();
    await script("compress_files");
  });

  it("sends parity and a password only for the formats that take them (scripted)", async () => {
    await script("compress_files", { value: "/tmp/w/x" });
    for (const [format, ecc, password] of [
      [".mrvn", "high", "pw"],
      [".zip", null, "pw"],
      [".7z", null, null],
      [".tar.br", null, null],
      [".tar.zst", null, null],
    ]) {
      const page = await openRoute("/compress", { selectedFiles: ["/tmp/w/data"], currentDir: "/tmp/w" });
      await page.waitForSelector('[data-testid="compress-dialog"]');
      await page.getByTestId("compress-protect").check();
      await page.getByTestId("compress-password").fill("pw");
      await page.getByTestId("ecc-high").click();
      await page.getByTestId(`format-${format}`).click();
      assert.equal(await page.getByTestId("compress-output").inputValue(), `/tmp/w/data${format}`);
      await page.getByTestId("compress-submit").click();
      await page.waitForSelector("text=Archive created successfully!");
      const sent = (await calls("compress_files")).at(-1);
      assert.equal(sent.output, `/tmp/w/data${format}`, format);
      assert.equal(sent.options.ecc_level, ecc, format);
      assert.equal(sent.options.password, password, format);
      await page.close();
    }
    await script("compress_files");
  });

  it("stops at the checks before any call", async () => {
    const before = (await calls("compress_files")).length;
    const page = await openRoute("/compress", { selectedFiles: [], currentDir: "/tmp/w" });
    await page.waitForSelector('[data-testid="compress-no-files"]');
    assert.equal(await page.getByTestId("compress-output").inputValue(), "/tmp/w/archive.mrvn");
    assert.equal(await text(page, "compress-footer-note"), "Select files to compress above");
    for (const [output, message] of [
      ["  ", "Specify an output file path"],
      ["/tmp/w/a.mrvn", "Please select or choose at least one file or folder to compress."],
    ]) {
      await page.getByTestId("compress-output").fill(output);
      await page.getByTestId("compress-submit").click();
      assert.equal(await text(page, "message-banner"), `⚠️${message}`);
    }
    assert.equal((await calls("compress_files")).length, before);
    await page.close();
  });

  it("shows the back end's refusal behind its lead and keeps every setting (scripted)", async () => {
    await script("compress_files", {
      error: "Password protection is not supported for '7z' format. Use .mrvn or .zip.",
    });
    const page = await openRoute("/compress", { selectedFiles: ["/tmp/w/data"], currentDir: "/tmp/w" });
    await page.waitForSelector('[data-testid="compress-dialog"]');
    await page.getByTestId("compress-protect").check();
    await page.getByTestId("compress-password").fill("pw");
    // typed by hand: the switch shows off, the password still goes
    await page.getByTestId("compress-output").fill("/tmp/w/data.7z");
    await page.getByTestId("compress-output").press("Enter");
    await page.waitForSelector('[data-kind="error"]');
    assert.equal(
      await text(page, "message-banner"),
      "⚠️Compression failed: Password protection is not supported for '7z' format. Use .mrvn or .zip.",
    );
    assert.equal(await page.getByTestId("compress-output").inputValue(), "/tmp/w/data.7z");
    assert.equal(await page.getByTestId("compress-submit").isDisabled(), false);
    const sent = (await calls("compress_files")).at(-1);
    assert.equal(sent.options.password, "pw");
    await page.close();
    await script("compress_files");
  });

  it("cancels through the real cancel command and stays open until the call answers (scripted)", async () => {
    await script("compress_files", { error: "Compression cancelled by user", until_cancel: true });
    const page = await openRoute("/compress", { selectedFiles: ["/tmp/w/data"], currentDir: "/tmp/w" });
    await page.waitForSelector('[data-testid="compress-dialog"]');
    await page.getByTestId("compress-submit").click();
    await page.waitForSelector('[data-testid="compress-progress"]');
    await page.keyboard.press("Escape");
    await page.waitForSelector("text=Compression cancelled by user.");
    assert.deepEqual(await control("/__test/state"), { cancel: true });
    assert.equal(await page.getByTestId("compress-dialog").count(), 1);
    assert.equal(await page.getByTestId("compress-submit").isDisabled(), false);
    await page.close();
    await script("compress_files");
  });
});

const LISTING = [
  { path: "docs/a.txt", size: 1000, chunks: 0 },
  { path: "bin/setup.exe", size: 2048, chunks: 0 },
  { path: "run.sh", size: 10, chunks: 0 },
];

describe("extract page", () => {
  it("lists, warns of executables and extracts a selection with progress (scripted)", async () => {
    await script("list_archive", { value: LISTING });
    await script("extract_archive", {
      value: { total: 1, succeeded: 1, failed: 0, damaged_files: [] },
      progress: [{ event: "extract_progress", percent: 55, stage: "Extracting docs/a.txt..." }],
      delay_ms: 1500,
    });
    const page = await openRoute("/extract", { archivePath: "/tmp/w/photos.zip", selectedItems: ["docs/a.txt"] });
    await page.waitForSelector('[data-testid="extract-entries"] >> text=bin/setup.exe');
    assert.equal(await text(page, "extract-archive"), "photos.zip");
    assert.equal(await page.getByTestId("extract-output").inputValue(), "/tmp/w/photos_extracted");
    assert.match(
      await text(page, "extract-security-alert"),
      /Security Alert: 1 executable or script payload\(s\) detected/,
    );
    assert.match(await text(page, "extract-security-alert"), /setup\.exe\. Exercise caution/);
    assert.equal(await page.locator(".risky-row").count(), 1);
    assert.equal(await text(page, "extract-footer-note"), "Extracting 1 selected item(s)");
    await screenshot(page, "extract-page");
    await page.getByTestId("extract-same-dir").click();
    assert.equal(await page.getByTestId("extract-output").inputValue(), "/tmp/w");

    await settle();
    // Enter outside a field starts it
    await page.locator(".extract-contents-head").click();
    await page.keyboard.press("Enter");
    await page.waitForFunction(
      () => document.querySelector('[data-testid="extract-stage"]')?.textContent === "Extracting docs/a.txt...",
    );
    assert.equal(await text(page, "extract-percent"), "55%");
    await page.waitForSelector("text=Extraction complete! All files verified healthy.");
    await page.waitForSelector('[data-testid="extract-page"]', { state: "detached" });
    assert.deepEqual((await calls("extract_archive")).at(-1), {
      archivePath: "/tmp/w/photos.zip",
      outputDir: "/tmp/w",
      options: { password: null, smart_unpack: true, selected_files: ["docs/a.txt"] },
    });
    await page.close();
  });

  it("asks for the password, marks a wrong one and unlocks with the right one (scripted)", async () => {
    await script("list_archive", { error: "Archive is encrypted - password required" });
    const page = await openRoute("/extract", { archivePath: "/tmp/w/secret.mrvn" });
    await page.waitForSelector("text=Archive is encrypted — please enter the decryption password below.");
    await page.waitForFunction(() => document.activeElement?.getAttribute("data-testid") === "extract-password");
    await script("list_archive", { error: "Incorrect password. Please verify and try again." });
    await page.getByTestId("extract-password").fill("wrong");
    await page.getByTestId("extract-password").press("Enter");
    await page.waitForSelector('[data-kind="error"] >> text=Incorrect password. Please verify and try again.');
    assert.equal(await page.getByTestId("extract-password").getAttribute("class"), "password-wrong");
    await script("list_archive", { value: LISTING.slice(0, 1) });
    await page.getByTestId("extract-password").fill("right");
    await page.getByTestId("extract-unlock").click();
    await page.waitForSelector('[data-testid="extract-entries"] >> text=docs/a.txt');
    const listings = await calls("list_archive");
    assert.deepEqual(
      listings.slice(-3).map((a) => a.password),
      [null, "wrong", "right"],
    );
    await page.close();
    await script("list_archive");
  });

  it("cancel frees the page at once but keeps Extract off until the running call answers (scripted)", async () => {
    await script("list_archive", { value: LISTING });
    await script("extract_archive", { error: "Extraction cancelled by user", delay_ms: 2500 });
    const page = await openRoute("/extract", { archivePath: "/tmp/w/photos.zip" });
    await page.waitForSelector('[data-testid="extract-entries"] >> text=docs/a.txt');
    await page.getByTestId("extract-submit").click();
    await page.waitForSelector('[data-testid="extract-progress"]');
    await page.getByTestId("extract-cancel").click();
    await page.waitForSelector('[data-kind="info"] >> text=Extraction cancelled');
    assert.deepEqual(await control("/__test/state"), { cancel: true });
    assert.equal(await page.getByTestId("extract-progress").count(), 0);
    assert.equal(await page.getByTestId("extract-submit").isDisabled(), true);
    await page.waitForSelector("text=Extraction failed: Extraction cancelled by user");
    assert.equal(await page.getByTestId("extract-submit").isDisabled(), false);
    await page.close();
    await script("list_archive");
    await script("extract_archive");
  });

  it("an Explorer verb extracts at once without listing or smart unpack, then ends the program (scripted)", async () => {
    await script("extract_archive", { value: { total: 2, succeeded: 2, failed: 0, damaged_files: [] } });
    const listed = (await calls("list_archive")).length;
    const page = await openRoute("/extract", {
      archivePath: "/tmp/w/photos.zip",
      outputDir: "/tmp/w",
      autoStart: true,
    });
    await page.waitForSelector("text=Extraction complete! All files verified healthy.");
    assert.equal(await page.getByTestId("extract-smart").isChecked(), true);
    assert.deepEqual((await calls("extract_archive")).at(-1).options, {
      password: null,
      smart_unpack: false,
      selected_files: null,
    });
    assert.equal((await calls("list_archive")).length, listed);
    // 1800 ms after success the program is asked to close
    let record;
    for (let i = 0; i < 40; i++) {
      record = await control("/__test/record");
      if (record.exit.length) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.deepEqual(record.exit, [0]);
    await page.close();
    await script("extract_archive");
  });

  it("with no state: no listing, the chip reads Archive, Enter explains", async () => {
    const before = (await calls("list_archive")).length;
    const page = await openRoute("/extract", {});
    await page.waitForSelector('[data-testid="extract-page"]');
    assert.equal(await text(page, "extract-archive"), "Archive");
    assert.equal(await page.getByTestId("extract-submit").isDisabled(), true);
    await page.locator(".extract-contents-head").click();
    await page.keyboard.press("Enter");
    await page.waitForSelector("text=Specify both archive path and output destination");
    assert.equal((await calls("list_archive")).length, before);
    await page.close();
  });
});
