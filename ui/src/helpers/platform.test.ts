import { describe, expect, it } from "vitest";
import { trash_name } from "./platform";

describe("trash_name", () => {
  it.each([
    ["windows", "Recycle Bin"],
    ["linux", "Trash"],
    ["macos", "Trash"],
  ] as const)("on %s is %s", (platform, name) => expect(trash_name(platform)).toBe(name));
});
