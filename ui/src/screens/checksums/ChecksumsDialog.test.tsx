import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { use_transport } from "../../bridge";
import { COPY_MARK_MS, ChecksumsDialog } from "./ChecksumsDialog";

(globalThis as unknown as { IS_REACT_ACT_ENVIRONMENT: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const digests = (path: string) => ({
  path,
  size: 0,
  crc32: "00000000",
  md5: `md5-of-${path}`,
  sha256: "e3b0",
  sha512: "cf83",
  blake3: "af13",
});

let container: HTMLDivElement;
let root: Root;
let pending: Map<string, (v: unknown) => void>;
beforeEach(() => {
  pending = new Map();
  use_transport({
    invoke: (_cmd, args) => new Promise((resolve) => pending.set(String(args.path), resolve)),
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
  vi.useRealTimers();
});

const md5 = () => container.querySelector('[data-testid="checksum-md5"] code')?.textContent;

describe("the checksums dialog", () => {
  it("shows only the file it is open for, even when an earlier answer comes late", async () => {
    act(() => root.render(<ChecksumsDialog key="/a" filePath="/a" onClose={() => {}} />));
    act(() => root.render(<ChecksumsDialog key="/b" filePath="/b" onClose={() => {}} />));
    await act(async () => pending.get("/b")!(digests("/b")));
    await act(async () => pending.get("/a")!(digests("/a")));
    expect(md5()).toBe("md5-of-/b");
    expect(container.querySelector('[data-testid="checksums-subtitle"]')?.textContent).toBe("b • 0 B");
  });

  it("marks one copied row at a time, for 1.5 s after its own click", async () => {
    vi.useFakeTimers();
    Object.assign(navigator, { clipboard: { writeText: async () => {} } });
    act(() => root.render(<ChecksumsDialog filePath="/a" onClose={() => {}} />));
    await act(async () => pending.get("/a")!(digests("/a")));
    const button = (key: string) => container.querySelector(`[data-testid="checksum-${key}"] button`)!;
    act(() => (button("md5") as HTMLButtonElement).click());
    act(() => vi.advanceTimersByTime(COPY_MARK_MS / 2));
    act(() => (button("sha256") as HTMLButtonElement).click());
    expect([button("md5").textContent, button("sha256").textContent]).toEqual(["Copy", "✓ Copied"]);
    act(() => vi.advanceTimersByTime(COPY_MARK_MS - 1));
    expect(button("sha256").textContent).toBe("✓ Copied");
    act(() => vi.advanceTimersByTime(1));
    expect(button("sha256").textContent).toBe("Copy");
  });
});
