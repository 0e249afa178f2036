// Asks whether a newer release exists: first the maker's release manifest,
// then the code host's latest-release record. Runs in the page alone; the
// answer is only ever shown, and its address opened in the browser.
import { APP_VERSION, BUILD } from "../../build_settings";
import { detect_platform, type Platform } from "../../helpers/platform";

export { detect_platform, type Platform };

export interface UpdateInfo {
  hasUpdate: boolean;
  currentVersion: string;
  latestVersion: string;
  downloadUrl: string;
  sha256?: string;
  platform: Platform;
  releaseNotes: string;
  error?: string;
}

// A stalled server must not leave a check running for the life of the window.
export const REQUEST_TIMEOUT_MS = 15000;

export function manifest_url(): string {
  return `${BUILD.update_origin}/morvane/latest.json`;
}

export function latest_release_api_url(): string {
  return `${BUILD.code_host_api_origin}/repos/${BUILD.code_host_repo}/releases/latest`;
}

export function releases_page_url(): string {
  return `${BUILD.code_host_web_origin}/${BUILD.code_host_repo}/releases`;
}

function strip_v(version: string): string {
  return version.replace(/^[vV]/, "").trim();
}

export function compare_versions(a: string, b: string): number {
  const split = (v: string) => {
    const parts = strip_v(v).split("-");
    return { numbers: parts[0].split("."), tag: parts.length > 1 ? parts[1] : undefined };
  };
  const x = split(a);
  const y = split(b);
  const number = (part: string | undefined) => {
    const m = /^\d+/.exec(part ?? "");
    return m ? parseInt(m[0], 10) : 0;
  };
  const length = Math.max(x.numbers.length, y.numbers.length);
  for (let i = 0; i < length; i++) {
    const d = number(x.numbers[i]) - number(y.numbers[i]);
    if (d !== 0) return d > 0 ? 1 : -1;
  }
  if (x.tag === undefined && y.tag === undefined) return 0;
  if (x.tag === undefined) return 1;
  if (y.tag === undefined) return -1;
  const c = x.tag.localeCompare(y.tag);
  return c > 0 ? 1 : c < 0 ? -1 : 0;
}

// Only addresses on the maker's own host are offered, over https and with
// no user part ("https://downloads.morvane.app@evil.example/" is evil.example):
// a download from anywhere else, or fetched in the clear, is not the maker's.
function safe_address(url: unknown, origin: string): string | undefined {
  if (typeof url !== "string" || url === "") return undefined;
  try {
    const u = new URL(url);
    const own = new URL(origin);
    if (u.protocol !== "https:" || u.username !== "" || u.password !== "" || u.host !== own.host) return undefined;
    return url;
  } catch {
    return undefined;
  }
}

// Versions are digits and dots: the text goes into a download address.
const VERSION = /^\d+(\.\d+)*$/;

