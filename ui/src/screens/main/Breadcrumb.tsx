// The breadcrumb over the list. A path too long for the bar keeps its end
// (the current folder) in view and hides its start behind "…"; the path can
// also be typed: "…", a click on the bar's blank space or the pencil turn it
// into a field (Enter goes there, Escape leaves it).
import { useLayoutEffect, useRef, useState } from "react";
import { breadcrumb_segments, display_name, parent_path, type BreadcrumbSegment } from "../../helpers";
import { folder, navigate_to, set_inner_path } from "../../state/browser";
import { show_message } from "../../state/messages";
import { is_bookmarked, toggle_bookmark } from "../../state/sidebar";
import { useStore } from "../../state/store";
import { Outside } from "../../components/Outside";

export interface Crumb extends BreadcrumbSegment {
  archive?: "root" | "inner";
}

export function crumbs(currentPath: string, archive: ReturnType<typeof folder.get>["archive"]): Crumb[] {
  if (!archive) {
    return currentPath === "" ? [{ label: "Home", path: "" }] : breadcrumb_segments(currentPath);
  }
  const base = parent_path(archive.archivePath) ?? "";
  const list: Crumb[] = base ? breadcrumb_segments(base) : [];
  list.push({ label: `📦 ${archive.archiveName}`, path: "", archive: "root" });
  const parts = archive.innerPath.split("/").filter((p) => p !== "");
  parts.forEach((part, i) => list.push({ label: part, path: parts.slice(0, i + 1).join("/"), archive: "inner" }));
  return list;
}

// Whether the row of crumbs is wider than the bar that shows it.
function useClipped(list: Crumb[]) {
  const bar = useRef<HTMLSpanElement>(null);
  const row = useRef<HTMLSpanElement>(null);
  const [clipped, setClipped] = useState(false);
  useLayoutEffect(() => {
    const measure = () => {
      if (bar.current && row.current) setClipped(row.current.scrollWidth > bar.current.clientWidth + 1);
    };
    measure();
    if (!bar.current || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(bar.current);
    return () => observer.disconnect();
  }, [list]);
  return { bar, row, clipped };
}

function PathField({ start, onDone }: { start: string; onDone: () => void }) {
  const [text, setText] = useState(start);
  const go = () => {
    const path = text.trim();
    onDone();
    if (path !== "" && path !== start) void navigate_to(path);
  };
  return (
    <input
      className="hb-path-field"
      data-testid="path-field"
      aria-label="Folder path"
      value={text}
      autoFocus
      onFocus={(e) => e.target.select()}
      onChange={(e) => setText(e.target.value)}
      onBlur={onDone}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          go();
        } else if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          onDone();
        }
      }}
    />
  );
}

export function Breadcrumb() {
  const { currentPath, archive } = useStore(folder);
  const [editing, setEditing] = useState(false);
  const list = crumbs(currentPath, archive);
  const { bar, row, clipped } = useClipped(list);
  const fav = currentPath !== "" && is_bookmarked(currentPath);
  const shownPath = archive ? archive.archivePath : currentPath;

  const onCrumb = (c: Crumb) => {
    if (c.archive === "root") set_inner_path("");
    else if (c.archive === "inner") set_inner_path(c.path);
    else void navigate_to(c.path);
  };

  if (editing) {
    return (
      <div className="hb-crumbs" data-testid="breadcrumb">
        <PathField start={shownPath} onDone={() => setEditing(false)} />
      </div>
    );
  }

  return (
    <div
      className="hb-crumbs"
      data-testid="breadcrumb"
      onClick={(e) => {
        if (e.target === e.currentTarget) setEditing(true);
      }}
    >
      {clipped && (
        <button
          type="button"
          className="hb-crumb hb-crumb-more"
          title={shownPath}
          aria-label="Show the whole path"
          data-testid="crumb-more"
          onClick={() => setEditing(true)}
        >
          …
        </button>
      )}
      <span className="hb-crumb-clip" ref={bar}>
        <span className="hb-crumb-row" ref={row}>
          {list.map((c, i) => (
            <span key={i} className="hb-crumb-wrap">
              {i > 0 && (
                <span className="hb-crumb-sep" aria-hidden="true">
                  &gt;
                </span>
              )}
              <button
                type="button"
                className={`hb-crumb${c.archive ? " hb-crumb-archive" : ""}`}
                aria-current={i === list.length - 1 ? "location" : undefined}
                onClick={() => onCrumb(c)}
                data-testid="crumb"
              >
                {i === 0 && <span className="hb-home">🏠 </span>}
                <Outside>{c.label}</Outside>
              </button>
            </span>
          ))}
        </span>
      </span>
      <button
        type="button"
        className="hb-crumb hb-crumb-edit"
        title="Type a path"
        aria-label="Type a path"
        data-testid="crumb-edit"
        onClick={() => setEditing(true)}
      >
        <span aria-hidden="true">✎</span>
      </button>
      {!archive && currentPath !== "" && (
        <button
          type="button"
          className={`hb-star${fav ? " hb-star-on" : ""}`}
          title={fav ? "Remove current folder from Favorites" : "Add current folder to Favorites"}
          onClick={() => {
            const name = display_name(currentPath);
            const now = toggle_bookmark(currentPath);
            show_message(now ? `⭐ Added "${name}" to Favorites` : `Removed "${name}" from Favorites`, "success");
          }}
          data-testid="crumb-star"
        >
          {fav ? "★" : "☆"}
        </button>
      )}
    </div>
  );
}
