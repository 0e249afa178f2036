// Every command of the window program with its arguments and its answer,
// and every event with its payload, as the contract (contract.json) gives
// them. Screens call `invoke` and `listen` from here, so a misspelt
// command, argument key or event name is a compile error. Paths are wire text (docs/wire-paths.md): show them, join
// them with "/", send them back as they came.
import { call_command, listen_event, type Unlisten } from "../bridge";

export * from "./contract.gen";
import type { ContractCommands, ContractEvents, Path } from "./contract.gen";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: Path;
  filters?: DialogFilter[];
}

type NoArgs = Record<string, never>;

// The commands of the contract, and the shell's own open dialog, which
// the shell answers before the dispatcher sees the call.
export interface Commands extends ContractCommands {
  "plugin:dialog|open": { args: { options: OpenDialogOptions }; result: Path | Path[] | null };
}

export type CommandName = keyof Commands;

export type Events = ContractEvents;

export type EventName = keyof Events;

// Arguments may be left out only when every key is optional.
type ArgsParam<K extends CommandName> = NoArgs extends Commands[K]["args"]
  ? [args?: Commands[K]["args"]]
  : [args: Commands[K]["args"]];

export function invoke<K extends CommandName>(command: K, ...args: ArgsParam<K>): Promise<Commands[K]["result"]> {
  return call_command<Commands[K]["result"]>(command, (args[0] ?? {}) as Record<string, unknown>);
}

export function listen<K extends EventName>(event: K, handler: (payload: Events[K]) => void): Promise<Unlisten> {
  return listen_event<Events[K]>(event, (e) => handler(e.payload));
}

// `listen` for an effect: the stopper it returns works at once, even before
// the listener is in place.
export function listen_until_stopped<K extends EventName>(event: K, handler: (payload: Events[K]) => void): () => void {
  let stop: Unlisten | undefined;
  let gone = false;
  void listen(event, handler).then((s) => {
    if (gone) s();
    else stop = s;
  });
  return () => {
    gone = true;
    stop?.();
  };
}

let operations = 0;

// A fresh id for one long operation: sent as its `operationId`, it comes
// back in the operation's progress events and notices.
export function new_operation_id(): string {
  operations += 1;
  return `op-${Date.now().toString(36)}-${operations}`;
}

// Whether a progress event or notice belongs to `operation` (null: no
// operation runs, so nothing does). Another operation's payload does not,
// nor does a bare percentage, which names none.
export function is_operation_event(operation: string | null, payload: unknown): boolean {
  if (operation === null || typeof payload !== "object" || payload === null) return false;
  return (payload as { operation?: unknown }).operation === operation;
}
