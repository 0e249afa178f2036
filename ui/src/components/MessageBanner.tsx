// One message of a screen: its text in the colours of its kind, read out by
// the window's live region when it appears or changes.
import { useEffect, type ReactNode } from "react";
import { announce } from "../state/announce";
import { Outside } from "./Outside";

export type MessageKind = "info" | "success" | "warning" | "error";

export interface Message {
  text: string;
  type: MessageKind;
}

export const NO_MESSAGE: Message = { text: "", type: "info" };

const ICONS: Record<MessageKind, string> = { info: "ℹ️", success: "✓", warning: "⚠️", error: "⚠️" };

export function MessageBanner({ message }: { message: Message }) {
  useEffect(() => announce(message.text), [message]);
  if (message.text === "") return null;
  return (
    <Banner kind={message.type}>
      <Outside className="message-text">{message.text}</Outside>
    </Banner>
  );
}

// The banner alone, for an answer drawn from a screen's state (the window
// announces it where the state was set).
export function Banner({
  kind,
  children,
  testId = "message-banner",
}: {
  kind: MessageKind;
  children: ReactNode;
  testId?: string;
}) {
  return (
    <div className={`message-banner message-${kind}`} data-testid={testId} data-kind={kind}>
      <span className="message-icon" aria-hidden="true">
        {ICONS[kind]}
      </span>
      {children}
    </div>
  );
}
