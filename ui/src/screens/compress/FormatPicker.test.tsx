import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";
import { FormatPicker } from "./FormatPicker";

(globalThis as unknown as { IS_REACT_ACT_ENVIRONMENT: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function picker(format: string): HTMLElement {
  const container = document.createElement("div");
  act(() => createRoot(container).render(<FormatPicker format={format} disabled={false} onChoose={() => {}} />));
  return container;
}

describe("the format picker", () => {
  it("offers the vault first and marks the chosen format pressed", () => {
    const buttons = [...picker(".zip").querySelectorAll("button")];
    expect(buttons.map((b) => b.dataset.testid)).toEqual([
      "format-.mrvn",
      "format-.zip",
      "format-.7z",
      "format-.tar.br",
      "format-.tar.zst",
    ]);
    expect(buttons.filter((b) => b.getAttribute("aria-pressed") === "true").map((b) => b.dataset.testid)).toEqual([
      "format-.zip",
    ]);
  });

  // A stream sells itself as the tar inside it does; a format without a
  // button has no banner.
  it.each([
    [
      ".mrvn",
      "format-pitch-mrvn",
      ["30% tighter compression", "autonomous self-healing", "XChaCha20-Poly1305 encryption"],
    ],
    [".br", "format-pitch-zip", ["High-Density Brotli:"]],
    [".tar.zst", "format-pitch-zip", ["Ultra-Fast Zstd:"]],
    [".tar.gz", null, []],
  ])("%s", (format, look, bold) => {
    const banner = picker(format).querySelector(".format-pitch-banner");
    expect(banner?.classList.contains(look ?? "") ?? null).toBe(look === null ? null : true);
    expect([...(banner?.querySelectorAll("b") ?? [])].map((b) => b.textContent)).toEqual(bold);
    expect(banner?.textContent ?? "").not.toContain("**");
  });
});
