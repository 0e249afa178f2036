// What the window says of an archive's health, worked out in one place: the
// verdict of its last verification in this session, else what the back end
// knows without one. The details panel, the banner and the verification
// window read it, so a verify that passed is never followed by
// "Unverified", and only a vault is described with the parity it has.
import type { ArchiveMetadata } from "../api/commands";
import { is_vault_name } from "../api/formats";
import { create_store } from "./store";

export interface Verdict {
  valid: boolean;
  // Chunks that failed their check and were rebuilt from parity.
  repairedChunks: number;
  // What the check found that leaves the archive valid (parity damaged
  // while the data is whole), in the back end's words.
  warnings: readonly string[];
}

// The verdicts of this session by archive path.
export const verdicts = create_store<ReadonlyMap<string, Verdict>>(new Map());

export function record_verdict(path: string, verdict: Verdict): void {
  verdicts.set((m) => new Map(m).set(path, verdict));
}

// The archive was written again (an edit, a repair in place): what was
// verified is not what is there now.
export function forget_verdict(path: string): void {
  if (!verdicts.get().has(path)) return;
  verdicts.set((m) => {
    const next = new Map(m);
    next.delete(path);
    return next;
  });
}

export type Health = "unverified" | "healthy" | "warning" | "mended" | "damaged";

export function archive_health(path: string, meta: ArchiveMetadata | null): Health {
  const v = verdicts.get().get(path);
  if (v) return !v.valid ? "damaged" : v.repairedChunks > 0 ? "mended" : v.warnings.length > 0 ? "warning" : "healthy";
  if (meta === null || meta.is_healthy === null) return "unverified";
  return meta.is_healthy ? "healthy" : "damaged";
}

export interface HealthText {
  title: string;
  detail: string;
}

// The words for a health, in the terms of the archive's own checks: a
// vault's BLAKE3 and parity, every other format's checksums. A warning is
// told in the back end's own words.
export function health_text(health: Health, name: string, warnings: readonly string[] = []): HealthText {
  const vault = is_vault_name(name);
  switch (health) {
    case "unverified":
      return { title: "Archive Status Unverified", detail: "Click to test integrity" };
    case "healthy":
      return {
        title: "Archive is Healthy",
        detail: vault ? "Cryptographic integrity verified" : "Every checksum verified",
      };
    case "warning":
      return { title: "Valid, with a Warning", detail: warnings.join("; ") };
    case "mended":
      return { title: "Readable, Needs Repair", detail: "Damaged chunks rebuilt from parity" };
    case "damaged":
      return {
        title: "Integrity Error Detected",
        detail: vault ? "Parity damage / checksum error" : "Checksum or structure error",
      };
  }
}
