// The one channel between the front end and the window program.
//
// Two transports, chosen when first used:
//  - native: the window program's script message handler, which answers each
//    message with {ok, value} or {ok: false, error}; events arrive as DOM
//    events that the program dispatches on window;
//  - http: used only when the page is served over http by the end-to-end test
//    server: commands are POSTed to /__ipc/invoke, events arrive over
//    /__ipc/events as server-sent events.
// Screens never see either: they call call_command and listen_event.

import { ERROR_KINDS, type ErrorKind } from "./api/contract.gen";

export type EventHandler<T = unknown> = (event: { event: string; payload: T }) => void;
export type Unlisten = () => void;

interface Answer {
  ok: boolean;
  value?: unknown;
  error?: unknown;
  kind?: unknown;
}

// What a failure means, whatever its text says: screens switch on this, and
// show the text. The kinds are generated from the back end's error table.
export type { ErrorKind };

// A command's failure: its text, unchanged, and its kind (null when it has
// none, a bad argument say). It reads as its text wherever it is shown.
export class CommandError extends Error {
  readonly kind: ErrorKind | null;
  constructor(text: string, kind: unknown = null) {
    super(text);
    this.name = "CommandError";
    this.kind = typeof kind === "string" && Object.hasOwn(ERROR_KINDS, kind) ? (kind as ErrorKind) : null;
  }
  toString(): string {
    return this.message;
  }
}

// The kind of a failure a call rejected with; null for any other value.
export function error_kind(error: unknown): ErrorKind | null {
  return error instanceof CommandError ? error.kind : null;
}

interface Transport {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  subscribe(deliver: (event: string, payload: unknown) => void): void;
}

// The name under which the window program registers its message handler.
const HANDLER = "morvane";
// The DOM event on window that carries the program's events.
export const NATIVE_EVENT = "morvane:event";

interface NativeHandler {
  postMessage(message: unknown): Promise<unknown>;
}

function nativeHandler(): NativeHandler | undefined {
  const w = window as unknown as { webkit?: { messageHandlers?: Record<string, NativeHandler> } };
  return w.webkit?.messageHandlers?.[HANDLER];
}

function settle(answer: unknown): unknown {
  const a = (typeof answer === "string" ? JSON.parse(answer) : answer) as Answer;
  if (a && a.ok) return a.value ?? null;
  throw new CommandError(String(a?.error ?? "The window program gave no answer"), a?.kind);
}

let nativeListening = false;

const nativeTransport = (handler: NativeHandler): Transport => ({
  async invoke(cmd, args) {
    return settle(await handler.postMessage({ cmd, args: JSON.stringify(args) }));
  },
  subscribe(deliver) {
    if (nativeListening) return;
    nativeListening = true;
    window.addEventListener(NATIVE_EVENT, (e) => {
      const detail = (e as CustomEvent<string>).detail;
      if (typeof detail !== "string") return;
      const { event, payload } = JSON.parse(detail) as { event: string; payload: unknown };
      deliver(event, payload);
    });
  },
});

const httpTransport: Transport = {
  async invoke(cmd, args) {
    const response = await fetch(`/__ipc/invoke/${encodeURIComponent(cmd)}`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(args),
      credentials: "same-origin",
    });
    return settle(await response.json());
  },
  subscribe(deliver) {
    const source = new EventSource("/__ipc/events");
    source.onmessage = (m) => {
      const { event, payload } = JSON.parse(m.data) as { event: string; payload: unknown };
      deliver(event, payload);
    };
  },
};

let transport: Transport | undefined;
const listeners = new Map<string, Set<EventHandler>>();

function deliver(event: string, payload: unknown) {
  for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload });
}

function current(): Transport {
  if (!transport) {
    const handler = nativeHandler();
    if (handler) transport = nativeTransport(handler);
    else if (location.protocol === "http:") transport = httpTransport;
    else throw new CommandError("The window program's command channel is not available", "io");
    transport.subscribe(deliver);
  }
  return transport;
}

// For tests: use `t` from now on.
export function use_transport(t: Transport | undefined) {
  transport = t;
  listeners.clear();
  t?.subscribe(deliver);
}

// Calls a command of the window program. Resolves with its JSON answer
// (null for commands that answer nothing); rejects with a CommandError: its
// failure text, unchanged, and its kind. No timeout, no retry.
export async function call_command<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await current().invoke(cmd, args)) as T;
}

// Subscribes to an event; resolves to the action that unsubscribes.
export async function listen_event<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  current();
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  const h = handler as EventHandler;
  set.add(h);
  return () => {
    listeners.get(event)?.delete(h);
  };
}
