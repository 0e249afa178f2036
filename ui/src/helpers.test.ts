import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { use_transport } from "./bridge";
import {
  archive_extension,
  breadcrumb_segments,
  build_archive_folder_view,
  display_name,
  file_type_text,
  format_date,
  format_size,
  is_archive_name,
  is_drive_root,
  is_executable_name,
  join_path,
  open_url,
  parent_path,
  pick_archive,
  pick_folder,
  Preferences,
  resolve_theme,
} from "./helpers";

describe("format_size", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1025, "1 KB"],
    [1536, "1.5 KB"],
    [1048575, "1024 KB"],
    [1048576, "1 MB"],
    [1024 ** 5, "1024 TB"],
    [-1, "—"],
    [undefined, "—"],
    [Number.NaN, "—"],
    [Number.POSITIVE_INFINITY, "—"],
  ])("%s gives %s", (bytes, text) => expect(format_size(bytes as number)).toBe(text));
});

describe("format_date", () => {
  it("renders local time zero-padded, and a dash for a missing value", () => {
    const d = new Date(0);
    const p = (n: number) => String(n).padStart(2, "0");
    expect(format_date(0)).toBe(
      `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`,
    );
    expect(format_date(undefined)).toBe("—");
  });
});

describe("names", () => {
  it.each([
    ["Backup.TGZ", ".tar.gz"],
    ["a.tar.zst", ".tar.zst"],
    ["x.tbz", ".tbz"],
    ["plain", ""],
    ["odd.ta-r", ""],
    ["Report.ZIP", ".zip"],
  ])("archive_extension(%s) = %s", (name, ext) => expect(archive_extension(name)).toBe(ext));

  it("recognises archive and executable names", () => {
    expect(is_archive_name("part.Z01")).toBe(true);
    expect(is_archive_name("x.tar.lz4")).toBe(true);
    expect(is_archive_name("x.txt")).toBe(false);
    expect(is_executable_name("holiday.jpg.exe")).toBe(true);
    expect(is_executable_name("notes.txt")).toBe(false);
  });

  it.each([
    ["x.tbz", false, "TBZ File"],
    ["anything", true, "File folder"],
    ["a.tar.gz", false, "GZIP Compressed"],
    ["v.mrvn", false, "Morvane Vault"],
    ["data.dat", false, "DAT File"],
    ["README", false, "File"],
    ["main.cpp", false, "C/C++ Source"],
  ])("file_type_text(%s, %s) = %s", (name, dir, text) => expect(file_type_text(name, dir)).toBe(text));
});

describe("build_archive_folder_view", () => {
  const rows = [
    { path: "docs/", size: 0 },
    { path: "docs/a.txt", size: 10, modified: 5 },
    { path: "b.txt", size: 3 },
  ];
  it("shows folders first, summing their sizes", () => {
    const top = build_archive_folder_view(rows, "");
    expect(top.map((r) => [r.name, r.size, r.is_dir, r.attributes])).toEqual([
      ["docs", 10, true, "D"],
      ["b.txt", 3, false, "A"],
    ]);
    expect(top[0].modified).toBe(5);
    expect(top[1].modified).toBeNull();
  });
  it("shows one folder's contents", () => {
    const inside = build_archive_folder_view(rows, "\\docs\\");
    expect(inside.map((r) => r.path)).toEqual(["docs/a.txt"]);
    expect(inside[0].file_type).toBe("Text Document");
  });
});

describe("paths", () => {
  it.each([
    ["C:", true],
    ["c:\\", true],
    ["D:/", true],
    ["C:\\x", false],
  ])("is_drive_root(%s) = %s", (p, v) => expect(is_drive_root(p)).toBe(v));

  it.each([
    ["", "Home"],
    ["d:", "D:"],
    ["c:\\", "C:\\"],
    ["/", "/"],
    ["/home/user/", "user"],
  ])("display_name(%s) = %s", (p, v) => expect(display_name(p)).toBe(v));

  it.each([
    ["", null],
    ["C:\\", null],
    ["C:\\Users", "C:\\"],
    ["C:/a/b", "C:/a"],
    ["c:\\a\\b", "C:\\a"],
    ["/home/user", "/home"],
    ["/home", "/"],
    ["name", null],
  ])("parent_path(%s) = %s", (p, v) => expect(parent_path(p)).toBe(v));

  it("builds breadcrumbs", () => {
    expect(breadcrumb_segments("C:\\Users\\me").map((s) => s.path)).toEqual(["C:\\", "C:\\Users", "C:\\Users\\me"]);
    expect(breadcrumb_segments("/a/b").map((s) => [s.label, s.path])).toEqual([
      ["/", "/"],
      ["a", "/a"],
      ["b", "/a/b"],
    ]);
    expect(breadcrumb_segments("")).toEqual([]);
  });

  it.each([
    ["C:/data", "x/y", "C:\\data\\x\\y"],
    ["C:\\", "x", "C:\\x"],
    ["/", "x", "/x"],
    ["", "x", "x"],
    ["/home/me/", "/f", "/home/me/f"],
  ])("join_path(%s, %s) = %s", (b, n, v) => expect(join_path(b, n)).toBe(v));

  // On a POSIX system "\\" is part of a name: a rename in folder "x\\y", or of
  // "a\\b.txt", must stay in the same folder.
  it.each([
    ["/d/x\\y/a.txt", "a.txt", "/d/x\\y", "/d/x\\y/b.txt"],
    ["/d/a\\b.txt", "a\\b.txt", "/d", "/d/b.txt"],
    ["/d/x\\y\\", "x\\y\\", "/d", "/d/b.txt"],
    ["/\\", "\\", "/", "/b.txt"],
  ])("POSIX path %s: name %s, parent %s, sibling %s", (path, name, parent, sibling) => {
    expect(display_name(path)).toBe(name);
    expect(parent_path(path)).toBe(parent);
    expect(join_path(parent_path(path) ?? "", "b.txt")).toBe(sibling);
  });

  it("keeps backslashes of POSIX names in breadcrumbs", () => {
    expect(breadcrumb_segments("/x\\y/z").map((s) => s.path)).toEqual(["/", "/x\\y", "/x\\y/z"]);
  });
});

