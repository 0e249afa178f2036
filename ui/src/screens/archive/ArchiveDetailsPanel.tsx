// Under the file list: the metadata and health of the selected archive, or
// of the open one.
import { useEffect, useState } from "react";
import { invoke, type ArchiveMetadata } from "../../api/commands";
import { display_name, is_archive_name } from "../../helpers";
import { archive_health, health_text, verdicts } from "../../state/archive_status";
import { archive_files, folder, selected_archive, selection } from "../../state/browser";
import { useStore } from "../../state/store";
import { archive_metrics, archive_subtitle, security_line } from "./archive_logic";
import { verify_archive_item } from "./operations";
import { Outside } from "../../components/Outside";
import { Banner } from "../../components/MessageBanner";

export function ArchiveDetailsPanel() {
  const f = useStore(folder);
  useStore(selection);
  const known = useStore(verdicts);
  const selected = selected_archive(is_archive_name);
  const path = selected?.path ?? f.archive?.archivePath ?? null;
  const [meta, setMeta] = useState<{ path: string; value: ArchiveMetadata } | null>(null);

  useEffect(() => {
    if (path === null) return;
    let live = true;
    invoke("get_archive_metadata", { archivePath: path, password: null }).then(
      (value) => {
        if (live && value) setMeta({ path, value });
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [path]);

  if (path === null) return null;
  // An answer for another archive is never shown.
  const m = meta?.path === path ? meta.value : null;
  const name = selected?.name ?? display_name(path);
  const security = security_line(m, name);
  const item = { path, name, size: selected?.size ?? f.archive?.totalSize };
  const health = archive_health(path, m);
  const words = health_text(health, name, known.get(path)?.warnings);
  return (
    <div className="archive-details" data-testid="archive-details">
      <img src="/icons/cg_header_logo.png" alt="" className="archive-details-logo" />
      <div className="archive-details-main">
        <Outside className="archive-details-title">{name}</Outside>
        <div className="archive-details-subtitle">{archive_subtitle(name, m?.is_encrypted ?? false)}</div>
        <div className="archive-details-metrics" data-testid="archive-metrics">
          {archive_metrics(
            m,
            selected?.size,
            !selected && f.archive ? archive_files(f.archive.entries).count : undefined,
          ).join(" | ")}
        </div>
        <div className="archive-details-security">
          {security.icon} {security.text}
        </div>
      </div>
      <div className="archive-details-health" data-testid="archive-health" data-health={health}>
        {health === "warning" ? (
          // Drawn as the verification window draws a warning.
          <Banner kind="warning" testId="archive-health-warning">
            <span>
              {words.title}{" "}
              <small>
                <Outside>{words.detail}</Outside>
              </small>
            </span>
          </Banner>
        ) : (
          <span>
            {health === "healthy" ? "✅" : "⚠️"} {words.title} <small>{words.detail}</small>
          </span>
        )}
        <button title="View integrity details and verification logs" onClick={() => void verify_archive_item(item)}>
          {health === "unverified" ? "Test Integrity..." : "View Details..."}
        </button>
      </div>
    </div>
  );
}
