// A question before an action that destroys (deletes, shreds, writes over a
// file): asked in the window's own confirmation dialog, answered once. A new
// question while one is open answers the old one no.
import { create_store } from "../state/store";

export interface Confirmation {
  title: string;
  // What will be lost, in words; `subject` names it (a file's name, a path)
  // and is drawn in its own direction.
  text: string;
  subject?: string;
  // The destroying button's words ("Delete", "Replace").
  confirm: string;
}

export interface PendingConfirmation extends Confirmation {
  answer: (yes: boolean) => void;
}

export const pending_confirmation = create_store<PendingConfirmation | null>(null);

export function ask_confirmation(question: Confirmation): Promise<boolean> {
  pending_confirmation.get()?.answer(false);
  return new Promise((resolve) => {
    const pending: PendingConfirmation = {
      ...question,
      answer: (yes) => {
        pending_confirmation.set((p) => (p === pending ? null : p));
        resolve(yes);
      },
    };
    pending_confirmation.set(pending);
  });
}
