// The state every screen that runs one long command keeps: whether it
// runs, its progress from the command's events, and the message line.
//
// Each call runs under a fresh operation id, and only the progress events
// that carry it are this screen's (a conversion reports under the same
// event names).
import { useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { is_operation_event, listen_until_stopped, new_operation_id } from "../api/commands";
import { NO_MESSAGE, type Message } from "../components/MessageBanner";
import { apply_progress, type Progress } from "../helpers";
import { announce, progress_announcement } from "../state/announce";

export type ProgressEvent = "compress_progress" | "extract_progress";

export const NO_PROGRESS: Progress = { percent: 0, stage: "" };

export interface Operation {
  busy: boolean;
  setBusy: Dispatch<SetStateAction<boolean>>;
  progress: Progress;
  setProgress: Dispatch<SetStateAction<Progress>>;
  message: Message;
  setMessage: Dispatch<SetStateAction<Message>>;
  // Runs the command's call under a new operation id, which the call sends
  // as its `operationId`; progress events carrying that id are this one's.
  run: <T>(call: (operation: string) => Promise<T>) => Promise<T>;
  // Back to the state of a screen just opened.
  reset: () => void;
}

// `listening` false (a closed dialog) drops the subscription.
export function useOperation(event: ProgressEvent, listening = true): Operation {
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<Progress>(NO_PROGRESS);
  const [message, setMessage] = useState<Message>(NO_MESSAGE);
  const running = useRef<string | null>(null);

  useEffect(() => {
    if (!listening) return;
    return listen_until_stopped(event, (payload) => {
      if (is_operation_event(running.current, payload)) setProgress((p) => apply_progress(p, payload));
    });
  }, [event, listening]);

  const said = useRef<Progress>(NO_PROGRESS);
  useEffect(() => {
    const before = said.current;
    said.current = progress;
    if (!busy) return;
    const words = progress_announcement(before, progress);
    if (words !== null) announce(words);
  }, [busy, progress]);

  const run = async <T>(call: (operation: string) => Promise<T>): Promise<T> => {
    const operation = new_operation_id();
    running.current = operation;
    try {
      return await call(operation);
    } finally {
      if (running.current === operation) running.current = null;
    }
  };

  const reset = () => {
    setBusy(false);
    setProgress(NO_PROGRESS);
    setMessage(NO_MESSAGE);
  };

  return { busy, setBusy, progress, setProgress, message, setMessage, run, reset };
}
