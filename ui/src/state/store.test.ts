import { describe, expect, it } from "vitest";
import { create_store } from "./store";

describe("store", () => {
  it("tells subscribers of changes only, until they leave", () => {
    const s = create_store(1);
    const seen: number[] = [];
    const leave = s.subscribe(() => seen.push(s.get()));
    s.set(2);
    s.set(2); // no change, no call
    s.set((n) => n + 3);
    leave();
    s.set(9);
    expect(seen).toEqual([2, 5]);
    expect(s.get()).toBe(9);
  });
});
