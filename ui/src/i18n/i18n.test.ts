import { describe, expect, it } from "vitest";
import { current_language, has_language, set_language, translate } from ".";

describe("interface languages", () => {
  it("load on demand, fall back to English, then to the key", async () => {
    expect(has_language("de")).toBe(true);
    expect(has_language("xx")).toBe(false);
    await set_language("de");
    expect(current_language()).toBe("de");
    expect(translate("menu.file")).toBe("File");
    expect(translate("no.such.key")).toBe("no.such.key");
    await expect(set_language("xx")).rejects.toThrow("No interface language xx");
    expect(current_language()).toBe("de");
  });
});
