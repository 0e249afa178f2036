// One message of a screen: its text in the colours of its kind, read out by
// the window's live region when it appears or changes.
import { useEffect } from "react";
import { announce } from "../state/announce";
import { Outside } from "./Outside";

export type MessageKind = "info" | "success" | "error";

export interface Message {
  text: string;
  type: MessageKind;
}

export const NO_MESSAGE: Message = { text: "", type: "info" };

export function MessageBanner({ message }: { message: Message }) {
  useEffect(() => announce(message.text), [message]);
  if (message.text === "") return null;
  return (
    <div className={`message-banner message-${message.type}`} data-testid="message-banner" data-kind={message.type}>
      <span className="message-icon" aria-hidden="true">
        {message.type === "error" ? "⚠️" : message.type === "success" ? "✓" : "ℹ️"}
      </span>
      <Outside className="message-text">{message.text}</Outside>
    </div>
  );
}
