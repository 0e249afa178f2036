import { describe, expect, it } from "vitest";
import type { ArchiveMetadata } from "../../api/commands";
import { is_executable_name } from "../../helpers";
import {
  archive_metrics,
  archive_subtitle,
  convert_destination,
  first_volume,
  runs_as_program,
  security_line,
} from "./archive_logic";

describe("convert_destination", () => {
  it.each([
    ["/d/photos.tar.gz", "/d/photos.mrvn"],
    ["/d/backup.mrvn", "/d/backup.zip"],
    ["/d/backup.MRVN", "/d/backup.zip"],
    ["/d/notes", "/d/notes.mrvn"],
    ["/d/a.7z", "/d/a.mrvn"],
    ["/d/a.tgz", "/d/a.mrvn"],
  ])("%s to %s", (from, to) => expect(convert_destination(from)).toBe(to));
});

describe("first_volume", () => {
  it.each([
    [["/a/x.zip", "/a/x.zip.001"], "/a/x.zip.001"],
    [["/a/x.z01"], "/a/x.z01"],
    [["/a/x.Z01", "/a/x.002"], undefined],
  ])("%j", (paths, want) => expect(first_volume(paths)).toBe(want));
});

describe("runs_as_program", () => {
  it.each([
    ["setup.exe", true],
    ["setup.EXE", true],
    ["app.desktop", true],
    ["install.sh", true],
    ["notes.txt", false],
    ["photo.png", false],
  ])("%s: %s", (name, want) => expect(runs_as_program(name, is_executable_name)).toBe(want));
});

const meta: ArchiveMetadata = {
  format: "zip",
  file_count: 3,
  total_uncompressed_size: 2048,
  archive_size: 1024,
  compression_ratio: 2,
  space_saving_percent: 50,
  is_encrypted: false,
  encryption_algorithm: null,
  kdf: null,
  metadata_encrypted: false,
  authenticated: false,
  has_ecc: false,
  is_healthy: true,
};

describe("details panel", () => {
  it.each([
    ["a.mrvn", true, "Morvane Secure Vault (Encrypted)"],
    ["a.mrvn", false, "Morvane Archive Container"],
    ["a.ZIP", false, "Universal ZIP Archive"],
    ["a.tgz", true, "Tarball Archive"],
    ["a.iso", true, "Encrypted Archive"],
    ["a.iso", false, "Compressed Archive"],
  ])("%s encrypted=%s", (name, enc, want) => expect(archive_subtitle(name, enc)).toBe(want));

  it.each([
    [meta, undefined, undefined, ["Size: 1 KB", "Uncompressed: 2 KB", "Files: 3", "Ratio: 2.00x"]],
    [null, 2048, undefined, ["Size: 2 KB", "Uncompressed: —", "Files: —", "Ratio: —"]],
    [null, undefined, 7, ["Size: —", "Uncompressed: —", "Files: 7", "Ratio: —"]],
    // The open archive's own count wins over the metadata's.
    [meta, undefined, 2, ["Size: 1 KB", "Uncompressed: 2 KB", "Files: 2", "Ratio: 2.00x"]],
    [
      { ...meta, total_uncompressed_size: 0, compression_ratio: 0 },
      undefined,
      undefined,
      ["Size: 1 KB", "Uncompressed: —", "Files: 3", "Ratio: —"],
    ],
  ])("metrics %#", (m, size, entries, want) => expect(archive_metrics(m, size, entries)).toEqual(want));

  it.each([
    [
      { ...meta, is_encrypted: true, kdf: "Argon2id", has_ecc: true },
      "a.mrvn",
      "🔒",
      "XChaCha20-Poly1305 (256-bit) • Argon2id • Reed-Solomon",
    ],
    [
      { ...meta, is_encrypted: true, encryption_algorithm: "AES-256 / ZipCrypto" },
      "a.zip",
      "🔒",
      "AES-256 / ZipCrypto",
    ],
    [{ ...meta, is_encrypted: true }, "a.7z", "🔒", "Encrypted"],
    [meta, "a.mrvn", "🛡️", "BLAKE3 Verified • Reed-Solomon Parity (Self-Healing)"],
    [null, "a.zip", "📄", "Standard Archive • Unencrypted (CRC-32)"],
  ])("security line %#", (m, name, icon, text) => expect(security_line(m, name)).toEqual({ icon, text }));
});
