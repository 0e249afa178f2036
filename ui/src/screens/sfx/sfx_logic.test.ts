import { describe, expect, it } from "vitest";
import { browsed_exe_path, default_exe_name, sent_exe_path } from "./sfx_logic";

describe("default_exe_name", () => {
  it.each([
    [["C:\\Work\\report.docx"], "C:\\Work", "C:\\Work\\report.exe"],
    [["C:\\Projects\\Site"], "C:\\", "C:\\Projects\\Site.exe"],
    [["C:\\Projects\\Site\\a", "C:\\Projects\\Site\\b"], "C:\\Projects\\Site", "C:\\Projects\\Site\\Site.exe"],
    [["C:\\Builds\\beta.old"], "C:\\", "C:\\Builds\\beta.exe"],
    [["/home/u/a", "/home/u/b"], "C:\\", "C:\\a.exe"],
    [["/home/u/a.txt", "/home/u/b"], "", "/home/u/a.exe"],
    [["report.docx"], "", "report.exe"],
    [["report.docx"], "/w", "/w/report.exe"],
    [[], "/home/u/proj", "/home/u/proj/proj.exe"],
    [[], "C:\\", "C:\\Archive.exe"],
    [[], "", "Archive.exe"],
    [["C:\\"], "C:\\", "C:\\Archive.exe"],
  ])("%j in %s", (paths, dir, want) => expect(default_exe_name(paths, dir)).toBe(want));
});

describe("exe names", () => {
  it.each([
    ["Setup", "Setup.exe"],
    [" Setup.EXE ", "Setup.EXE"],
    ["/a/b.exe", "/a/b.exe"],
  ])("sends %s as %s", (typed, want) => expect(sent_exe_path(typed)).toBe(want));

  it.each([
    ["/out", "/w/Setup.EXE", "/out/Setup.EXE.exe"],
    ["/out", "/w/tool.exe", "/out/tool.exe"],
    ["/out", "", "/out/Archive.exe"],
  ])("browse to %s with %s gives %s", (folder, output, want) => expect(browsed_exe_path(folder, output)).toBe(want));
});
