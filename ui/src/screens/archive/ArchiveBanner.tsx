// Under the header bar while an archive is open: what it is, and the way
// out; and the line that shows a verification or repair running.
import { format_size } from "../../helpers";
import { count_text } from "../../i18n/plural";
import {
  archive_files,
  close_archive_view,
  folder,
  open_extract_page,
  selected_paths,
  selection,
  selection_items,
} from "../../state/browser";
import { useStore } from "../../state/store";
import { archive_busy, verify_archive_item } from "./operations";
import "./archive.css";
import { Outside } from "../../components/Outside";

export function ArchiveBanner() {
  const { archive } = useStore(folder);
  useStore(selection);
  const busy = useStore(archive_busy);
  const files = archive ? archive_files(archive.entries) : null;
  const picked = selection_items().count;
  return (
    <>
      {archive && (
        <div className="archive-banner" data-testid="archive-banner">
          <span className="archive-banner-icon" aria-hidden="true">
            📦
          </span>
          <div className="archive-banner-text">
            <div>
              <Outside>
                <b>{archive.archiveName}</b>
              </Outside>{" "}
              <span className="archive-banner-tag">Archive Virtual View</span>
            </div>
            <small data-testid="archive-banner-line">
              {count_text(files!.count, "file")} · {format_size(files!.bytes)} · Read-only Virtual View
            </small>
          </div>
          <button
            title="Extract all files from this archive"
            data-testid="archive-extract-all"
            onClick={() => open_extract_page({ archivePath: archive.archivePath })}
          >
            Extract All
          </button>
          {picked > 0 && (
            <button
              data-testid="archive-extract-selected"
              onClick={() => open_extract_page({ archivePath: archive.archivePath, selectedItems: selected_paths() })}
            >
              Extract Selected ({picked})
            </button>
          )}
          <button
            title="Verify CRC32 / BLAKE3 integrity of this archive"
            data-testid="archive-verify"
            onClick={() =>
              void verify_archive_item({
                path: archive.archivePath,
                name: archive.archiveName,
                size: archive.totalSize,
              })
            }
          >
            Verify
          </button>
          <button title="Close archive and return to folder" data-testid="archive-close" onClick={close_archive_view}>
            ✕ Close
          </button>
        </div>
      )}
      {busy && (
        <div className="archive-busy-line" data-testid="archive-busy">
          Verifying archive integrity...
        </div>
      )}
    </>
  );
}
