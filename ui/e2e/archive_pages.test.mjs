// End-to-end: the compress dialog and the extract page on their routes, over
// the real commands. Inputs are made at run time; what the commands write is
// opened with the standard tools (unzip, 7zz, tar, brotli) and the console
// program.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  answered,
  calls,
  callsBeyond,
  console_program,
  control,
  openRoute,
  screenshot,
  script,
  secret_vault,
  eventsOpen,
  framesDrawn,
  recordWhen,
  useServer,
  shownTexts,
  watchMessages,
  watchTexts,
  messageAfterCall,
} from "./screens.mjs";

useServer();

const text = (page, id) => page.getByTestId(id).textContent();
const run = (cmd, args, options = {}) => execFileSync(cmd, args, { encoding: "utf8", ...options });

let dir;
before(() => {
  dir = mkdtempSync(join(tmpdir(), "morvane-e2e-pages-"));
});
after(() => rmSync(dir, { recursive: true, force: true }));

// A folder `name` in a fresh folder of its own: data/a.txt, data/sub/b.bin
// and a loose c.txt beside it. A run long enough to report its steps takes
// the full sizes; where only what is written is checked, `small` ones do.
function inputs(name, small = false) {
  const at = join(dir, name);
  mkdirSync(join(at, "data", "sub"), { recursive: true });
  writeFileSync(join(at, "data", "a.txt"), "alpha line\n".repeat(small ? 2000 : 200000));
  writeFileSync(join(at, "data", "sub", "b.bin"), randomBytes(small ? 3000 : 300000));
  writeFileSync(join(at, "c.txt"), "gamma\n");
  return at;
}

