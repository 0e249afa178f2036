import { afterEach, describe, expect, it, vi } from "vitest";
import { BUILD } from "../../build_settings";
import {
  check_for_updates,
  compare_versions,
  OFFLINE,
  read_latest_release,
  read_manifest,
  UNREACHABLE,
} from "./update_check";

describe("compare_versions", () => {
  it.each([
    ["0.3.0", "0.2.2", 1],
    ["v0.2.2", "0.2.2", 0],
    ["0.2", "0.2.0", 0],
    ["0.2.2", "0.2.2-beta", 1],
    ["0.2.2-beta", "0.2.2", -1],
    ["1.0.0-rc.10", "1.0.0-rc.9", -1],
    ["0.10.0", "0.9.9", 1],
    ["V1.x", "1.0", 0],
  ])("%s against %s gives %i", (a, b, want) => {
    expect(compare_versions(a, b)).toBe(want);
  });
});

const D = BUILD.download_origin;
const W = BUILD.code_host_web_origin;

describe("read_manifest", () => {
  const cases: [string, unknown, Partial<ReturnType<typeof read_manifest>> | undefined][] = [
    ["no version makes it unusable", { notes: "x" }, undefined],
    ["not an object", [1, 2], undefined],
    [
      "a plain text platform entry is the address",
      { version: "v0.3.0", platforms: { linux: `${D}/m.AppImage` } },
      { hasUpdate: true, latestVersion: "0.3.0", downloadUrl: `${D}/m.AppImage` },
    ],
    [
      "an object entry: first non-empty key wins, its digest over the top one",
      {
        tag_name: "0.3.0",
        sha256: "top",
        platforms: {
          linux: { installer: "", appImage: `${D}/a`, deb: `${D}/d`, sha256: "own" },
        },
      },
      { downloadUrl: `${D}/a`, sha256: "own" },
    ],
    [
      "no address anywhere builds one under the releases path",
      { version: "0.3.1" },
      { downloadUrl: `${BUILD.download_origin}/morvane/releases/linux/Morvane-v0.3.1.AppImage` },
    ],
    [
      "an address in the clear is never offered",
      { version: "0.3.1", downloadUrl: "http://dl.example/m.AppImage" },
      { downloadUrl: `${BUILD.download_origin}/morvane/releases/linux/Morvane-v0.3.1.AppImage` },
    ],
    [
      "top-level addresses in their order, notes from body",
      { version: "0.2.2", html_url: `${D}/h`, assets: [{ browser_download_url: `${D}/a` }], body: "b" },
      { hasUpdate: false, downloadUrl: `${D}/h`, releaseNotes: "b" },
    ],
    ...[
      "https://downloads.morvane.app@evil.example/m.AppImage",
      "https://user:pw@downloads.morvane.app/m.AppImage",
      "https://evil.example/m.AppImage",
      "https://downloads.morvane.app.evil.example/m.AppImage",
      "https://downloads.morvane.app:8443/m.AppImage",
      "http://downloads.morvane.app/m.AppImage",
    ].map((url): [string, unknown, Partial<ReturnType<typeof read_manifest>>] => [
      `an address off the download host (${url}) is never offered`,
      { version: "0.3.1", platforms: { linux: url } },
      { downloadUrl: `${D}/morvane/releases/linux/Morvane-v0.3.1.AppImage` },
    ]),
    ["a version that is not digits and dots is refused", { version: "0.3.1/../../x?" }, undefined],
    ["a pre-release tag is not spliced into an address", { version: "0.3.1-rc1" }, undefined],
  ];
  it.each(cases)("%s", (_, body, want) => {
    const got = read_manifest(body, "0.2.2", "linux");
    if (want === undefined) expect(got).toBeUndefined();
    else expect(got).toMatchObject(want);
  });
});

describe("read_latest_release", () => {
  it.each([
    ["windows", `${W}/x/setup.exe`],
    ["linux", `${W}/x/m.deb`],
    ["macos", `${W}/x/m.zip`],
  ] as const)("takes the asset for %s", (platform, want) => {
    const body = {
      tag_name: " v0.4.0 ",
      html_url: `${W}/page`,
      assets: [
        { name: "m.zip", browser_download_url: `${W}/x/m.zip` },
        { name: "m.deb", browser_download_url: `${W}/x/m.deb` },
        { name: "setup.exe", browser_download_url: `${W}/x/setup.exe` },
      ],
    };
    expect(read_latest_release(body, "0.2.2", platform)).toMatchObject({
      hasUpdate: true,
      latestVersion: "0.4.0",
      downloadUrl: want,
    });
  });

  it.each(["", "9.0.0<img src=x>", "v9.0.0-beta"])("the tag %j is never newer", (tag) => {
    expect(read_latest_release({ tag_name: tag }, "0.2.2", "linux")).toMatchObject({
      hasUpdate: false,
      latestVersion: "0.2.2",
    });
  });

  it("offers only addresses on the code host's own web host", () => {
    const body = {
      tag_name: "v0.4.0",
      html_url: "https://github.com@evil.example/page",
      assets: [{ name: "m.deb", browser_download_url: "https://evil.example/m.deb" }],
    };
    expect(read_latest_release(body, "0.2.2", "linux").downloadUrl).toBe(
      `${W}/${BUILD.code_host_repo}/releases/latest`,
    );
  });
});

describe("check_for_updates", () => {
  afterEach(() => vi.unstubAllGlobals());

  function serve(answers: Record<string, () => Response | Promise<Response>>) {
    const seen: { url: string; init: RequestInit }[] = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      seen.push({ url, init });
      for (const [part, answer] of Object.entries(answers)) if (url.includes(part)) return answer();
      throw new TypeError("Failed to fetch");
    });
    return seen;
  }

  it("a broken manifest falls through to the code host silently", async () => {
    const seen = serve({
      "latest.json": () => new Response("not json", { status: 200 }),
      "/releases/latest": () => Response.json({ tag_name: "v9.0.0", html_url: `${W}/page` }),
    });
    const info = await check_for_updates();
    expect(info).toMatchObject({ hasUpdate: true, latestVersion: "9.0.0", downloadUrl: `${W}/page` });
    expect(info.error).toBeUndefined();
    expect(seen.map((s) => (s.init.headers as Record<string, string>).Accept)).toEqual([
      "application/json",
      "application/vnd.github.v3+json",
    ]);
    expect(seen.every((s) => s.init.cache === "no-cache")).toBe(true);
  });

  it("a 404 from the code host reads as up to date", async () => {
    serve({
      "latest.json": () => new Response("", { status: 500 }),
      "/releases/latest": () => new Response("", { status: 404 }),
    });
    expect(await check_for_updates()).toMatchObject({
      hasUpdate: false,
      releaseNotes: "No releases published yet.",
    });
  });

  it.each([
    ["another status", () => new Response("", { status: 403 }), "GitHub API error 403"],
    ["no answer at all", undefined, UNREACHABLE],
  ])("%s on both sources ends in an error, never a rejection", async (_, answer, message) => {
    serve(answer ? { "/releases/latest": answer } : {});
    const info = await check_for_updates();
    expect(info).toMatchObject({ hasUpdate: false, error: message });
    expect(info.downloadUrl).toBe(`${BUILD.download_origin}/morvane/releases/${info.platform}`);
  });

  it("says so when the system knows it is offline", async () => {
    serve({ "/releases/latest": () => new Response("", { status: 503 }) });
    vi.stubGlobal("navigator", { ...navigator, onLine: false });
    expect(await check_for_updates()).toMatchObject({ hasUpdate: false, error: OFFLINE });
  });
});
