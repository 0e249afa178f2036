import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { read_stored_language, set_language } from "../../i18n";
import { folder } from "../../state/browser";
import { RibbonBar } from "./RibbonBar";

(globalThis as unknown as { IS_REACT_ACT_ENVIRONMENT: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  localStorage.clear();
  act(() => {
    read_stored_language();
    folder.set((f) => ({ ...f, archive: null }));
  });
});

describe("the ribbon", () => {
  it("redraws its translated texts when the language changes, menu names staying English", () => {
    folder.set((f) => ({
      ...f,
      archive: { archivePath: "/a/x.zip", archiveName: "x.zip", innerPath: "", entries: [], totalSize: 0 },
    }));
    const container = document.createElement("div");
    const root = createRoot(container);
    act(() => root.render(<RibbonBar />));
    const label = (id: string) =>
      container.querySelector(`[data-testid="${id}"] .rb-tool-label`)?.textContent ??
      container.querySelector(`[data-testid="${id}"]`)?.textContent;
    expect(label("tool-extract-all")).toBe("Extract All");
    act(() => set_language("de"));
    expect([label("tool-extract-all"), label("tool-verify"), label("tool-close")]).toEqual([
      "Alle entpacken",
      "Prüfen",
      "Schließen",
    ]);
    expect(label("menu-file")).toBe("File ▾");
    expect(container.querySelector(".rb-archive-badge b")?.textContent).toBe("ARCHIV");
    act(() => set_language("sw"));
    expect(label("tool-extract-all")).toBe("Extract All");
    act(() => root.unmount());
  });
});
