import { describe, expect, it } from "vitest";
import { rating_band, space_saved } from "./benchmark_logic";

describe("rating_band", () => {
  it.each([
    [25000, "Ultra High Performance"],
    [20000, "Ultra High Performance"],
    [19999, "Very Fast"],
    [10000, "Very Fast"],
    [5000, "Good Performance"],
    [4999, "Standard"],
    [0, "Standard"],
  ])("%i is %s", (score, label) => expect(rating_band(score).label).toBe(label));
});

describe("space_saved", () => {
  it.each([
    [0, 0],
    [2, 50],
    [4, 75],
    [0.5, -100],
    [1, 0],
  ])("ratio %d saves %i%%", (ratio, want) => expect(space_saved(ratio)).toBe(want));
});
