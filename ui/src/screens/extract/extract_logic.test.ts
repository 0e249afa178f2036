import { describe, expect, it } from "vitest";
import { CommandError } from "../../bridge";
import {
  ENCRYPTED_ENTER,
  ENCRYPTED_ENTER_BELOW,
  EXTRACTION_CANCELLED,
  INCORRECT_PASSWORD,
  extract_in_turn,
  extracted_folder,
  extraction_failure,
  extraction_options,
  extraction_outcome,
  format_style,
  initial_paths,
  listing_failure,
  queue_outcome,
  queued_jobs,
  same_directory,
  type ExtractJob,
} from "./extract_logic";

describe("proposed folders", () => {
  it.each([
    ["C:\\Downloads\\photos.zip", "C:\\Downloads\\photos_extracted"],
    ["C:\\a\\b.tar.gz", "C:\\a\\b.tar_extracted"],
    ["/data/noext", "/data/noext"],
    ["/data.d/noext", "/data.d/noext"],
  ])("%s extracts to %s", (path, want) => expect(extracted_folder(path)).toBe(want));

  it.each([
    ["/data/x.zip", "/data"],
    ["C:\\Work\\x.zip", "C:\\Work"],
    ["C:\\x.zip", "C:\\"],
    ["/x.zip", null],
    ["x.zip", null],
  ])("Same Directory of %s is %s", (path, want) => expect(same_directory(path)).toBe(want));

  it.each([
    [{}, { archive: "", output: "" }],
    [{ archivePath: "/a/b.zip" }, { archive: "/a/b.zip", output: "/a/b_extracted" }],
    [
      { selectedFile: "/a/b.7z", currentDir: "/w" },
      { archive: "/a/b.7z", output: "/w" },
    ],
    [
      { archivePath: "/a/b.zip", outputDir: "/o", currentDir: "/w" },
      { archive: "/a/b.zip", output: "/o" },
    ],
    [
      { archivePath: 5, outputDir: null },
      { archive: "", output: "" },
    ],
  ])("navigation state %j", (state, want) => expect(initial_paths(state)).toEqual(want));
});

describe("format_style", () => {
  it.each([
    ["/a/b.MRVN", "#2563eb", "vault"],
    ["/a/b.tar.gz", "#78716c", "tar"],
    ["/a/b.gz", "#dc2626", "compressed"],
    ["/a/b.tgz", "#78716c", "tar"],
    ["/a/b.7z", "#7c3aed", "7z"],
    ["/a/b.iso", "#ea580c", "compressed"],
    ["/a/b.weird", "#2563eb", "vault"],
  ])("%s", (path, color, icon) => expect(format_style(path)).toEqual({ color, icon }));
});

describe("failures", () => {
  // Screens go by the kind the back end gives, never by the words.
  const failure = (text: string, kind: string | null) => new CommandError(text, kind);
  it.each([
    ["Archive is encrypted - password required", "password_required", "info", ENCRYPTED_ENTER_BELOW, true],
    ["Incorrect password. Please verify and try again.", "wrong_password", "error", INCORRECT_PASSWORD, true],
    // a text that reads like one kind decides nothing without the kind
    ["File is encrypted and damaged", null, "error", "Error reading archive: File is encrypted and damaged", false],
    [
      "Unsupported archive format: unknown",
      "unsupported",
      "error",
      "Error reading archive: Unsupported archive format: unknown",
      false,
    ],
  ])("listing: %s (%s)", (text, kind, type, shown, wants) => {
    expect(listing_failure(failure(text, kind))).toEqual({ message: { text: shown, type }, wantsPassword: wants });
  });

  it.each([
    ["Incorrect password for encrypted entry", "wrong_password", "error", INCORRECT_PASSWORD, true],
    ["Archive is encrypted - password required", "password_required", "error", ENCRYPTED_ENTER, true],
    [
      "Data corruption detected in ZIP archive: CRC32 checksum mismatch",
      "checksum",
      "error",
      "Data corruption detected: Data corruption detected in ZIP archive: CRC32 checksum mismatch",
      false,
    ],
    ["Invalid archive magic", "corrupt", "error", "Data corruption detected: Invalid archive magic", false],
    // a cancel is no failure
    ["Extraction cancelled by user", "cancelled", "info", EXTRACTION_CANCELLED, false],
    ["No space left on device", "io", "error", "Extraction failed: No space left on device", false],
    ["checksum of the crc", null, "error", "Extraction failed: checksum of the crc", false],
  ])("extraction: %s (%s)", (text, kind, type, shown, wants) => {
    expect(extraction_failure(failure(text, kind))).toEqual({ message: { text: shown, type }, wantsPassword: wants });
  });

  it.each([
    [{ total: 3, succeeded: 3, failed: 0 }, "success", "Extraction complete! All files verified healthy."],

    [
      {
        total: 4,
        succeeded: 3,
        failed: 1,
        damaged_files: ["b.txt (CRC32 checksum mismatch)"],
        links_saved_as_files: { count: 1, names: ["link"] },
        links_left_out: { count: 0, names: [] },
      },
      "error",
      "Extracted 3 of 4 files into target folder. 1 file(s) were damaged and could not be extracted. Not extracted: b.txt (CRC32 checksum mismatch). 1 link saved as a file: link.",
    ],
    [
      { total: 3, succeeded: 3, failed: 0, links_saved_as_files: { count: 25, names: ["a", "b"] } },
      "success",
      "Extraction complete! All files verified healthy. 25 links saved as files: a, b, and 23 more.",
    ],
    [
      { total: 2, succeeded: 1, failed: 0, links_left_out: { count: 1, names: ["copy.txt"] } },
      "error",
      "Extraction complete. 1 link left out: copy.txt.",
    ],
    [
      { total: 2, succeeded: 2, failed: 0, renamed: { count: 2, names: ["dup?.txt -> dup_.txt", "CON -> _CON"] } },
      "info",
      "Extraction complete. 2 entries saved under other names: dup?.txt -> dup_.txt, CON -> _CON.",
    ],
    [
      { total: 1, succeeded: 1, failed: 0, renamed: { count: 1, names: ["a:b -> a_b"] } },
      "info",
      "Extraction complete. 1 entry saved under another name: a:b -> a_b.",
    ],
    [
      // Skipped at the user's word: not every file came out.
      { total: 2, succeeded: 1, failed: 0, kept_existing: { count: 1, names: ["notes.txt"] } },
      "info",
      "Extraction complete. 1 file already there kept as it was: notes.txt.",
    ],
  ])("outcome %j", (answer, type, text) => expect(extraction_outcome(answer)).toEqual({ text, type }));

  // Only a vault has parity to measure damage against.
  it.each([
    [
      true,
      "Recovery Complete: Successfully salvaged 3 of 5 files into target folder. 2 file(s) suffered damage beyond parity capacity.",
    ],
    [false, "Extracted 3 of 5 files into target folder. 2 file(s) were damaged and could not be extracted."],
  ])("damage in a vault %s", (vault, text) =>
    expect(extraction_outcome({ total: 5, succeeded: 3, failed: 2 }, vault)).toEqual({ text, type: "error" }),
  );
});

