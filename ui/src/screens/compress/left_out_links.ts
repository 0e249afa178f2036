// Links inside the chosen folders are never archived. The back end names
// them in one "compress_notice" event once the archive is complete; the
// window says so after the dialog closes, so the user is not left to find
// out at extraction.
import { useCallback, useEffect, useRef } from "react";
import { is_operation_event, listen_until_stopped, type CompressNotice } from "../../api/commands";
import { show_message } from "../../state/messages";

export function left_out_text(notice: CompressNotice): string {
  const more = notice.links_left_out - notice.links.length;
  const names = notice.links.join(", ") + (more > 0 ? ` and ${more} more` : "");
  const what = notice.links_left_out === 1 ? "1 link was" : `${notice.links_left_out} links were`;
  return `Archive created; ${what} left out (links inside folders are not followed): ${names}`;
}

// The notice of the current run, if any: `clear` before a run (with its
// operation id), `show` after its success.
export function useLeftOutLinks(isOpen: boolean) {
  const latest = useRef<CompressNotice | null>(null);
  const operation = useRef<string | null>(null);
  useEffect(() => {
    if (!isOpen) return;
    return listen_until_stopped("compress_notice", (payload) => {
      if (is_operation_event(operation.current, payload)) latest.current = payload;
    });
  }, [isOpen]);
  const clear = useCallback((id: string) => {
    operation.current = id;
    latest.current = null;
  }, []);
  const show = useCallback(() => {
    if (latest.current) show_message(left_out_text(latest.current), "info");
    latest.current = null;
  }, []);
  return { clear, show };
}
