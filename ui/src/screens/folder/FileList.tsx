// The file list: the shown rows of the current folder or archive folder, in
// the details table or as cards. Only the rows in view are drawn, so big
// folders scroll as fast as small ones. The list is one stop of the Tab
// key; inside it the keyboard's row moves with the arrows, Home, End and the
// page keys, and typing a name's first letters goes to it.
import { with_shortcut } from "../../actions/keys";
import { ACTIONS } from "../../actions/main_actions";
import { useDeferredValue, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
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
import { open_item } from "../../actions/open";
import { menus } from "../../state/menus";
import { click_selection, list_key, next_sort, shown_rows, type_ahead, type_text } from "../../state/rows";
import { useStore } from "../../state/store";
import { useWindowedList } from "../../components/useWindowedList";
import { ICON_GLYPH, file_icon } from "./file_icon";
import "./FileList.css";
import { Outside } from "../../components/Outside";

const ROW_HEIGHT = 30;
const CARD_WIDTH = 124;
const CARD_HEIGHT = 132;
// Letters typed within this time of each other make one name.
const TYPE_AHEAD_MS = 800;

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
  const grid = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(800);
  // On from a key handled here until the next press of a mouse button: the
  // keyboard's row is marked only while the keys are in use.
  const [keys, setKeys] = useState(false);
  const typed = useRef<{ text: string; at: number; rows?: FolderRow[] }>({ text: "", at: 0 });

  useEffect(() => {
    // The window starts with the list ready for the keys.
    if (document.activeElement === document.body) grid.current?.focus({ preventScroll: true });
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

  const cursor = useMemo(
    () => (sel.cursor === undefined ? -1 : shown.findIndex((r) => r.path === sel.cursor)),
    [sel.cursor, shown],
  );

  const onRowClick = (e: MouseEvent, index: number) => {
    e.stopPropagation();
    const s = selection.get();
    const next = click_selection(s.paths, s.anchor, shown, index, {
      shift: e.shiftKey,
      ctrl: e.ctrlKey || e.metaKey,
    });
    selection.set({ ...next, cursor: shown[index]?.path });
  };

  const moveTo = (index: number) => virtualizer.scrollToIndex(Math.floor(index / columns), { align: "auto" });

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    // Keys typed in the column titles and boxes are theirs.
    if (e.target !== e.currentTarget || e.altKey || e.metaKey) return;
    const s = selection.get();
    const perLine = viewMode === "grid" ? CARD_HEIGHT : ROW_HEIGHT;
    const page = Math.max(1, Math.floor((scroller.current?.clientHeight ?? 0) / perLine) - 1) * columns;
    const at = { paths: s.paths, anchor: s.anchor, cursor };
    const next = list_key({ key: e.key, ctrl: e.ctrlKey, shift: e.shiftKey }, shown, at, page, columns);
    let to = next?.cursor ?? -1;
    if (next) selection.set({ paths: next.paths, anchor: next.anchor, cursor: shown[to].path });
    else if (!e.ctrlKey && e.key.length === 1 && e.key !== " ") {
      const now = Date.now();
      const t = typed.current;
      // A name typed in another folder is not continued here.
      const fresh = now - t.at > TYPE_AHEAD_MS || t.rows !== shown;
      t.text = fresh ? e.key : t.text + e.key;
      t.at = now;
      t.rows = shown;
      // The same letter again goes on to the next name that starts with it.
      const repeated = [...t.text].every((c) => c === t.text[0]);
      to = type_ahead(shown, repeated ? cursor + 1 : cursor, repeated ? t.text[0] : t.text);
      if (to >= 0)
        selection.set({
          paths: new Set(shown[to].name === ".." ? [] : [shown[to].path]),
          anchor: to,
          cursor: shown[to].path,
        });
    } else return;
    e.preventDefault();
    setKeys(true);
    if (to >= 0) moveTo(to);
  };

  const onContextMenu = (e: MouseEvent, row: FolderRow) => {
    e.preventDefault();
    e.stopPropagation();
    if (row.name !== ".." && !selection.get().paths.has(row.path)) {
      selection.set((s) => ({ ...s, paths: new Set([row.path]), cursor: row.path }));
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

  // The boxes are for the mouse; the keys pick rows with Ctrl+Space.
  const checkbox = (row: FolderRow) =>
    row.name === ".." ? null : (
      <input
        type="checkbox"
        tabIndex={-1}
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
      role="columnheader"
      className={className}
      aria-sort={sortKey === key ? (sortDir === "asc" ? "ascending" : "descending") : undefined}
    >
      <button
        type="button"
        className={`fl-col${sortKey === key ? " fl-col-active" : ""}`}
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
  const cursorDrawn =
    cursor >= 0 && items.some((i) => (viewMode === "grid" ? Math.floor(cursor / columns) : cursor) === i.index);
  return (
    <div
      ref={grid}
      className={`file-list file-list-${viewMode}${keys ? " fl-keys" : ""}`}
      data-testid="file-list"
      role="grid"
      aria-label={archive ? `Contents of ${archive.archiveName}` : "Files"}
      aria-multiselectable="true"
      aria-rowcount={viewMode === "details" ? shown.length + 1 : undefined}
      aria-activedescendant={cursorDrawn ? `file-row-${cursor}` : undefined}
      aria-busy={loading || undefined}
      tabIndex={0}
      onKeyDown={onKeyDown}
      onMouseDown={() => setKeys(false)}
      // A name typed after the focus was elsewhere (a dialog, the path box)
      // starts a new search, however soon it comes.
      onBlur={(e) => {
        if (e.target === e.currentTarget) typed.current = { text: "", at: 0 };
      }}
    >
      {viewMode === "details" && (
        <div className="fl-header" role="row" aria-rowindex={1}>
          <span className="fl-check" role="columnheader">
            <input
              ref={headerBox}
              type="checkbox"
              title={with_shortcut("Select All / Clear", ACTIONS["select-all"])}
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
        <div className="fl-note" data-testid="list-loading">
          <span className="spinner" /> Loading files...
        </div>
      )}
      <div className="fl-scroll" ref={scroller} onClick={() => clear_selection()} data-testid="list-scroll">
        {!loading && shown.length === 0 && (
          <div className="fl-note" data-testid="list-empty">
            <span className="fl-empty-icon">📂</span> {empty}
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
                    id={`file-row-${item.index}`}
                    className={`fl-row${selected ? " fl-selected" : ""}${item.index % 2 ? " fl-stripe" : ""}${item.index === cursor ? " fl-cursor" : ""}`}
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
                      <Outside className="fl-text">{row.name}</Outside>
                      {archive && row.name.endsWith(".exe") && <span className="fl-exe">EXECUTABLE</span>}
                    </span>
                    <span className="fl-date" role="gridcell">
                      <Outside>{format_date(row.modified)}</Outside>
                    </span>
                    <span className="fl-type" role="gridcell" title={type_text(row)}>
                      {type_text(row)}
                    </span>
                    <span className="fl-size" role="gridcell">
                      <Outside>{sizeText(row)}</Outside>
                    </span>
                  </div>
                );
              }
              const cards = shown.slice(item.index * columns, item.index * columns + columns);
              return (
                <div key={item.index} className="fl-card-line" style={top} role="row">
                  {cards.map((row, i) => {
                    const index = item.index * columns + i;
                    const selected = sel.paths.has(row.path);
                    const size = row.is_dir && !row.size ? "Folder" : row.size ? format_size(row.size) : "0 B";
                    return (
                      <div
                        key={row.path}
                        id={`file-row-${index}`}
                        role="gridcell"
                        className={`fl-card${selected ? " fl-selected" : ""}${index === cursor ? " fl-cursor" : ""}`}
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
                        <Outside className="fl-card-name" title={row.name}>
                          {row.name}
                        </Outside>
                        <span className="fl-card-meta">
                          {row.is_dir ? "Folder" : <Outside>{row.size ? format_size(row.size) : "0 B"}</Outside>}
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
