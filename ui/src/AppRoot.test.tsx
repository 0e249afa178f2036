import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppRoot, DOCS_URL } from "./AppRoot";
import { use_transport } from "./bridge";

(globalThis as unknown as { IS_REACT_ACT_ENVIRONMENT: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("AppRoot", () => {
  let container: HTMLDivElement;
  // Addresses opened; the start-up calls of the main window are not of interest here.
  const calls: [string, Record<string, unknown>][] = [];
  beforeEach(() => {
    localStorage.clear();
    calls.length = 0;
    use_transport({
      invoke: async (cmd, args) => {
        if (cmd === "open_in_browser") calls.push([cmd, args]);
        return null;
      },
      subscribe: () => {},
    });
    container = document.createElement("div");
    document.body.appendChild(container);
  });
  afterEach(() => {
    container.remove();
    use_transport(undefined);
    vi.unstubAllGlobals();
  });

  async function mount(path: string) {
    window.history.replaceState(null, "", path);
    const root = createRoot(container);
    await act(async () => root.render(<AppRoot />));
    return root;
  }

  it("sets the theme attribute from the stored preference", async () => {
    localStorage.setItem("morvane_theme", "auto");
    vi.stubGlobal("matchMedia", () => ({ matches: true }));
    const root = await mount("/");
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    act(() => root.unmount());
  });

  it.each([
    ["/", "main-window"],
    ["/compress", "compress-page"],
    ["/extract", "extract-page"],
  ])("route %s shows %s", async (path, id) => {
    const root = await mount(path);
    expect(container.querySelector(`[data-testid="${id}"]`)).not.toBeNull();
    act(() => root.unmount());
  });

  it("opens the documentation on F1 outside text fields only", async () => {
    const root = await mount("/");
    const input = document.createElement("input");
    container.appendChild(input);
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "F1", bubbles: true }));
    expect(calls).toEqual([]);
    const e = new KeyboardEvent("keydown", { key: "F1", bubbles: true, cancelable: true });
    window.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(true);
    expect(calls).toEqual([["open_in_browser", { url: DOCS_URL }]]);
    act(() => root.unmount());
  });
});
