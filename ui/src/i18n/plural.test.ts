import { describe, expect, it } from "vitest";
import { count_text } from "./plural";

describe("count_text", () => {
  it.each([
    [0, "item", "0 items"],
    [1, "item", "1 item"],
    [2, "item", "2 items"],
    [1, "file", "1 file"],
    [100000, "entry", "100000 entries"],
  ] as const)("%i %s reads %s", (n, noun, text) => expect(count_text(n, noun)).toBe(text));
});
