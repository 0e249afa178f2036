// What the archive holds, as the extract page shows it: a warning for
// programs and scripts, and the entries in a windowed list, so an archive
// of 100,000 entries opens at once.
import { useRef } from "react";
import type { ArchiveListEntry } from "../../api/commands";
import { useWindowedList } from "../../components/useWindowedList";
import { format_size, is_executable_name } from "../../helpers";
import { count_text } from "../../i18n/plural";
import { archive_files } from "../../state/selectors";
import { base_name } from "./extract_logic";
import { Outside } from "../../components/Outside";

const ROW_HEIGHT = 26;

export function risky_entries(entries: ArchiveListEntry[]): ArchiveListEntry[] {
  return entries.filter((e) => is_executable_name(e.path));
}

export function SecurityAlert({ risky }: { risky: ArchiveListEntry[] }) {
  if (risky.length === 0) return null;
  return (
    <div className="security-alert-box" data-testid="extract-security-alert">
      <div className="security-alert-title">
        ⚠️ Security Alert: {risky.length} executable or script payload(s) detected
      </div>
      <div>
        Contains potentially executable files:{" "}
        {risky.slice(0, 3).map((e, i) => (
          <span key={e.path}>
            {i > 0 && ", "}
            <b>
              <Outside>{base_name(e.path)}</Outside>
            </b>
          </span>
        ))}
        . Exercise caution when running.
      </div>
    </div>
  );
}

export function ExtractEntries({ entries, busy }: { entries: ArchiveListEntry[]; busy: boolean }) {
  const scroller = useRef<HTMLDivElement>(null);
  const list = useWindowedList({ count: entries.length, rowHeight: ROW_HEIGHT, scroller });
  const rows = list.getVirtualItems();
  const files = archive_files(entries);
  return (
    <div className="extract-contents">
      <div className="extract-contents-head">
        <span id="extract-contents-title" data-testid="extract-contents-count">
          Archive Contents ({count_text(files.count, "file")})
        </span>
        <span>Total: {format_size(files.bytes)}</span>
      </div>
      <div
        className="extract-table-scroll"
        ref={scroller}
        data-testid="extract-entries"
        role="list"
        aria-labelledby="extract-contents-title"
        tabIndex={0}
      >
        {entries.length === 0 ? (
          <div className="extract-empty" role="listitem">
            {busy ? "Scanning archive..." : "No files listed"}
          </div>
        ) : (
          <div className="extract-space" style={{ height: list.getTotalSize() }}>
            {rows.map((row) => {
              const e = entries[row.index];
              const exe = is_executable_name(e.path);
              return (
                <div
                  key={row.index}
                  role="listitem"
                  className={`extract-row${exe ? " risky-row" : ""}`}
                  style={{ transform: `translateY(${row.start}px)` }}
                >
                  <span className="extract-entry-path" title={e.path}>
                    <span aria-hidden="true">{exe ? "⚠️ " : "📄 "}</span>
                    <Outside>{exe ? <b>{e.path}</b> : e.path}</Outside>
                    {exe && <span className="risk-badge">Executable</span>}
                  </span>
                  <span className="extract-entry-size">
                    <Outside>{format_size(e.size)}</Outside>
                  </span>
                </div>
              );
            })}
          </div>
        )}
      </div>
    </div>
  );
}
