// The main window's one message line: a new message replaces the last, and
// each stays 5 s from when it was shown.
import { announce } from "./announce";
import { create_store } from "./store";

export type MessageKind = "info" | "success" | "error";

export interface Message {
  text: string;
  kind: MessageKind;
}

export const MESSAGE_MS = 5000;

export const message = create_store<Message>({ text: "", kind: "info" });

let clear_timer: ReturnType<typeof setTimeout> | undefined;

export function show_message(text: string, kind: MessageKind = "info"): void {
  if (clear_timer !== undefined) clearTimeout(clear_timer);
  message.set({ text, kind });
  announce(text);
  clear_timer = setTimeout(() => {
    clear_timer = undefined;
    message.set((m) => ({ ...m, text: "" }));
  }, MESSAGE_MS);
}

// The window going away must not leave a timer behind.
export function cancel_message_timer(): void {
  if (clear_timer !== undefined) clearTimeout(clear_timer);
  clear_timer = undefined;
}