describe("extraction_options", () => {
  // Files already in the destination are always asked about.
  const ASK = { overwrite: "ask" };
  it.each([
    ["plain", ["pw", false, true, false, []], { password: null, smart_unpack: true, selected_files: null, ...ASK }],
    [
      "password only when asked for",
      ["pw", true, true, false, []],
      { password: "pw", smart_unpack: true, selected_files: null, ...ASK },
    ],
    [
      "empty password is none",
      ["", true, true, false, []],
      { password: null, smart_unpack: true, selected_files: null, ...ASK },
    ],
    [
      "autoStart never smart-unpacks",
      ["", false, true, true, []],
      { password: null, smart_unpack: false, selected_files: null, ...ASK },
    ],
    [
      "a selection",
      ["", false, false, false, ["a/b"]],
      { password: null, smart_unpack: false, selected_files: ["a/b"], ...ASK },
    ],
  ] as const)("%s", (_, args, want) => {
    expect(extraction_options(args[0], args[1], args[2], args[3], [...args[4]])).toEqual(want);
  });
});

// Several archives handed over at once: every one is tried, and the ones
// not extracted are named with their reasons.
describe("extracting several archives in turn", () => {
  const jobs: ExtractJob[] = ["a.zip", "b.7z", "c.rar", "d.zip"].map((n) => ({
    archivePath: `/d/${n}`,
    outputDir: "/d",
  }));

  it("runs each one whatever became of the others", async () => {
    const ran: string[] = [];
    const failures = await extract_in_turn(jobs, async (job) => {
      ran.push(job.archivePath);
      if (job.archivePath.endsWith("b.7z"))
        throw new CommandError("Archive is encrypted - password required", "password_required");
      if (job.archivePath.endsWith("c.rar")) return { text: "Recovery Complete: ...", type: "error" };
      return { text: "Extraction complete! All files verified healthy.", type: "success" };
    });
    expect(ran).toEqual(jobs.map((j) => j.archivePath));
    expect(failures).toEqual([
      { archive: "/d/b.7z", reason: "Archive is encrypted — please enter the decryption password." },
      { archive: "/d/c.rar", reason: "Recovery Complete: ..." },
    ]);
    expect(queue_outcome(jobs.length, failures)).toEqual({
      text:
        "Extracted 2 of 4 archives. Not extracted: b.7z (Archive is encrypted — please enter the decryption password.); " +
        "c.rar (Recovery Complete: ...)",
      type: "error",
    });
  });

  it("after a cancel starts none of the rest, and names them", async () => {
    let stop = false;
    const ran: string[] = [];
    const failures = await extract_in_turn(
      jobs,
      async (job) => {
        ran.push(job.archivePath);
        stop = true;
        throw "Extraction cancelled by user";
      },
      () => stop,
    );
    expect(ran).toEqual(["/d/a.zip"]);
    expect(failures.map((f) => f.archive)).toEqual(jobs.map((j) => j.archivePath));
    expect(failures.slice(1).every((f) => f.reason === "cancelled")).toBe(true);
  });

  it("says all went well only when all did", () => {
    expect(queue_outcome(3, [])).toEqual({ text: "Extraction complete! All 3 archives extracted.", type: "success" });
  });

  it.each([
    [{}, []],
    [{ queue: "x" }, []],
    [
      { queue: [{ archivePath: "/d/b.zip", outputDir: "/d" }, { archivePath: 3 }, null] },
      [{ archivePath: "/d/b.zip", outputDir: "/d" }],
    ],
  ])("reads the queue of %j", (state, want) => expect(queued_jobs(state)).toEqual(want));
});
