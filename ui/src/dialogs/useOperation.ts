// The state every screen that runs one long command keeps: whether it
// runs, its progress from the command's events, and the message line.
//
// Progress events name no operation, so only those that arrive while this
// screen's own call runs are taken as its own (a conversion reports under
// the same names).
import { useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { listen_until_stopped } from "../api/commands";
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
  // Runs the command's call; the progress events that arrive meanwhile are
  // this operation's.
  run: <T>(call: () => Promise<T>) => Promise<T>;
  // Back to the state of a screen just opened.
  reset: () => void;
}

// `listening` false (a closed dialog) drops the subscription.
export function useOperation(event: ProgressEvent, listening = true): Operation {
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<Progress>(NO_PROGRESS);
  const [message, setMessage] = useState<Message>(NO_MESSAGE);
  const running = useRef(false);

  useEffect(() => {
    if (!listening) return;
    return listen_until_stopped(event, (payload) => {
      if (running.current) setProgress((p) => apply_progress(p, payload));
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

  const run = async <T>(call: () => Promise<T>): Promise<T> => {
    running.current = true;
    try {
      return await call();
    } finally {
      running.current = false;
    }
  };

  const reset = () => {
    setBusy(false);
    setProgress(NO_PROGRESS);
    setMessage(NO_MESSAGE);
  };

  return { busy, setBusy, progress, setProgress, message, setMessage, run, reset };
}
