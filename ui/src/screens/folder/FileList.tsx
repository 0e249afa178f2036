// The file list: the shown rows of the current folder or archive folder, in
// the details table or as cards. Only the rows in view are drawn, so big
// folders scroll as fast as small ones.
import { useDeferredValue, useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { format_date, format_size, start_entry_drag, start_file_drag, type FolderRow } from "../../helpers";
import {
  clear_selection,
  folder,
  list_scroll,
  new_tab,
  selection,
  source_rows,
  view,
  type SortKey,
} from "../../state/browser";
import { open_item } from "../../state/file_ops";
import { menus } from "../../state/menus";
import { click_selection, next_sort, shown_rows, type_text } from "../../state/rows";
import { useStore } from "../../state/store";
import { useWindowedList } from "../../components/useWindowedList";
import { ICON_GLYPH, file_icon } from "./file_icon";
import "./FileList.css";

const ROW_HEIGHT = 30;
const CARD_WIDTH = 124;
const CARD_HEIGHT = 132;

function useShownRows(): { source: FolderRow[]; shown: FolderRow[] } {
  const { rows, archive } = useStore(folder);
  const v = useStore(view);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- source_rows reads exactly these two
  const source = useMemo(() => source_rows(), [archive, rows]);
  // Filtering and sorting a big folder may take a moment: the box and the
  // column titles answer at once and the rows follow.
  const filter = useDeferredValue(v.filter);
  const sortKey = useDeferredValue(v.sortKey);
  const sortDir = useDeferredValue(v.sortDir);
  const shown = useMemo(() => shown_rows(source, filter, sortKey, sortDir), [source, filter, sortKey, sortDir]);
  return { source, shown };
}

function sizeText(row: FolderRow): string {
  if (row.size) return format_size(row.size);
  return row.is_dir ? "—" : "0 B";
}

function toggle(path: string, on: boolean) {
  selection.set((s) => {
    const paths = new Set(s.paths);
    if (on) paths.add(path);
    else paths.delete(path);
    return { ...s, paths };
  });
}

export function FileList() {
  const { shown } = useShownRows();
  const { loading, archive, currentPath } = useStore(folder);
  const { viewMode, sortKey, sortDir, filter } = useStore(view);
  const sel = useStore(selection);
  const scroller = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(800);

  useEffect(() => {
    list_scroll.get = () => scroller.current?.scrollTop ?? 0;
    list_scroll.set = (offset) => {
      if (scroller.current) scroller.current.scrollTop = offset;
    };
    const el = scroller.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setWidth(el.clientWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // Another folder starts at its top (a tab switch then puts back the
  // offset it saved).
  const place = archive ? `${archive.archivePath}\0${archive.innerPath}` : currentPath;
  useEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
  }, [place]);

  const columns = viewMode === "grid" ? Math.max(1, Math.floor(width / CARD_WIDTH)) : 1;
  const lines = Math.ceil(shown.length / columns);
  const virtualizer = useWindowedList({
    count: lines,
    rowHeight: viewMode === "grid" ? CARD_HEIGHT : ROW_HEIGHT,
    scroller,
  });

  const selectable = shown.filter((r) => r.name !== "..");
  const allTicked = selectable.length > 0 && sel.paths.size === selectable.length;
  const someTicked = sel.paths.size > 0 && !allTicked;
  const headerBox = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (headerBox.current) headerBox.current.indeterminate = someTicked;
  }, [someTicked]);

  const onRowClick = (e: MouseEvent, index: number) => {
    e.stopPropagation();
    const s = selection.get();
    const next = click_selection(s.paths, s.anchor, shown, index, {
      shift: e.shiftKey,
      ctrl: e.ctrlKey || e.metaKey,
    });
    selection.set(next);
  };

  const onContextMenu = (e: MouseEvent, row: FolderRow) => {
    e.preventDefault();
    e.stopPropagation();
    if (row.name !== ".." && !selection.get().paths.has(row.path)) {
      selection.set((s) => ({ ...s, paths: new Set([row.path]) }));
    }
    menus.set({ item: { x: e.clientX, y: e.clientY, row }, tab: null, favorite: null });
  };

  const onAuxClick = (e: MouseEvent, row: FolderRow) => {
    if (e.button === 1 && row.is_dir && !archive && row.name !== "..") {
      e.preventDefault();
      new_tab(row.path);
    }
  };

  const onDragStart = (e: React.DragEvent, row: FolderRow) => {
    e.preventDefault();
    const paths = selection.get().paths.has(row.path) ? [...selection.get().paths] : [row.path];
    if (archive) void start_entry_drag(archive.archivePath, paths);
    else void start_file_drag(paths);
  };

  const rowHandlers = (row: FolderRow, index: number) => ({
    onClick: (e: MouseEvent) => onRowClick(e, index),
    onDoubleClick: () => void open_item(row),
    onContextMenu: (e: MouseEvent) => onContextMenu(e, row),
    onAuxClick: (e: MouseEvent) => onAuxClick(e, row),
    onMouseDown: (e: MouseEvent) => {
      if (e.button === 1) e.preventDefault();
    },
    draggable: row.name !== "..",
    onDragStart: (e: React.DragEvent) => onDragStart(e, row),
  });

  const checkbox = (row: FolderRow) =>
    row.name === ".." ? null : (
      <input
        type="checkbox"
        aria-label={`Select ${row.name}`}
        checked={sel.paths.has(row.path)}
        onChange={(e) => toggle(row.path, e.target.checked)}
        onClick={(e) => e.stopPropagation()}
      />
    );

  const empty =
    filter !== "" ? "No files match your filter" : archive ? "This archive folder is empty" : "This folder is empty";

  const sortTitle = (key: SortKey, label: string, className: string) => (
    <span
      className="fl-colhead"
      role="columnheader"
      aria-sort={sortKey === key ? (sortDir === "asc" ? "ascending" : "descending") : undefined}
    >
      <button
        type="button"
        className={`fl-col ${className}${sortKey === key ? " fl-col-active" : ""}`}
        data-testid={`sort-${key}`}
        onClick={() =>
          view.set((v) => {
            const next = next_sort({ key: v.sortKey, dir: v.sortDir }, key);
            return { ...v, sortKey: next.key, sortDir: next.dir };
          })
        }
      >
        {label}
        {sortKey === key ? (sortDir === "asc" ? " ▲" : " ▼") : ""}
      </button>
    </span>
  );

  const items = virtualizer.getVirtualItems();
  return (
    <div
      className={`file-list file-list-${viewMode}`}
      data-testid="file-list"
      role={viewMode === "details" ? "grid" : undefined}
      aria-label="Files"
      aria-multiselectable={viewMode === "details" ? true : undefined}
      aria-rowcount={viewMode === "details" ? shown.length + 1 : undefined}
    >
      {viewMode === "details" && (
        <div className="fl-header" role="row">
          <span className="fl-check" role="columnheader">
            <input
              ref={headerBox}
              type="checkbox"
              title="Select All / Clear (Ctrl+A)"
              data-testid="select-all"
              checked={allTicked}
              onChange={(e) => {
                if (e.target.checked) selection.set((s) => ({ ...s, paths: new Set(selectable.map((r) => r.path)) }));
                else clear_selection();
              }}
            />
          </span>
          {sortTitle("name", "Name", "fl-name")}
          {sortTitle("modified", "Date Modified", "fl-date")}
          {sortTitle("type", "Type", "fl-type")}
          {sortTitle("size", "Size", "fl-size")}
        </div>
      )}
      {loading && (
        <div className="fl-note" data-testid="list-loading" role="row">
          <span role="gridcell">
            <span className="spinner" /> Loading files...
          </span>
        </div>
      )}
      <div className="fl-scroll" ref={scroller} onClick={() => clear_selection()} data-testid="list-scroll">
        {!loading && shown.length === 0 && (
          <div className="fl-note" data-testid="list-empty" role="row">
            <span role="gridcell">
              <span className="fl-empty-icon" aria-hidden="true">
                📂
              </span>{" "}
              {empty}
            </span>
          </div>
        )}
        {!(viewMode === "grid" && loading) && (
          <div className="fl-space" style={{ height: virtualizer.getTotalSize() }}>
            {items.map((item) => {
              const top = { transform: `translateY(${item.start}px)` };
              if (viewMode === "details") {
                const row = shown[item.index];
                const selected = sel.paths.has(row.path);
                return (
                  <div
                    key={row.path + item.index}
                    className={`fl-row${selected ? " fl-selected" : ""}${item.index % 2 ? " fl-stripe" : ""}`}
                    style={top}
                    role="row"
                    aria-rowindex={item.index + 2}
                    aria-selected={selected}
                    data-testid="file-row"
                    data-name={row.name}
                    {...rowHandlers(row, item.index)}
                  >
                    <span className="fl-check" role="gridcell" onClick={(e) => e.stopPropagation()}>
                      {checkbox(row)}
                    </span>
                    <span className="fl-name" role="gridcell">
                      <span className={`fl-icon icon-${file_icon(row.name, row.is_dir)}`}>
                        {ICON_GLYPH[file_icon(row.name, row.is_dir)]}
                      </span>
                      <span className="fl-text">{row.name}</span>
                      {archive && row.name.endsWith(".exe") && <span className="fl-exe">EXECUTABLE</span>}
                    </span>
                    <span className="fl-date" role="gridcell">
                      {format_date(row.modified)}
                    </span>
                    <span className="fl-type" role="gridcell" title={type_text(row)}>
                      {type_text(row)}
                    </span>
                    <span className="fl-size" role="gridcell">
                      {sizeText(row)}
                    </span>
                  </div>
                );
              }
              const cards = shown.slice(item.index * columns, item.index * columns + columns);
              return (
                <div key={item.index} className="fl-card-line" style={top}>
                  {cards.map((row, i) => {
                    const index = item.index * columns + i;
                    const selected = sel.paths.has(row.path);
                    const size = row.is_dir && !row.size ? "Folder" : row.size ? format_size(row.size) : "0 B";
                    return (
                      <div
                        key={row.path}
                        className={`fl-card${selected ? " fl-selected" : ""}`}
                        title={`${row.name}\nType: ${type_text(row)}\nSize: ${size}\nModified: ${format_date(row.modified)}`}
                        data-testid="file-card"
                        data-name={row.name}
                        aria-selected={selected}
                        {...rowHandlers(row, index)}
                      >
                        <span className="fl-card-check">{checkbox(row)}</span>
                        <span className={`fl-card-icon icon-${file_icon(row.name, row.is_dir)}`}>
                          {ICON_GLYPH[file_icon(row.name, row.is_dir)]}
                        </span>
                        <span className="fl-card-name" title={row.name}>
                          {row.name}
                        </span>
                        <span className="fl-card-meta">
                          {row.is_dir ? "Folder" : row.size ? format_size(row.size) : "0 B"}
                        </span>
                      </div>
                    );
                  })}
                </div>
              );
            })}
          </div>
        )}
      </div>
    </div>
  );
}
