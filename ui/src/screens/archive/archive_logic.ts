// Names and texts of the archive operations.
import type { ArchiveMetadata } from "../../api/commands";
import { is_vault_name, named_of } from "../../api/formats";
import { FORMAT_ROWS, SPLIT_FORMAT, VAULT_FORMAT } from "../../api/formats.gen";
import { archive_extension, format_size } from "../../helpers";

export const SPLIT_VOLUME_BYTES = 100 * 1024 * 1024;

// A vault converts to ZIP; everything else to a vault.
export function convert_destination(path: string): string {
  const named = named_of(path);
  if (named?.row.kind === VAULT_FORMAT) return `${path.slice(0, path.length - named.name.name.length - 1)}.zip`;
  const ext = archive_extension(path);
  if (ext === "") return `${path}.${VAULT_FORMAT}`;
  // Short names (".tgz") stand for a longer extension; cut what is there.
  const cut = path.toLowerCase().endsWith(ext) ? ext.length : path.length - path.lastIndexOf(".");
  return `${path.slice(0, path.length - cut)}.${VAULT_FORMAT}`;
}

// The first volumes' names, as written (".001", ".z01").
const FIRST_VOLUMES = FORMAT_ROWS.filter((row) => row.kind === SPLIT_FORMAT).flatMap((row) =>
  row.names.map((n) => `.${n.name}`),
);

export function first_volume(paths: string[]): string | undefined {
  return paths.find((p) => FIRST_VOLUMES.some((ending) => p.endsWith(ending)));
}

// Entries that would run as programs when "previewed".
export function runs_as_program(name: string, is_executable: (n: string) => boolean): boolean {
  return is_executable(name) || /\.(desktop|sh|run|appimage|bin|command|py|pl)$/i.test(name);
}

export function archive_subtitle(name: string, encrypted: boolean): string {
  const named = named_of(name);
  const subtitle = named?.name.uses.includes("subtitled") ? named.row.subtitle : undefined;
  if (subtitle !== undefined) return encrypted ? subtitle.encrypted : subtitle.plain;
  return encrypted ? "Encrypted Archive" : "Compressed Archive";
}

export function archive_metrics(
  meta: ArchiveMetadata | null,
  selectedSize: number | undefined,
  openEntries: number | undefined,
): string[] {
  const size = meta ? format_size(meta.archive_size) : selectedSize !== undefined ? format_size(selectedSize) : "—";
  const uncompressed = meta && meta.total_uncompressed_size ? format_size(meta.total_uncompressed_size) : "—";
  // The open archive's files as every other place counts them (the
  // metadata counts its folder entries too).
  const files = openEntries !== undefined ? String(openEntries) : meta ? String(meta.file_count) : "—";
  const ratio = meta && meta.compression_ratio ? `${meta.compression_ratio.toFixed(2)}x` : "—";
  return [`Size: ${size}`, `Uncompressed: ${uncompressed}`, `Files: ${files}`, `Ratio: ${ratio}`];
}

export function security_line(meta: ArchiveMetadata | null, name: string): { icon: string; text: string } {
  const vault = is_vault_name(name);
  if (meta?.is_encrypted) {
    let text = meta.encryption_algorithm ?? (vault ? "XChaCha20-Poly1305 (256-bit)" : "Encrypted");
    if (meta.kdf) text += ` • ${meta.kdf}`;
    if (meta.has_ecc) text += " • Reed-Solomon";
    return { icon: "🔒", text };
  }
  if (vault) return { icon: "🛡️", text: "BLAKE3 Verified • Reed-Solomon Parity (Self-Healing)" };
  return { icon: "📄", text: "Standard Archive • Unencrypted (CRC-32)" };
}
