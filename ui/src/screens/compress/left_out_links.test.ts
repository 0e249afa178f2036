import { describe, expect, it } from "vitest";
import { left_out_text } from "./left_out_links";

describe("left_out_text", () => {
  it.each([
    [{ links_left_out: 1, links: ["/w/p/a"] }, "1 link was left out (links inside folders are not followed): /w/p/a"],
    [
      { links_left_out: 2, links: ["/w/p/a", "/w/p/b"] },
      "2 links were left out (links inside folders are not followed): /w/p/a, /w/p/b",
    ],
    // Only the first ones are named; the count says how many more.
    [
      { links_left_out: 25, links: ["/w/a", "/w/b"] },
      "25 links were left out (links inside folders are not followed): /w/a, /w/b and 23 more",
    ],
  ])("%j", (notice, tail) => {
    expect(left_out_text(notice)).toBe(`Archive created; ${tail}`);
  });
});