describe("compress dialog", () => {
  it("proposes a name, maps every choice to the options and writes what it shows", async () => {
    const at = inputs("main");
    const page = await openRoute("/compress", { selectedFiles: [join(at, "data"), join(at, "c.txt")], currentDir: at });
    await page.waitForSelector('[data-testid="compress-dialog"]');
    assert.equal(await page.getByTestId("compress-output").inputValue(), join(at, "data.mrvn"));
    assert.equal(await text(page, "compress-count"), "2 items selected");
    assert.equal(await page.getByTestId("compress-output").evaluate((e) => e === document.activeElement), true);

    await page.getByTestId("format-.zip").click();
    assert.equal(await page.getByTestId("compress-output").inputValue(), join(at, "data.zip"));
    assert.equal(await page.getByTestId("compress-ecc").isDisabled(), true);
    await page.getByTestId("compress-split").selectOption("email");
    await page.getByTestId("compress-gitignore").check();
    await page.getByTestId("compress-protect").check();
    await page.getByTestId("compress-password").fill("correct horse battery staple");
    // the strength meter comes from the real estimator
    await page.waitForSelector('[data-testid="strength-meter"][data-score="4"]');
    assert.match(await text(page, "compress-footer-note"), /Ready to compress 2 files into \.zip/);
    await screenshot(page, "compress-dialog");

    await eventsOpen(page);
    await watchTexts(page, "compress-stage");
    await watchMessages(page);
    await page.getByTestId("compress-submit").click();
    await messageAfterCall(page, "Archive created successfully!");
    // after success the route goes back a page
    await page.waitForSelector('[data-testid="compress-dialog"]', { state: "detached" });
    const stages = await shownTexts(page, "compress-stage");
    assert.ok(
      stages.some((s) => !/^(Preparing compression engine\.\.\.|Archive created successfully!)$/.test(s)),
      `the engine's own steps are shown: ${JSON.stringify(stages)}`,
    );

    const [sent] = await calls("compress_files");
    // Each run is named, so only its own progress is shown.
    assert.match(sent.operationId, /^op-/);
    delete sent.operationId;
    assert.deepEqual(sent, {
      inputs: [join(at, "data"), join(at, "c.txt")],
      output: join(at, "data.zip"),
      options: {
        codec: "zstd",
        level: "balanced",
        dedup: true,
        password: "correct horse battery staple",
        ecc_level: null,
        split_size: 20971520,
        respect_gitignore: true,
      },
      // Nothing was there under that name, so nothing was asked.
      overwrite: false,
    });
    const zip = join(at, "data.zip");
    // unzip cannot read AES entries; 7-Zip can
    run("7zz", ["t", "-pcorrect horse battery staple", zip]);
    assert.deepEqual(run("unzip", ["-Z1", zip]).trim().split("\n").sort(), [
      "c.txt",
      "data/",
      "data/a.txt",
      "data/sub/",
      "data/sub/b.bin",
    ]);
    await page.close();
  });

  it("sends parity and a password only for the formats that take them, and each opens in its own tool", async () => {
    const at = inputs("formats", true);
    const data = join(at, "data");
    const names = (listing) => listing.split("\n").filter((l) => l.includes("a.txt") || l.includes("b.bin")).length;
    for (const [format, ecc, password, open] of [
      [".mrvn", "high", "pw", (f) => console_program(["list", f], { password: "pw" })],
      [".zip", null, "pw", (f) => run("7zz", ["t", "-ppw", f]) + run("7zz", ["l", "-ppw", f])],
      [".7z", null, null, (f) => run("7zz", ["l", f])],
      [".tar.br", null, null, (f) => run("sh", ["-c", 'brotli -dc "$0" | tar -tf -', f])],
      [".tar.zst", null, null, (f) => run("tar", ["--zstd", "-tf", f])],
    ]) {
      const page = await openRoute("/compress", { selectedFiles: [data], currentDir: at });
      await page.waitForSelector('[data-testid="compress-dialog"]');
      await page.getByTestId("compress-protect").check();
      await page.getByTestId("compress-password").fill("pw");
      await page.getByTestId("ecc-high").click();
      await page.getByTestId(`format-${format}`).click();
      assert.equal(await page.getByTestId("compress-output").inputValue(), `${data}${format}`);
      await watchMessages(page);
      await page.getByTestId("compress-submit").click();
      await messageAfterCall(page, "Archive created successfully!");
      const sent = (await calls("compress_files")).at(-1);
      assert.equal(sent.output, `${data}${format}`, format);
      assert.equal(sent.options.ecc_level, ecc, format);
      assert.equal(sent.options.password, password, format);
      assert.equal(names(open(`${data}${format}`)), 2, `${format} holds both files`);
      await page.close();
    }
  });

  it("offers levels only for the vault and names the method each foreign format is written with", async () => {
    const at = inputs("methods", true);
    const data = join(at, "data");
    const head = (f, n) => readFileSync(f).subarray(0, n);
    for (const [format, method, check] of [
      [".mrvn", null, null],
      [
        ".zip",
        "Deflate, level 9",
        // method 8, with the flag bits that say level 9
        (f) =>
          assert.match(
            run("zipinfo", ["-v", f, "data/a.txt"]),
            /compression method:\s+deflated[\s\S]*sub-type \(deflation\):\s+maximum/,
          ),
      ],
      [".7z", "LZMA2, level 6", (f) => assert.match(run("7zz", ["l", "-slt", f]), /^Method = LZMA2:/m)],
      [".tar", "No compression", (f) => assert.equal(head(f, 262).subarray(257).toString(), "ustar")],
      // gzip's method byte (8: Deflate) and its extra flags (0: neither level 9 nor level 1)
      [
        ".tar.gz",
        "gzip (Deflate), level 6",
        (f) =>
          assert.deepEqual(
            [...head(f, 9)].filter((_, i) => i === 2 || i === 8),
            [8, 0],
          ),
      ],
      [".tar.bz2", "bzip2, level 6", (f) => assert.equal(head(f, 4).toString(), "BZh6")],
      [".tar.xz", "xz (LZMA2), preset 6", (f) => assert.match(run("xz", ["-lvv", f]), /--lzma2=dict=8MiB/)],
      [".tar.zst", "Zstandard, level 6", (f) => assert.equal(head(f, 4).toString("hex"), "28b52ffd")],
    ]) {
      const page = await openRoute("/compress", { selectedFiles: [data], currentDir: at });
      await page.waitForSelector('[data-testid="compress-dialog"]');
      await page.getByTestId("compress-output").fill(`${data}${format}`);
      const tiles = await page.locator('[data-testid^="tile-"]').count();
      if (method === null) {
        assert.equal(tiles, 3, format);
        assert.equal(await page.getByTestId("compress-method").count(), 0, format);
        await page.close();
        continue;
      }
      assert.equal(tiles, 0, `${format} offers no level`);
      const shown = await text(page, "compress-method");
      assert.ok(shown.startsWith(method), `${format} names ${method}: ${shown}`);
      await watchMessages(page);
      await page.getByTestId("compress-submit").click();
      await messageAfterCall(page, "Archive created successfully!");
      check(`${data}${format}`);
      await page.close();
    }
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

  it("shows the back end's refusal behind its lead and keeps every setting", async () => {
    const at = inputs("refused", true);
    const page = await openRoute("/compress", { selectedFiles: [join(at, "data")], currentDir: at });
    await page.waitForSelector('[data-testid="compress-dialog"]');
    await page.getByTestId("compress-protect").check();
    await page.getByTestId("compress-password").fill("pw");
    // typed by hand: the switch shows off, the password still goes
    await page.getByTestId("compress-output").fill(join(at, "data.7z"));
    await page.getByTestId("compress-output").press("Enter");
    await page.waitForSelector('[data-kind="error"]');
    assert.equal(
      await text(page, "message-banner"),
      "⚠️Compression failed: Password protection is not supported for '7z' format. Use .mrvn or .zip.",
    );
    assert.equal(await page.getByTestId("compress-output").inputValue(), join(at, "data.7z"));
    assert.equal(await page.getByTestId("compress-submit").isDisabled(), false);
    assert.equal((await calls("compress_files")).at(-1).options.password, "pw");
    assert.ok(!existsSync(join(at, "data.7z")), "nothing is written");
    await page.close();
  });

  it("cancels through the real cancel command, stays open until the call answers and leaves no file", async () => {
    const at = join(dir, "cancel");
    mkdirSync(join(at, "big"), { recursive: true });
    // Incompressible and large enough that LZMA2 is still at work when
    // Escape arrives.
    for (let i = 0; i < 6; i++) writeFileSync(join(at, "big", `n${i}.bin`), randomBytes(16 << 20));
    const page = await openRoute("/compress", { selectedFiles: [join(at, "big")], currentDir: at });
    await page.waitForSelector('[data-testid="compress-dialog"]');
    await page.getByTestId("format-.7z").click();
    await page.getByTestId("compress-submit").click();
    await page.waitForSelector('[data-testid="compress-progress"]');
    await page.keyboard.press("Escape");
    await page.waitForSelector("text=Compression cancelled by user.");
    assert.equal(await page.getByTestId("compress-dialog").count(), 1);
    assert.equal(await page.getByTestId("compress-submit").isDisabled(), false);
    assert.deepEqual(readdirSync(at), ["big"], "no part of the archive is left");
    await page.close();
  });
});

// docs/a.txt, bin/setup.exe and run.sh, zipped by zip.
function photos_zip() {
  const src = join(dir, "photos-src");
  mkdirSync(join(src, "docs"), { recursive: true });
  mkdirSync(join(src, "bin"));
  writeFileSync(join(src, "docs", "a.txt"), "a".repeat(1000));
  writeFileSync(join(src, "bin", "setup.exe"), "MZ" + "x".repeat(2046));
  writeFileSync(join(src, "run.sh"), "echo hi\n");
  const zip = join(dir, "photos.zip");
  rmSync(zip, { force: true });
  run("zip", ["-q", "-r", zip, "docs", "bin", "run.sh"], { cwd: src });
  rmSync(src, { recursive: true });
  return zip;
}

describe("extract page", () => {
  it("lists, warns of executables and extracts a selection with progress", async () => {
    const zip = photos_zip();
    const page = await openRoute("/extract", { archivePath: zip, selectedItems: ["docs/a.txt"] });
    await page.waitForSelector('[data-testid="extract-entries"] >> text=bin/setup.exe');
    assert.equal(await text(page, "extract-archive"), "photos.zip");
    assert.equal(await page.getByTestId("extract-output").inputValue(), join(dir, "photos_extracted"));
    assert.match(
      await text(page, "extract-security-alert"),
      /Security Alert: 1 executable or script payload\(s\) detected/,
    );
    assert.match(await text(page, "extract-security-alert"), /setup\.exe\. Exercise caution/);
    assert.equal(await page.locator(".risky-row").count(), 1);
    assert.equal(await text(page, "extract-footer-note"), "Extracting 1 item selected");
    await screenshot(page, "extract-page");
    const out = join(dir, "picked");
    await page.getByTestId("extract-output").fill(out);

    await eventsOpen(page);
    await watchTexts(page, "extract-stage");
    // Enter outside a field starts it
    await watchMessages(page);
    await page.locator(".extract-contents-head").click();
    await page.keyboard.press("Enter");
    await messageAfterCall(page, "Extraction complete! All files verified healthy.");
    await page.waitForSelector('[data-testid="extract-page"]', { state: "detached" });
    const sent = (await calls("extract_archive")).at(-1);
    assert.match(sent.operationId, /^op-/);
    delete sent.operationId;
    assert.deepEqual(sent, {
      archivePath: zip,
      outputDir: out,
      options: {
        password: null,
        smart_unpack: true,
        selected_files: ["docs/a.txt"],
        overwrite: "ask",
      },
    });
    // smart unpack: the archive holds several top-level items, so they get a folder of its name
    assert.equal(readFileSync(join(out, "photos", "docs", "a.txt"), "utf8"), "a".repeat(1000));
    assert.deepEqual(run("find", [out]).trim().split("\n").sort(), [
      out,
      join(out, "photos"),
      join(out, "photos", "docs"),
      join(out, "photos", "docs", "a.txt"),
    ]);
    assert.ok((await shownTexts(page, "extract-stage")).length > 0, "the progress strip showed");
    await page.close();
  });

  it("asks before replacing a file the user changed: Skip keeps it byte for byte, Keep both adds a copy", async () => {
    const zip = photos_zip();
    const out = join(dir, "again");
    const extractOnce = async () => {
      const page = await openRoute("/extract", { archivePath: zip });
      await page.waitForSelector('[data-testid="extract-entries"] >> text=docs/a.txt');
      await page.getByTestId("extract-output").fill(out);
      await page.getByTestId("extract-smart").uncheck();
      await page.getByTestId("extract-submit").click();
      return page;
    };
    let page = await extractOnce();
    await page.waitForSelector("text=Extraction complete! All files verified healthy.");
    await page.close();

    const edited = Buffer.concat([Buffer.from("my own notes\n"), randomBytes(4096)]);
    writeFileSync(join(out, "docs", "a.txt"), edited);
    page = await extractOnce();
    // The run waits on the question; the files it met before are written.
    await page.waitForSelector('[data-testid="overwrite-dialog"]');
    assert.equal(await text(page, "overwrite-name"), "a.txt in docs");
    assert.equal(
      await page.evaluate(() => document.activeElement?.getAttribute("data-testid")),
      "overwrite-keep-both",
      "the choice that loses nothing starts with the focus",
    );
    assert.equal(await page.getByTestId("overwrite-replace").getAttribute("class"), "modal-btn-danger");
    // The other two files are there from the first run: "for all" settles them.
    await page.getByTestId("overwrite-for-all").check();
    await page.getByTestId("overwrite-skip").click();
    await page.waitForSelector("text=3 files already there kept as they were: docs/a.txt, bin/setup.exe, run.sh.");
    assert.equal(await page.getByTestId("overwrite-dialog").count(), 0);
    assert.deepEqual(readFileSync(join(out, "docs", "a.txt")), edited);
    assert.equal(readFileSync(join(out, "run.sh"), "utf8"), "echo hi\n");
    await page.close();

    // Enter keeps both: the archive's copy goes beside it under the next
    // free name, and the file that was there stays.
    page = await extractOnce();
    await page.waitForSelector('[data-testid="overwrite-dialog"]');
    await page.keyboard.press("Enter");
    // Every other file is the run's own from before: asked about too, one by one.
    for (let i = 0; i < 2; i++) {
      await page.waitForSelector('[data-testid="overwrite-dialog"]');
      await page.getByTestId("overwrite-replace").click();
    }
    await page.waitForSelector('[data-testid="extract-page"] >> text=Extraction complete');
    assert.deepEqual(readFileSync(join(out, "docs", "a.txt")), edited);
    assert.equal(readFileSync(join(out, "docs", "a (2).txt"), "utf8"), "a".repeat(1000));
    await page.close();

    // Escape while the question is open stops the run and says so.
    page = await extractOnce();
    await page.waitForSelector('[data-testid="overwrite-dialog"]');
    await page.keyboard.press("Escape");
    await page.waitForSelector('[data-testid="overwrite-dialog"]', { state: "detached" });
    await page.waitForFunction(() => !document.querySelector('[data-testid="extract-submit"]').disabled);
    await page.waitForSelector('[data-kind="info"] >> text=Extraction cancelled');
    assert.equal(await page.locator("text=Extraction failed").count(), 0);
    assert.deepEqual(readFileSync(join(out, "docs", "a.txt")), edited);
    await page.close();
  });

  it("asks for the password, marks a wrong one and unlocks with the right one", async () => {
    const vault = join(dir, "secret.mrvn");
    secret_vault(vault, "right");

    const page = await openRoute("/extract", { archivePath: vault });
    await page.waitForSelector("text=Archive is encrypted — please enter the decryption password below.");
    await page.waitForFunction(() => document.activeElement?.getAttribute("data-testid") === "extract-password");
    await page.getByTestId("extract-password").fill("wrong");
    await page.getByTestId("extract-password").press("Enter");
    await page.waitForSelector('[data-kind="error"] >> text=Incorrect password. Please verify and try again.');
    assert.equal(await page.getByTestId("extract-password").getAttribute("class"), "password-wrong");
    await page.getByTestId("extract-password").fill("right");
    await page.getByTestId("extract-unlock").click();
    await page.waitForSelector('[data-testid="extract-entries"] >> text=plan.txt');
    // The right password ends the complaint about the wrong one.
    assert.equal(await page.locator('[data-kind="error"] >> text=Incorrect password').count(), 0);
    assert.equal(await page.getByTestId("extract-password").getAttribute("class"), null);
    assert.deepEqual(
      (await calls("list_archive")).slice(-3).map((a) => a.password),
      [null, "wrong", "right"],
    );
    await page.close();
  });

  // Scripted: the test looks at the page between the cancel and the call's
  // answer, which the real command gives within a few milliseconds.
  it("cancel frees the page at once but keeps Extract off until the running call answers (scripted)", async () => {
    const zip = photos_zip();
    await script("extract_archive", { error: "Extraction cancelled by user", kind: "cancelled", delay_ms: 2500 });
    const page = await openRoute("/extract", { archivePath: zip });
    await page.waitForSelector('[data-testid="extract-entries"] >> text=docs/a.txt');
    await page.getByTestId("extract-submit").click();
    await page.waitForSelector('[data-testid="extract-progress"]');
    await page.getByTestId("extract-cancel").click();
    await page.waitForSelector('[data-kind="info"] >> text=Extraction cancelled');
    assert.deepEqual(await control("/__test/state"), { cancel: true });
    assert.equal(await page.getByTestId("extract-progress").count(), 0);
    assert.equal(await page.getByTestId("extract-submit").isDisabled(), true);
    await answered("extract_archive");
    await page.waitForFunction(() => !document.querySelector('[data-testid="extract-submit"]').disabled);
    // The call's answer, when it comes, does not turn the cancel into a failure.
    assert.equal(await page.locator("text=Extraction failed").count(), 0);
    await page.waitForSelector('[data-kind="info"] >> text=Extraction cancelled');
    await page.close();
    await script("extract_archive");
  });

  it("an Explorer verb extracts at once without listing or smart unpack, then ends the program", async () => {
    const zip = photos_zip();
    const out = join(dir, "verb-out");
    const listed = (await calls("list_archive")).length;
    const page = await openRoute("/extract", { archivePath: zip, outputDir: out, autoStart: true });
    await watchMessages(page);
    await messageAfterCall(page, "Extraction complete! All files verified healthy.");
    assert.equal(await page.getByTestId("extract-smart").isChecked(), true);
    assert.deepEqual((await calls("extract_archive")).at(-1).options, {
      password: null,
      smart_unpack: false,
      selected_files: null,
      overwrite: "ask",
    });
    assert.equal((await calls("list_archive")).length, listed);
    assert.equal(readFileSync(join(out, "run.sh"), "utf8"), "echo hi\n");
    // 1800 ms after success the program is asked to close
    const record = await recordWhen((r) => r.exit.length > 0);
    assert.deepEqual(record.exit, [0]);
    await page.close();
  });

  it("a second archive handed to the open page never shows a row of the first", async () => {
    // A holds many entries, B one.
    const a = join(dir, "first.zip");
    const b = join(dir, "second.zip");
    run("python3", [
      "-c",
      "import sys, zipfile\n" +
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n" +
        "  for i in range(3000): z.writestr('first-%05d.txt' % i, b'')\n" +
        "with zipfile.ZipFile(sys.argv[2], 'w') as z:\n" +
        "  z.writestr('second.txt', b'2')",
      a,
      b,
    ]);
    const hand_over = (page, archivePath) =>
      page.evaluate((archivePath) => {
        history.pushState({ usr: { archivePath }, key: `e2e-${archivePath}`, idx: 2 }, "", "/extract");
        dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
      }, archivePath);
    const page = await openRoute("/extract", { archivePath: a });
    await page.waitForSelector('[data-testid="extract-entries"] >> text=first-00000.txt');
    // From here on, any moment at which B's page shows a row of A is kept.
    await page.evaluate(() => {
      window.__mixed = [];
      const look = () => {
        const chip = document.querySelector('[data-testid="extract-archive"]')?.textContent;
        const rows = document.querySelector('[data-testid="extract-entries"]')?.textContent ?? "";
        const head = document.querySelector('[data-testid="extract-contents-count"]')?.textContent ?? "";
        if (chip === "second.zip" && (rows.includes("first-") || head.includes("3000")))
          window.__mixed.push(rows.slice(0, 80));
      };
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    // B after a listed A.
    await hand_over(page, b);
    await page.waitForSelector('[data-testid="extract-entries"] >> text=second.txt');
    // A again, whose listing answers only after B's: it is held back by a
    // script while B is handed over and listed by the real command.
    const asked = (await calls("list_archive")).length;
    await script("list_archive", { value: [{ path: "first-late.txt", size: 1, chunks: 0 }], delay_ms: 1500 });
    const late = page.waitForResponse(
      (r) => r.url().endsWith("/__ipc/invoke/list_archive") && r.request().postDataJSON()?.archivePath === a,
    );
    await hand_over(page, a);
    await callsBeyond("list_archive", asked);
    await script("list_archive");
    await hand_over(page, b);
    await page.waitForSelector('[data-testid="extract-entries"] >> text=second.txt');
    // A's late answer has reached the page, and the page has drawn what it
    // does with it.
    await (await late).finished();
    await framesDrawn(page);
    assert.equal(await text(page, "extract-archive"), "second.zip");
    assert.deepEqual(await page.evaluate(() => window.__mixed), []);
    assert.equal(await page.getByTestId("extract-entries").getByText("first-", { exact: false }).count(), 0);
    assert.equal(await text(page, "extract-contents-count"), "Archive Contents (1 file)");
    await page.close();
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
