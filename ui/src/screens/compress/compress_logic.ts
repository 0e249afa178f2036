// What the compress dialog decides from its fields: the format an output
// name stands for, the default names, and the options record it sends.
import type { Codec, CompressionLevel, CompressionOptions } from "../../api/commands";
import { ending_in, named_for, row_of_kind } from "../../api/formats";
import { VAULT_FORMAT } from "../../api/formats.gen";
import { display_name, join_path, parent_path } from "../../helpers";

export const FORMAT_SUFFIXES = named_for("output_name").map(({ name }) => `.${name.name}`);

// The names the writer reads a format from, short tar names (".tgz")
// included: taking those for the vault would send parity the writer refuses
// for a tar stream.
const OUTPUT_NAMES = [...named_for("output_name"), ...named_for("short_output")];

// Endings of two parts (".tar.gz") are cut before the one they end in.
const COMPOUND = FORMAT_SUFFIXES.filter((s) => s.lastIndexOf(".") > 0);
const SINGLE = FORMAT_SUFFIXES.filter((s) => s.lastIndexOf(".") === 0);

// The output format as the writer reads it: the longest ending wins, and a
// name that is its ending alone (".gz") is a hidden file, written as a vault.
export function format_of(output: string): string {
  const hit = ending_in(output, OUTPUT_NAMES);
  const stem = hit === null ? "" : output.slice(0, output.length - hit.name.name.length - 1);
  return hit === null || stem === "" || /[\\/]$/.test(stem) ? `.${VAULT_FORMAT}` : `.${hit.row.kind}`;
}

export const is_vault_format = (format: string) => format === `.${VAULT_FORMAT}`;
export const is_password_capable = (format: string) => row_of_kind(format)?.encrypts ?? false;

// Formats no writer here makes: a name ending so would get a vault under a
// name that promises something else.
export const UNWRITABLE_FORMATS = named_for("refused_output").map(({ name }) => `.${name.name}`);

function cut_end(name: string, suffixes: readonly string[]): string {
  const lower = name.toLowerCase();
  const s = suffixes.find((x) => lower.endsWith(x));
  return s ? name.slice(0, name.length - s.length) : name;
}

export function output_stem(base: string): string {
  let stem = cut_end(base, COMPOUND);
  stem = cut_end(stem, SINGLE);
  stem = stem.replace(/\.[A-Za-z0-9_-]+$/, "");
  return stem === "" ? base : stem;
}

export function default_output_name(paths: string[], fallback: string, ext: string): string {
  if (paths.length === 0) return fallback === "" ? `archive${ext}` : join_path(fallback, `archive${ext}`);
  const first = paths[0];
  let stem = output_stem(display_name(first));
  if (stem === "" || stem === "/" || /^[A-Za-z]:[\\/]?$/.test(stem)) stem = "archive";
  const folder = parent_path(first) ?? fallback;
  return folder === "" ? stem + ext : join_path(folder, stem + ext);
}

export function switch_format(output: string, ext: string, items: string[], currentDir: string): string {
  let left = cut_end(output, COMPOUND);
  left = cut_end(left, SINGLE);
  if (left.trim() === "") left = cut_end(default_output_name(items, currentDir, ""), SINGLE);
  return left + ext;
}

export type Tile = "fast" | "balanced" | "max";
export type SplitPreset = "none" | "discord" | "email" | "fat32";
export type EccLevel = "low" | "high";

// The vault's levels, each with the codec it really uses.
export const TILES: { id: Tile; label: string; description: string; codec: Codec; level: CompressionLevel }[] = [
  { id: "fast", label: "Fast", description: "LZ4 Speed", codec: "lz4", level: "fast" },
  { id: "balanced", label: "Optimal", description: "Zstd (Recommended)", codec: "zstd", level: "balanced" },
  { id: "max", label: "Ultra", description: "LZMA2 Max", codec: "lzma2", level: "maximum" },
];

// The method a foreign format is written with (each has one fixed method);
// null for the vault (which offers its levels) and for formats nothing here
// writes.
export const format_method = (format: string): string | null => row_of_kind(format)?.written_with ?? null;

export const SPLIT_PRESETS: { value: SplitPreset; text: string; bytes: number | null }[] = [
  { value: "none", text: "Single Archive (No split)", bytes: null },
  { value: "discord", text: "Discord Free (25 MB parts)", bytes: 24 * 1024 * 1024 },
  { value: "email", text: "Email Attachment (20 MB parts)", bytes: 20 * 1024 * 1024 },
  { value: "fat32", text: "FAT32 Drive (4 GB parts)", bytes: 4000 * 1024 * 1024 },
];

export interface CompressFields {
  output: string;
  tile: Tile;
  split: SplitPreset;
  gitignore: boolean;
  eccOn: boolean;
  eccLevel: EccLevel;
  protect: boolean;
  password: string;
}

export function compression_options(f: CompressFields): CompressionOptions {
  const tile = TILES.find((t) => t.id === f.tile) ?? TILES[1];
  const format = format_of(f.output);
  return {
    codec: tile.codec,
    level: tile.level,
    dedup: true,
    password: f.protect && f.password.trim() !== "" ? f.password : null,
    ecc_level: f.eccOn && is_vault_format(format) ? f.eccLevel : null,
    split_size: SPLIT_PRESETS.find((p) => p.value === f.split)?.bytes ?? null,
    respect_gitignore: f.gitignore,
  };
}

// The first check that stops a submit, or nothing.
export function submit_problem(f: CompressFields, items: string[], vaultMode: boolean): string | null {
  if (f.output.trim() === "") return "Specify an output file path";
  if (items.length === 0) return "Please select or choose at least one file or folder to compress.";
  if (vaultMode && (!f.protect || f.password.trim() === ""))
    return "Please specify a master password to seal your Morvane Vault.";
  if (UNWRITABLE_FORMATS.includes(format_of(f.output)))
    return "RAR archives can be read but not created: choose .mrvn, .zip or .7z.";
  return null;
}
