import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { DeleteTarget } from "../../state/dialogs";
import { ShredConfirmDialog } from "./ShredConfirmDialog";

(globalThis as unknown as { IS_REACT_ACT_ENVIRONMENT: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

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
});

const target = (name: string, size?: number, is_dir = false): DeleteTarget => ({
  name,
  path: `/d/${name}`,
  size,
  is_dir,
});
const files = (n: number, size?: number) => Array.from({ length: n }, (_, i) => target(`f${i}`, size));

function show(targets: DeleteTarget[], { secure = false, busy = false } = {}) {
  const seen = { closed: 0, confirmed: 0 };
  act(() =>
    root.render(
      <ShredConfirmDialog
        isOpen
        isSecure={secure}
        targets={targets}
        busy={busy}
        onClose={() => seen.closed++}
        onConfirm={() => seen.confirmed++}
      />,
    ),
  );
  return seen;
}
const text = (id: string) => container.querySelector(`[data-testid="${id}"]`)?.textContent;

describe("the delete confirmation", () => {
  it.each([
    ["one file of 0 bytes shows no size", [target("a.txt", 0)], false, "Delete Item?", "📄 a.txt"],
    ["one folder without a size", [target("docs", undefined, true)], false, "Delete Item?", "📁 docs"],
    ["one file with its size", [target("a.bin", 1536)], true, "Permanently Shred File?", "📄 a.bin1.5 KB"],
    ["sizes all absent total 0 B", files(3), false, "Delete 3 Items?", "3 selected items (0 B)• f0• f1• f2"],
    [
      "five names and no more line",
      files(5, 1),
      true,
      "Permanently Shred 5 Files?",
      "5 selected items (5 B)• f0• f1• f2• f3• f4",
    ],
    [
      "six targets: five names and one more",
      files(6, 1),
      false,
      "Delete 6 Items?",
      "6 selected items (6 B)• f0• f1• f2• f3• f4...and 1 more items",
    ],
  ])("%s", (_what, targets, secure, title, box) => {
    show(targets, { secure });
    expect(text("shred-title")).toBe(title);
    expect(text("shred-targets")).toBe(box);
  });

  it("says the trash is unavailable before a permanent deletion", () => {
    show(files(2));
    (container.querySelector('[data-testid="shred-confirm"]') as HTMLElement).focus();
    act(() =>
      root.render(
        <ShredConfirmDialog
          isOpen
          isSecure={false}
          targets={files(2)}
          busy={false}
          trashRefused="Trashing on system internal mounts is not supported"
          onClose={() => {}}
          onConfirm={() => {}}
        />,
      ),
    );
    expect(text("shred-title")).toBe("Delete 2 Items Permanently?");
    expect(text("shred-trash-refused")).toContain("Trashing on system internal mounts is not supported");
    expect(text("shred-confirm")).toMatch(/Delete Permanently$/);
    expect((document.activeElement as HTMLElement).textContent).toMatch(/^Cancel/);
  });

  it("starts with Cancel focused, so Enter cancels", () => {
    show(files(2));
    expect((document.activeElement as HTMLElement).textContent).toMatch(/^Cancel/);
  });

  it("cannot be closed or confirmed again while processing", () => {
    const seen = show(files(2), { busy: true });
    expect(container.querySelector('[data-testid="shred-confirm"]')?.textContent).toMatch(/Processing\.\.\.$/);
    for (const button of container.querySelectorAll("button")) expect(button.disabled).toBe(true);
    const backdrop = container.querySelector('[data-testid="modal-backdrop"]')!;
    act(() => {
      backdrop.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
      backdrop.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    expect(seen).toEqual({ closed: 0, confirmed: 0 });
  });
});
