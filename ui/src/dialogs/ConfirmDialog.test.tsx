// The window's own confirmation: Cancel starts with the focus, Escape and
// Cancel answer no, the destroying button yes, and a new question answers
// the one it replaces no.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConfirmDialog, ConfirmHost } from "./ConfirmDialog";
import { ask_confirmation, pending_confirmation } from "./confirm";

(globalThis as unknown as { IS_REACT_ACT_ENVIRONMENT: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
  act(() => root.render(<ConfirmHost />));
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  pending_confirmation.set(null);
});

const QUESTION = {
  title: "Delete from Archive?",
  text: "It cannot be undone.",
  subject: "2024 plan.txt",
  confirm: "Delete",
};
const find = (id: string) => container.querySelector<HTMLElement>(`[data-testid="${id}"]`);

function ask(): Promise<boolean> {
  let answer!: Promise<boolean>;
  act(() => {
    answer = ask_confirmation(QUESTION);
  });
  return answer;
}

describe("ConfirmHost", () => {
  it("starts on Cancel, names its subject in its own direction and draws the destroying button as such", async () => {
    const answer = ask();
    expect(document.activeElement).toBe(find("confirm-cancel"));
    expect(container.querySelector('bdi[dir="auto"]')?.textContent).toBe("2024 plan.txt");
    expect(find("confirm-yes")?.className).toBe("modal-btn-danger");
    act(() => find("confirm-cancel")!.click());
    expect(await answer).toBe(false);
    expect(find("confirm-dialog")).toBeNull();
  });

  it.each([
    ["Escape", false],
    ["the destroying button", true],
  ] as const)("answers %s with %s", async (how, yes) => {
    const answer = ask();
    act(() => {
      if (how === "Escape")
        find("confirm-cancel")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      else find("confirm-yes")!.click();
    });
    expect(await answer).toBe(yes);
  });

  it("answers a replaced question no", async () => {
    const first = ask();
    const second = ask();
    expect(await first).toBe(false);
    act(() => find("confirm-yes")!.click());
    expect(await second).toBe(true);
  });
});

describe("ConfirmDialog with answers that lose nothing", () => {
  it("starts on the safe answer, which Enter presses, and Escape still cancels", () => {
    const chosen = vi.fn();
    const confirmed = vi.fn();
    const cancelled = vi.fn();
    act(() =>
      root.render(
        <ConfirmDialog
          title="Replace?"
          cancel="Stop"
          choices={[
            { label: "Skip", testId: "skip", onChoose: () => chosen("skip") },
            { label: "Keep Both", testId: "keep", onChoose: () => chosen("keep"), safe: true },
          ]}
          confirm="Replace"
          onConfirm={confirmed}
          onCancel={cancelled}
        >
          <p>a.txt</p>
        </ConfirmDialog>,
      ),
    );
    expect(document.activeElement).toBe(find("keep"));
    expect(find("confirm-cancel")?.textContent).toContain("Stop");
    expect(find("confirm-yes")?.className).toBe("modal-btn-danger");
    // A focused button's Enter is its click.
    act(() => (document.activeElement as HTMLElement).click());
    expect(chosen).toHaveBeenCalledWith("keep");
    act(() => find("keep")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(cancelled).toHaveBeenCalledTimes(1);
    expect(confirmed).not.toHaveBeenCalled();
  });
});
