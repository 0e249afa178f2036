import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { AppRoot } from "../AppRoot";
import { use_transport } from "../bridge";
import { ErrorBoundary } from "../components/ErrorBoundary";
import { DialogBody, DialogFooter, DialogHeader } from "./DialogParts";
import { Modal } from "./Modal";

(globalThis as unknown as { IS_REACT_ACT_ENVIRONMENT: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
const calls: string[] = [];

beforeEach(() => {
  calls.length = 0;
  use_transport({
    invoke: async (cmd) => {
      if (cmd === "open_in_browser") calls.push(cmd);
      return null;
    },
    subscribe: () => {},
  });
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  use_transport(undefined);
});

function key(target: Element, k: string, shiftKey = false) {
  const e = new KeyboardEvent("keydown", { key: k, shiftKey, bubbles: true, cancelable: true });
  act(() => {
    target.dispatchEvent(e);
  });
  return e;
}

describe("Modal", () => {
  it("closes on Escape and on the backdrop, not on a click inside", () => {
    let closed = 0;
    act(() =>
      root.render(
        <Modal title="T" onClose={() => closed++}>
          <button>inside</button>
        </Modal>,
      ),
    );
    const backdrop = container.querySelector('[data-testid="modal-backdrop"]')!;
    const button = container.querySelector("button")!;
    act(() => {
      button.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    });
    expect(closed).toBe(0);
    key(button, "Escape");
    expect(closed).toBe(1);
    act(() => {
      backdrop.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    });
    expect(closed).toBe(2);
  });

  it("keeps the focus inside and wraps around with Tab", () => {
    act(() =>
      root.render(
        <Modal title="T" onClose={() => {}}>
          <button id="a">a</button>
          <input id="b" />
          <button id="c">c</button>
        </Modal>,
      ),
    );
    const [a, c] = [container.querySelector("#a") as HTMLElement, container.querySelector("#c") as HTMLElement];
    expect(document.activeElement).toBe(a);
    c.focus();
    expect(key(c, "Tab").defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(a);
    expect(key(a, "Tab", true).defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(c);
  });

  it("is named by the title its header shows, and by its own title without a header", () => {
    let closed = 0;
    const dialog = (header: boolean) => (
      <Modal title="Fallback name" onClose={() => {}}>
        {header && <DialogHeader title="Shown title" subtitle="below" onClose={() => closed++} />}
        <DialogBody>
          <p>body</p>
        </DialogBody>
        <DialogFooter>
          <button>OK</button>
        </DialogFooter>
      </Modal>
    );
    act(() => root.render(dialog(true)));
    const panel = container.querySelector('[role="dialog"]')!;
    const id = panel.getAttribute("aria-labelledby");
    expect(id).toBeTruthy();
    expect(panel.hasAttribute("aria-label")).toBe(false);
    expect(document.getElementById(id!)?.textContent).toBe("Shown title");
    expect(panel.querySelector(".modal-win-footer")?.textContent).toBe("OK");
    act(() => (panel.querySelector('button[aria-label="Close"]') as HTMLElement).click());
    expect(closed).toBe(1);

    act(() => root.render(dialog(false)));
    expect(panel.getAttribute("aria-label")).toBe("Fallback name");
    expect(panel.hasAttribute("aria-labelledby")).toBe(false);
  });

  it("keeps the window's shortcuts quiet while open", async () => {
    window.history.replaceState(null, "", "/");
    await act(async () => root.render(<AppRoot />));
    const second = document.createElement("div");
    document.body.appendChild(second);
    const modalRoot = createRoot(second);
    act(() =>
      modalRoot.render(
        <Modal title="T" onClose={() => {}}>
          <button>x</button>
        </Modal>,
      ),
    );
    key(second.querySelector("button")!, "F1");
    key(document.body, "F1");
    expect(calls).toEqual([]);
    act(() => modalRoot.unmount());
    second.remove();
    key(document.body, "F1");
    expect(calls).toEqual(["open_in_browser"]);
  });
});

describe("ErrorBoundary", () => {
  it("shows the failure instead of a blank window", () => {
    const Broken = () => {
      throw new Error("screen failed");
    };
    const original = console.error;
    console.error = () => {};
    try {
      act(() =>
        root.render(
          <ErrorBoundary>
            <Broken />
          </ErrorBoundary>,
        ),
      );
    } finally {
      console.error = original;
    }
    expect(container.querySelector('[data-testid="error-screen"]')?.textContent).toContain("screen failed");
  });
});
