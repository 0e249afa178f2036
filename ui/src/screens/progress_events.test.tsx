// Progress events name their operation: the compress dialog and the extract
// page show only the steps of the operation they started, not another
// operation's running at the same time (nor a bare percentage, which names
// none), nor a step that comes in after their call has answered.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { use_transport } from "../bridge";
import { CompressDialog } from "./compress/CompressDialog";
import { ExtractPage } from "./extract/ExtractPage";

(globalThis as unknown as { IS_REACT_ACT_ENVIRONMENT: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let deliver: (event: string, payload: unknown) => void;
let finish: (value: unknown) => void;
let operation: unknown;
let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  use_transport({
    invoke: (cmd, args) => {
      if (cmd !== "compress_files" && cmd !== "extract_archive")
        return Promise.resolve(cmd === "list_archive" ? [{ path: "a.txt", size: 1, chunks: 0 }] : null);
      operation = args.operationId;
      return new Promise((resolve) => (finish = resolve));
    },
    subscribe: (d) => (deliver = d),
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

const text = (id: string) => container.querySelector(`[data-testid="${id}"]`)?.textContent;
const flush = () => act(async () => {});
const send = (event: string, percent: number, stage: string, op = operation) =>
  act(() => deliver(event, { percent, stage, operation: op }));

describe.each([
  {
    screen: "compress dialog",
    event: "compress_progress",
    prefix: "compress",
    render: () => (
      <CompressDialog isOpen selectedFiles={["/w/a"]} currentDir="/w" onClose={() => {}} onSuccess={() => {}} />
    ),
    start: () => act(() => container.querySelector<HTMLElement>('[data-testid="compress-submit"]')!.click()),
    started: "Preparing compression engine...",
    answer: "/w/a.mrvn",
    done: "Archive created successfully!",
  },
  {
    screen: "extract page",
    event: "extract_progress",
    prefix: "extract",
    render: () => (
      <MemoryRouter initialEntries={[{ pathname: "/extract", state: { archivePath: "/w/a.zip", outputDir: "/w/o" } }]}>
        <ExtractPage />
      </MemoryRouter>
    ),
    start: () => act(() => container.querySelector<HTMLElement>('[data-testid="extract-submit"]')!.click()),
    started: "Extracting files from archive...",
    answer: { total: 1, succeeded: 1, failed: 0, damaged_files: [] },
    done: null,
  },
])("$screen", ({ event, prefix, render, start, started, answer, done }) => {
  it("shows only the steps of its own call", async () => {
    act(() => root.render(render()));
    await flush();
    send(event, 63, "Converting someone else's archive", null);
    await start();
    expect(typeof operation).toBe("string");
    expect(text(`${prefix}-stage`)).toBe(started);
    expect(text(`${prefix}-percent`)).toBe("0%");
    send(event, 63, "Converting someone else's archive", "op-other");
    act(() => deliver(event, 100));
    expect(text(`${prefix}-stage`)).toBe(started);
    expect(text(`${prefix}-percent`)).toBe("0%");

    send(event, 40, "Packing a (1/2)");
    expect(text(`${prefix}-stage`)).toBe("Packing a (1/2)");
    expect(text(`${prefix}-percent`)).toBe("40%");

    await act(async () => finish(answer));
    const after = text(`${prefix}-stage`);
    if (done) expect(after).toBe(done);
    // a step delivered after the answer changes nothing
    send(event, 97, "Writing the index");
    expect(text(`${prefix}-stage`)).toBe(after);
  });
});
