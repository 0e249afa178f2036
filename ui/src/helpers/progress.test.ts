import { describe, expect, it } from "vitest";
import { apply_progress, bar_width } from "./progress";

describe("apply_progress", () => {
  const start = { percent: 10, stage: "Packing a (1/2)..." };
  it.each<[string, unknown, { percent: number; stage: string }]>([
    ["a bare number sets the percent", 55, { percent: 55, stage: "Packing a (1/2)..." }],
    ["a record sets both", { percent: 70, stage: "Complete!" }, { percent: 70, stage: "Complete!" }],
    ["a record without a stage keeps it", { percent: 80 }, { percent: 80, stage: "Packing a (1/2)..." }],
    ["a wrong-typed field is skipped", { percent: "90", stage: 3 }, start],
    ["null changes nothing", null, start],
    ["text changes nothing", "100", start],
    ["not a number changes nothing", NaN, start],
  ])("%s", (_, payload, want) => expect(apply_progress(start, payload)).toEqual(want));
});

describe("bar_width", () => {
  it.each([
    [-5, 0],
    [0, 0],
    [42.6, 42.6],
    [100, 100],
    [140, 100],
  ])("%d fills %d", (percent, want) => expect(bar_width(percent)).toBe(want));
});