describe("theme and preferences", () => {
  beforeEach(() => localStorage.clear());

  it("resolves auto by the colour scheme and passes other values through", () => {
    const mm = vi.fn().mockReturnValue({ matches: true });
    vi.stubGlobal("matchMedia", mm);
    expect(resolve_theme("auto")).toBe("dark");
    mm.mockReturnValue({ matches: false });
    expect(resolve_theme("auto")).toBe("light");
    expect(resolve_theme("sepia")).toBe("sepia");
    expect(resolve_theme("")).toBe("light");
    vi.unstubAllGlobals();
  });

  it("reads defaults, stored values and damaged lists", () => {
    expect(Preferences.viewMode).toBe("details");
    expect(Preferences.theme).toBe("light");
    expect(Preferences.autoCheckUpdates).toBe(true);
    expect(Preferences.bookmarks).toEqual([]);
    localStorage.setItem("morvane_view_mode", "grid");
    localStorage.setItem("morvane_auto_check_updates", "yes");
    localStorage.setItem("morvane_bookmarks", "{not json");
    localStorage.setItem("morvane_theme", "");
    expect(Preferences.viewMode).toBe("grid");
    expect(Preferences.autoCheckUpdates).toBe(false);
    expect(Preferences.bookmarks).toEqual([]);
    expect(Preferences.theme).toBe("light");
    Preferences.savedTabs = [{ id: "tab-1", path: "/x", label: "x" }];
    expect(localStorage.getItem("morvane_saved_tabs")).toBe('[{"id":"tab-1","path":"/x","label":"x"}]');
  });
});

describe("wrappers over commands", () => {
  const calls: [string, Record<string, unknown>][] = [];
  let answer: (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
  beforeEach(() => {
    calls.length = 0;
    use_transport({
      invoke: (cmd, args) => {
        calls.push([cmd, args]);
        return answer(cmd, args);
      },
      subscribe: () => {},
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    use_transport(undefined);
    vi.restoreAllMocks();
  });

  it("pick_folder returns null on cancel without a second dialog", async () => {
    answer = async () => null;
    expect(await pick_folder("/home")).toBeNull();
    expect(calls).toEqual([["pick_folder_dialog", { defaultPath: "/home" }]]);
  });

  it("pick_archive falls back to the shell's dialog when the command fails", async () => {
    answer = async (cmd) => {
      if (cmd === "pick_archive_file") throw "not available";
      return "/tmp/a.zip";
    };
    expect(await pick_archive("/tmp")).toBe("/tmp/a.zip");
    expect(calls[1][0]).toBe("plugin:dialog|open");
    const options = calls[1][1].options as { filters: { name: string; extensions: string[] }[]; directory: boolean };
    expect(options.directory).toBe(false);
    expect(options.filters.map((f) => f.name)).toEqual(["Supported Archives", "All Files"]);
    // The window opens a split set from its first volume, so it is offered.
    expect(options.filters[0].extensions).toEqual(expect.arrayContaining(["zip", "mrvn", "001", "z01"]));
  });

  it("pick_folder gives null when both dialogs fail", async () => {
    answer = async () => {
      throw "broken";
    };
    expect(await pick_folder("")).toBeNull();
  });

  it("open_url falls back to a new window when the command refuses", async () => {
    answer = async () => {
      throw "Invalid URL protocol. Only http and https are allowed.";
    };
    const open = vi.fn();
    vi.stubGlobal("open", open);
    open_url("mailto:x@example.org");
    await new Promise((r) => setTimeout(r, 0));
    expect(open).toHaveBeenCalledWith("mailto:x@example.org", "_blank", "noopener,noreferrer");
    vi.unstubAllGlobals();
  });
});
