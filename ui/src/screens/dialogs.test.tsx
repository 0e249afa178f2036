// The dialogs' behaviour over a fake command channel: what they send, and
// what they do with answers that come late, fail or race.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { use_transport } from "../bridge";
import { BenchmarkDialog } from "./benchmark/BenchmarkDialog";
import { CompressDialog } from "./compress/CompressDialog";
import { SfxDialog } from "./sfx/SfxDialog";

(globalThis as unknown as { IS_REACT_ACT_ENVIRONMENT: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

type Answer = (args: Record<string, unknown>) => Promise<unknown>;
let answers: Record<string, Answer>;
let sent: { cmd: string; args: Record<string, unknown> }[];
let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  answers = {};
  sent = [];
  use_transport({
    invoke: (cmd, args) => {
      sent.push({ cmd, args });
      return (answers[cmd] ?? (async () => null))(args);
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
  vi.useRealTimers();
});

const $ = (id: string) => container.querySelector<HTMLElement>(`[data-testid="${id}"]`)!;
const flush = () => act(async () => {});

function type(id: string, value: string) {
  const input = $(id) as HTMLInputElement;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

function press(target: Element, key: string) {
  act(() => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  });
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe("compress dialog", () => {
  const props = { isOpen: true, selectedFiles: ["/w/a"], currentDir: "/w", onClose: () => {}, onSuccess: () => {} };

  it("keeps only the answer to the latest strength check", async () => {
    const pending: Record<string, ReturnType<typeof deferred<unknown>>> = {};
    answers.check_password_strength = (args) => (pending[args.password as string] = deferred()).promise;
    act(() => root.render(<CompressDialog {...props} />));
    act(() => $("compress-protect").click());
    type("compress-password", "a");
    type("compress-password", "ab");
    await act(async () => pending.ab.resolve({ score: 4, crack_time: "centuries" }));
    await act(async () => pending.a.resolve({ score: 0, crack_time: "instant" }));
    expect($("strength-meter").dataset.score).toBe("4");
    expect($("strength-meter").textContent).toContain("(crack time: centuries)");
  });

  it("Enter submits from a field or a check box, never from the password field", async () => {
    act(() => root.render(<CompressDialog {...props} />));
    act(() => $("compress-protect").click());
    type("compress-password", "pw");
    press($("compress-password"), "Enter");
    press(container.querySelector(".format-button")!, "Enter");
    await flush();
    expect(sent.filter((s) => s.cmd === "compress_files")).toHaveLength(0);
    press($("compress-gitignore"), "Enter");
    await flush();
    expect(sent.filter((s) => s.cmd === "compress_files")).toHaveLength(1);
  });

  it("reports the name as typed after a split, 500 ms after success", async () => {
    vi.useFakeTimers();
    const onSuccess = vi.fn();
    const onClose = vi.fn();
    answers.compress_files = async () => "/w/a.mrvn.001";
    act(() => root.render(<CompressDialog {...props} onSuccess={onSuccess} onClose={onClose} />));
    act(() => $("compress-submit").click());
    await flush();
    expect(onSuccess).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(500));
    expect(onSuccess).toHaveBeenCalledWith("/w/a.mrvn");
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("offers levels only for the vault; a foreign format names the one method it is written with", () => {
    act(() => root.render(<CompressDialog {...props} />));
    expect($("tile-max")).not.toBeNull();
    expect($("compress-method")).toBeNull();
    for (const [name, method] of [
      ["/w/a.zip", "Deflate, level 9"],
      ["/w/a.tgz", "gzip (Deflate), level 6"],
      ["/w/a.bin.xz", "xz (LZMA2), preset 6"],
    ]) {
      type("compress-output", name);
      expect($("tile-max"), name).toBeNull();
      expect($("compress-method").textContent, name).toContain(method);
    }
    type("compress-output", "/w/a.mrvn");
    expect($("tile-fast")).not.toBeNull();
  });

  it("sets the fields again when it opens on other files, keeping the tile", async () => {
    act(() => root.render(<CompressDialog {...props} />));
    act(() => $("tile-max").click());
    type("compress-output", "/elsewhere/x.zip");
    // the main window unmounts the dialog when it closes
    act(() => root.render(<></>));
    act(() => root.render(<CompressDialog {...props} selectedFiles={["/w/b.txt"]} />));
    expect(($("compress-output") as HTMLInputElement).value).toBe("/w/b.mrvn");
    expect($("tile-max").className).toContain("active");
  });
});

describe("benchmark dialog", () => {
  it("a failed rerun shows the error above the earlier result", async () => {
    answers.run_benchmark = async () => ({
      cpu_brand: "",
      cpu_cores: 8,
      data_size_mb: 16,
      compress_speed_mbs: 1234,
      compress_ratio: 3,
      decompress_speed_mbs: 5000,
      hash_speed_mbs: 9000,
      rating_score: 0,
    });
    act(() => root.render(<BenchmarkDialog isOpen onClose={() => {}} />));
    act(() => $("bench-size-16").click());
    act(() => $("bench-start").click());
    await flush();
    expect(sent.at(-1)!.args).toEqual({ dataSizeMb: 16 });
    expect($("bench-cpu").textContent).toBe("Host Processor");
    expect($("bench-rating")).toBeNull();
    expect($("bench-compress").textContent).toContain("(67% space saved)");
    expect($("bench-start").textContent).toContain("Run Again");
    answers.run_benchmark = async () => Promise.reject("Benchmark failed: out of memory");
    act(() => $("bench-start").click());
    await flush();
    expect($("bench-error").textContent).toBe("Error running benchmark: Benchmark failed: out of memory");
    expect($("bench-result")).not.toBeNull();
  });
});

describe("self-extractor dialog", () => {
  it("sends the name with .exe and the tile's level, and counts the packed files", async () => {
    vi.useFakeTimers();
    const onSuccess = vi.fn();
    answers.create_sfx_archive = async () => ({
      success: true,
      output_path: "/w/Setup.exe",
      file_count: 12,
      total_uncompressed_size: 1,
      archive_size: 1,
    });
    act(() =>
      root.render(<SfxDialog isOpen selectedFiles={[]} currentDir="/w" onClose={() => {}} onSuccess={onSuccess} />),
    );
    type("sfx-output", " /w/Setup ");
    act(() => $("sfx-tile-max").click());
    act(() => $("sfx-create").click());
    await flush();
    expect(sent.at(-1)).toEqual({
      cmd: "create_sfx_archive",
      args: { options: { files: ["/w"], output_path: "/w/Setup.exe", compression_level: 9 }, overwrite: false },
    });
    expect(container.textContent).toContain("SFX Archive created successfully! (12 files)");
    act(() => vi.advanceTimersByTime(1200));
    expect(onSuccess).toHaveBeenCalledWith("/w/Setup.exe");
  });

  it("an answer without success is a failure, and the dialog can try again", async () => {
    answers.create_sfx_archive = async () => ({ success: false });
    act(() =>
      root.render(
        <SfxDialog isOpen selectedFiles={["/w/a"]} currentDir="/w" onClose={() => {}} onSuccess={() => {}} />,
      ),
    );
    act(() => $("sfx-create").click());
    await flush();
    expect(container.textContent).toContain("Failed to generate SFX archive.");
    expect(($("sfx-create") as HTMLButtonElement).disabled).toBe(false);
  });
});
