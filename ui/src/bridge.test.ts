import { afterEach, describe, expect, it } from "vitest";
import { call_command, CommandError, error_kind, listen_event, NATIVE_EVENT, use_transport } from "./bridge";

afterEach(() => {
  use_transport(undefined);
  delete (window as unknown as { webkit?: unknown }).webkit;
});

function fakeNative(reply: (message: { cmd: string; args: string }) => unknown) {
  const sent: { cmd: string; args: string }[] = [];
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: {
      morvane: {
        postMessage: async (m: { cmd: string; args: string }) => {
          sent.push(m);
          return reply(m);
        },
      },
    },
  };
  return sent;
}

describe("native transport", () => {
  it("sends the name and the arguments as JSON text and resolves with the value", async () => {
    const sent = fakeNative(() => JSON.stringify({ ok: true, value: { a: 1 } }));
    expect(await call_command("get_launch_action")).toEqual({ a: 1 });
    expect(await call_command("list_archive", { archivePath: "/x", password: null })).toEqual({ a: 1 });
    expect(sent).toEqual([
      { cmd: "get_launch_action", args: "{}" },
      { cmd: "list_archive", args: '{"archivePath":"/x","password":null}' },
    ]);
  });

  it("resolves null for commands without a value and rejects with the failure text unchanged", async () => {
    fakeNative((m) =>
      m.cmd === "close_app"
        ? JSON.stringify({ ok: true, value: null })
        : JSON.stringify({ ok: false, error: "Command x not found" }),
    );
    expect(await call_command("close_app")).toBeNull();
    const failure = await call_command("x").catch((e: unknown) => e);
    expect(String(failure)).toBe("Command x not found");
    expect(`${failure}`).toBe("Command x not found");
    expect(error_kind(failure)).toBeNull();
  });

  it.each([
    ["cancelled", "cancelled"],
    ["wrong_password", "wrong_password"],
    ["limit", "limit"],
    ["too_small", "too_small"],
    // a kind from a newer back end, or none at all, is no kind
    ["exploded", null],
    [7, null],
  ])("carries the kind %s of a failure beside its text", async (kind, expected) => {
    fakeNative(() => JSON.stringify({ ok: false, error: "Extraction cancelled by user", kind }));
    const failure = await call_command("extract_archive").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(CommandError);
    expect(String(failure)).toBe("Extraction cancelled by user");
    expect(error_kind(failure)).toBe(expected);
  });

  it("delivers events to the listeners of that name until they unsubscribe", async () => {
    fakeNative(() => JSON.stringify({ ok: true, value: null }));
    const got: unknown[] = [];
    const unlisten = await listen_event("compress_progress", (e) => got.push(e.payload));
    const send = (event: string, payload: unknown) =>
      window.dispatchEvent(new CustomEvent(NATIVE_EVENT, { detail: JSON.stringify({ event, payload }) }));
    send("compress_progress", { percent: 5, stage: "" });
    send("extract_progress", 7);
    send("compress_progress", 9);
    unlisten();
    send("compress_progress", 10);
    expect(got).toEqual([{ percent: 5, stage: "" }, 9]);
  });
});