function text(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

const SUFFIX: Record<Platform, { prefix: string; ext: string }> = {
  windows: { prefix: "Morvane-Setup-v", ext: ".exe" },
  linux: { prefix: "Morvane-v", ext: ".AppImage" },
  macos: { prefix: "Morvane-v", ext: ".dmg" },
};

function constructed_address(platform: Platform, version: string): string {
  const { prefix, ext } = SUFFIX[platform];
  return `${BUILD.download_origin}/morvane/releases/${platform}/${prefix}${version}${ext}`;
}

async function get(url: string, accept: string): Promise<Response> {
  const abort = new AbortController();
  const timer = setTimeout(
    () => abort.abort(new Error("The update server did not answer in time")),
    REQUEST_TIMEOUT_MS,
  );
  try {
    return await fetch(url, { headers: { Accept: accept }, cache: "no-cache", signal: abort.signal });
  } finally {
    clearTimeout(timer);
  }
}

type Json = Record<string, unknown>;

export function read_manifest(body: unknown, current: string, platform: Platform): UpdateInfo | undefined {
  if (typeof body !== "object" || body === null || Array.isArray(body)) return undefined;
  const m = body as Json;
  const raw = text(m.tag_name) ?? text(m.version);
  if (raw === undefined) return undefined;
  const latest = raw.replace(/^[vV]/, "");
  if (!VERSION.test(latest)) return undefined;
  let address: string | undefined;
  let sha256 = text(m.sha256);
  const platforms = m.platforms;
  if (typeof platforms === "object" && platforms !== null) {
    const entry = (platforms as Json)[platform];
    if (typeof entry === "string") address = safe_address(entry, BUILD.download_origin);
    else if (typeof entry === "object" && entry !== null) {
      const e = entry as Json;
      const first = ["installer", "appImage", "deb", "dmg", "downloadUrl"].map((k) => text(e[k])).find((v) => v);
      address = safe_address(first, BUILD.download_origin);
      sha256 = text(e.sha256) ?? sha256;
    }
  }
  if (address === undefined) {
    const assets = Array.isArray(m.assets) ? (m.assets as Json[]) : [];
    const first =
      text(m.downloadUrl) ??
      text(m.download_url) ??
      text(m.html_url) ??
      (typeof assets[0] === "object" && assets[0] !== null ? text(assets[0].browser_download_url) : undefined);
    address = safe_address(first, BUILD.download_origin);
  }
  return {
    hasUpdate: compare_versions(latest, current) > 0,
    currentVersion: current,
    latestVersion: latest,
    downloadUrl: address ?? constructed_address(platform, latest),
    sha256,
    platform,
    releaseNotes: text(m.notes) ?? text(m.body) ?? text(m.description) ?? "",
  };
}

export async function fetch_release_manifest(current: string, platform: Platform): Promise<UpdateInfo | undefined> {
  try {
    const response = await get(manifest_url(), "application/json");
    if (!response.ok) return undefined;
    return read_manifest(await response.json(), current, platform);
  } catch {
    return undefined;
  }
}

const ASSET_ENDINGS: Record<Platform, string[]> = {
  windows: [".exe"],
  linux: [".AppImage", ".deb", ".tar.gz"],
  macos: [".dmg", ".pkg"],
};

export function read_latest_release(body: unknown, current: string, platform: Platform): UpdateInfo {
  const r = (typeof body === "object" && body !== null ? body : {}) as Json;
  const tag = (typeof r.tag_name === "string" ? r.tag_name : "").trim().replace(/^[vV]/, "");
  const latest = VERSION.test(tag) ? tag : "";
  const web = BUILD.code_host_web_origin;
  let address = safe_address(r.html_url, web) ?? `${releases_page_url()}/latest`;
  const assets = Array.isArray(r.assets) ? (r.assets as Json[]).filter((a) => typeof a === "object" && a) : [];
  if (assets.length > 0) {
    const match = assets.find((a) => ASSET_ENDINGS[platform].some((e) => text(a.name)?.endsWith(e)));
    address = safe_address((match ?? assets[0]).browser_download_url, web) ?? address;
  }
  return {
    hasUpdate: latest !== "" && compare_versions(latest, current) > 0,
    currentVersion: current,
    latestVersion: latest === "" ? current : latest,
    downloadUrl: address,
    platform,
    releaseNotes: text(r.body) ?? "",
  };
}

export async function fetch_latest_release(current: string, platform: Platform): Promise<UpdateInfo> {
  const response = await get(latest_release_api_url(), "application/vnd.github.v3+json");
  if (response.status === 404) {
    return {
      hasUpdate: false,
      currentVersion: current,
      latestVersion: current,
      downloadUrl: releases_page_url(),
      platform,
      releaseNotes: "No releases published yet.",
    };
  }
  if (!response.ok) throw new Error(`GitHub API error ${response.status}`);
  return read_latest_release(await response.json(), current, platform);
}

export const OFFLINE = "You are offline";
export const UNREACHABLE = "The update server could not be reached. Check your internet connection and try again.";

export async function check_for_updates(): Promise<UpdateInfo> {
  const current = APP_VERSION;
  const platform = detect_platform();
  const manifest = await fetch_release_manifest(current, platform);
  if (manifest) return manifest;
  try {
    return await fetch_latest_release(current, platform);
  } catch (error) {
    // fetch fails with a TypeError only when no answer came at all: the
    // browser's own text for that ("Failed to fetch", "Load failed") tells
    // the user nothing, so the words are ours.
    const message =
      navigator.onLine === false
        ? OFFLINE
        : error instanceof TypeError
          ? UNREACHABLE
          : error instanceof Error
            ? error.message
            : typeof error === "string"
              ? error
              : "";
    return {
      hasUpdate: false,
      currentVersion: current,
      latestVersion: current,
      downloadUrl: `${BUILD.download_origin}/morvane/releases/${platform}`,
      platform,
      releaseNotes: "",
      error: message || "Could not connect to update servers (R2 / GitHub)",
    };
  }
}
