import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { LiveRegion } from "../components/LiveRegion";
import { MessageBanner } from "../components/MessageBanner";
import { announcement, progress_announcement } from "./announce";
import { show_message, cancel_message_timer } from "./messages";

(globalThis as unknown as { IS_REACT_ACT_ENVIRONMENT: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("progress_announcement", () => {
  it.each([
    // before, after, said
    [{ percent: 0, stage: "" }, { percent: 1, stage: "" }, null],
    [{ percent: 24, stage: "" }, { percent: 25, stage: "" }, "25%"],
    [{ percent: 26, stage: "" }, { percent: 49.9, stage: "" }, null],
    [{ percent: 10, stage: "" }, { percent: 80, stage: "" }, "80%"],
    [{ percent: 30, stage: "Reading" }, { percent: 31, stage: "Writing" }, "Writing 31%"],
    [{ percent: 30, stage: "Reading" }, { percent: 31, stage: "" }, null],
    [{ percent: 99, stage: "" }, { percent: 140, stage: "" }, "100%"],
    [{ percent: 60, stage: "" }, { percent: 0, stage: "" }, null],
  ])("%o then %o says %s", (before, after, said) => {
    expect(progress_announcement(before, after)).toBe(said);
  });

  it("says a few words, not one for every percent", () => {
    let said = 0;
    let before = { percent: 0, stage: "Compressing" };
    for (let p = 0; p <= 100; p += 0.5) {
      const after = { percent: p, stage: "Compressing" };
      if (progress_announcement(before, after) !== null) said++;
      before = after;
    }
    expect(said).toBe(4);
  });
});

describe("the live region", () => {
  let container: HTMLDivElement;
  let root: Root;
  beforeEach(() => {
    container = document.createElement("div");
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    cancel_message_timer();
  });

  it("is in the page before any text and reads messages of screens and of the window, repeats included", () => {
    act(() => root.render(<LiveRegion />));
    const region = container.querySelector('[data-testid="live-region"]')!;
    expect(region.getAttribute("aria-live")).toBe("polite");
    expect(region.textContent).toBe("");

    act(() => show_message("Copied 2 files", "success"));
    expect(region.textContent).toBe("Copied 2 files");
    const node = region.firstChild;
    act(() => show_message("Copied 2 files", "success"));
    expect(region.textContent).toBe("Copied 2 files");
    expect(region.firstChild).not.toBe(node);

    const banner = document.createElement("div");
    document.body.appendChild(banner);
    const bannerRoot = createRoot(banner);
    act(() => bannerRoot.render(<MessageBanner message={{ text: "Extraction failed: disk full", type: "error" }} />));
    expect(region.textContent).toBe("Extraction failed: disk full");
    const serial = announcement.get().serial;
    act(() => bannerRoot.render(<MessageBanner message={{ text: "", type: "info" }} />));
    expect(announcement.get().serial).toBe(serial);
    act(() => bannerRoot.unmount());
    banner.remove();
  });
});
