import { describe, expect, it } from "vitest";
import { rating_band, space_saved, spread_text } from "./benchmark_logic";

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

describe("spread_text", () => {
  it.each([
    [5, 270.5, 330, "Median of 5 runs · range 270.5 – 330"],
    // An answer without rounds (an older back end) or of one round has none.
    [1, 10, 10, null],
    [undefined, 10, 20, null],
    [5, undefined, 20, null],
  ])("%s rounds, %s to %s", (rounds, min, max, want) => expect(spread_text(rounds, min, max)).toBe(want));
});
