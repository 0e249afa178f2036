import { afterEach, describe, expect, it, vi } from "vitest";
import { BUILD } from "../../build_settings";
import { check_for_updates, compare_versions, read_latest_release, read_manifest } from "./update_check";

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

describe("read_manifest", () => {
  const cases: [string, unknown, Partial<ReturnType<typeof read_manifest>> | undefined][] = [
    ["no version makes it unusable", { notes: "x" }, undefined],
    ["not an object", [1, 2], undefined],
    [
      "a plain text platform entry is the address",
      { version: "v0.3.0", platforms: { linux: "https://dl.example/m.AppImage" } },
      { hasUpdate: true, latestVersion: "0.3.0", downloadUrl: "https://dl.example/m.AppImage" },
    ],
    [
      "an object entry: first non-empty key wins, its digest over the top one",
      {
        tag_name: "0.3.0",
        sha256: "top",
        platforms: {
          linux: { installer: "", appImage: "https://dl.example/a", deb: "https://dl.example/d", sha256: "own" },
        },
      },
      { downloadUrl: "https://dl.example/a", sha256: "own" },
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
      { version: "0.2.2", html_url: "https://h", assets: [{ browser_download_url: "https://a" }], body: "b" },
      { hasUpdate: false, downloadUrl: "https://h", releaseNotes: "b" },
    ],
  ];
  it.each(cases)("%s", (_, body, want) => {
    const got = read_manifest(body, "0.2.2", "linux");
    if (want === undefined) expect(got).toBeUndefined();
    else expect(got).toMatchObject(want);
  });
});

describe("read_latest_release", () => {
  it.each([
    ["windows", "https://x/setup.exe"],
    ["linux", "https://x/m.deb"],
    ["macos", "https://x/m.zip"],
  ] as const)("takes the asset for %s", (platform, want) => {
    const body = {
      tag_name: " v0.4.0 ",
      html_url: "https://page",
      assets: [
        { name: "m.zip", browser_download_url: "https://x/m.zip" },
        { name: "m.deb", browser_download_url: "https://x/m.deb" },
        { name: "setup.exe", browser_download_url: "https://x/setup.exe" },
      ],
    };
    expect(read_latest_release(body, "0.2.2", platform)).toMatchObject({
      hasUpdate: true,
      latestVersion: "0.4.0",
      downloadUrl: want,
    });
  });

  it("an empty tag is never newer", () => {
    expect(read_latest_release({ tag_name: "" }, "0.2.2", "linux")).toMatchObject({
      hasUpdate: false,
      latestVersion: "0.2.2",
    });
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
      "/releases/latest": () => Response.json({ tag_name: "v9.0.0", html_url: "https://page" }),
    });
    const info = await check_for_updates();
    expect(info).toMatchObject({ hasUpdate: true, latestVersion: "9.0.0", downloadUrl: "https://page" });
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
    ["no network", undefined, "Failed to fetch"],
  ])("%s on both sources ends in an error, never a rejection", async (_, answer, message) => {
    serve(answer ? { "/releases/latest": answer } : {});
    const info = await check_for_updates();
    expect(info).toMatchObject({ hasUpdate: false, error: message });
    expect(info.downloadUrl).toBe(`${BUILD.download_origin}/morvane/releases/${info.platform}`);
  });
});
