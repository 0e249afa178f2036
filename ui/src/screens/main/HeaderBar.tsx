// The header bar over the list: up, breadcrumb, favourites, search and the
// view buttons; and the rename line under it.
import { with_shortcut } from "../../actions/keys";
import { ACTIONS } from "../../actions/main_actions";
import { useEffect, useRef, useState } from "react";
import {
  can_go_up,
  folder,
  go_up,
  navigate_to,
  refresh_view,
  rename,
  set_filter,
  set_view_mode,
  view,
} from "../../state/browser";
import { commit_rename } from "../../state/file_ops";
import { is_bookmarked, remove_bookmark_at, sidebar, toggle_current_bookmark } from "../../state/sidebar";
import { useStore } from "../../state/store";
import { Breadcrumb } from "./Breadcrumb";
import { Outside } from "../../components/Outside";

function FavoritesPopup({ onClose }: { onClose: () => void }) {
  const { bookmarks } = useStore(sidebar);
  const { currentPath } = useStore(folder);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (!ref.current?.parentElement?.contains(e.target as Node)) onClose();
    };
    window.addEventListener("mousedown", onDown);
    return () => window.removeEventListener("mousedown", onDown);
  }, [onClose]);
  const fav = currentPath !== "" && is_bookmarked(currentPath);
  return (
    <div className="hb-popup" ref={ref} data-testid="favorites-popup">
      <div className="hb-popup-head">
        <b>Favorites</b>
        <button type="button" className="hb-popup-toggle" onClick={toggle_current_bookmark}>
          {fav ? "★ Remove Current" : "+ Add Current Folder"}
        </button>
      </div>
      {bookmarks.length === 0 ? (
        <div className="hb-popup-empty">
          No favorite folders yet.
          <br />
          Click "+ Add Current Folder" to bookmark this folder.
        </div>
      ) : (
        bookmarks.map((b, i) => (
          <div
            key={b.path + i}
            className="hb-popup-row"
            onClick={() => {
              void navigate_to(b.path);
              onClose();
            }}
          >
            <span>⭐</span>
            <Outside className="hb-popup-label">{b.label}</Outside>
            <Outside className="hb-popup-path">{b.path}</Outside>
            <button
              type="button"
              className="sb-remove"
              title="Remove from favorites"
              onClick={(e) => {
                e.stopPropagation();
                remove_bookmark_at(i);
              }}
            >
              ×
            </button>
          </div>
        ))
      )}
    </div>
  );
}

export function HeaderBar() {
  const { currentPath } = useStore(folder);
  const { filter, viewMode } = useStore(view);
  useStore(sidebar);
  const [popup, setPopup] = useState(false);
  const upOk = can_go_up();
  const fav = currentPath !== "" && is_bookmarked(currentPath);

  return (
    <div className="mw-header" data-testid="header-bar">
      <button
        type="button"
        className="hb-btn"
        title={upOk ? with_shortcut("Go up one level", ACTIONS["go-up"]) : "Already at root folder"}
        disabled={!upOk}
        onClick={go_up}
        data-testid="go-up"
      >
        ⬆
      </button>
      <Breadcrumb />
      <div className="hb-fav-wrap">
        <button
          type="button"
          className={`hb-btn${fav ? " hb-star-on" : ""}`}
          title="Favorites & Bookmarks"
          onClick={() => setPopup((p) => !p)}
          data-testid="favorites-button"
        >
          ★
        </button>
        {popup && <FavoritesPopup onClose={() => setPopup(false)} />}
      </div>
      <div className="hb-search">
        <span className="hb-search-icon">🔍</span>
        <input
          type="text"
          placeholder="Search files..."
          value={filter}
          onChange={(e) => set_filter(e.target.value)}
          data-testid="search"
        />
        {filter !== "" && (
          <button type="button" className="hb-search-clear" tabIndex={-1} onClick={() => set_filter("")}>
            ✕
          </button>
        )}
      </div>
      <button
        type="button"
        className={`hb-btn${filter !== "" ? " hb-on" : ""}`}
        title="Filter to Archives"
        onClick={() => set_filter(filter === "" ? ".mrvn|.zip|.7z|.rar|.tar" : "")}
        data-testid="filter-archives"
      >
        <svg viewBox="0 0 24 24" width="14" height="14" aria-hidden="true">
          <path d="M3 4h18l-7 8v6l-4 2v-8z" fill="none" stroke="currentColor" strokeWidth="2" strokeLinejoin="round" />
        </svg>
      </button>
      <button
        type="button"
        className={`hb-btn${viewMode === "grid" ? " hb-on" : ""}`}
        title="Grid View (Icons)"
        onClick={() => set_view_mode("grid")}
        data-testid="view-grid"
      >
        ▦
      </button>
      <button
        type="button"
        className={`hb-btn${viewMode === "details" ? " hb-on" : ""}`}
        title="Details View (List)"
        onClick={() => set_view_mode("details")}
        data-testid="view-details"
      >
        ☰
      </button>
      <button
        type="button"
        className="hb-btn"
        title={with_shortcut("Refresh", ACTIONS.refresh)}
        onClick={refresh_view}
        data-testid="refresh"
      >
        ⟳
      </button>
    </div>
  );
}

export function RenameLine() {
  const state = useStore(rename);
  const input = useRef<HTMLInputElement>(null);
  const open = state !== null;
  useEffect(() => {
    if (!open) return;
    input.current?.focus();
    const t = setTimeout(() => input.current?.select(), 50);
    return () => clearTimeout(t);
  }, [open]);
  if (!state) return null;
  return (
    <div className="mw-rename" data-testid="rename-line">
      <label>
        Rename:{" "}
        <input
          ref={input}
          value={state.name}
          onChange={(e) => rename.set({ ...state, name: e.target.value })}
          onKeyDown={(e) => {
            if (e.key === "Enter") input.current?.blur();
            if (e.key === "Escape") {
              e.stopPropagation();
              rename.set(null);
            }
          }}
          onBlur={() => void commit_rename()}
          data-testid="rename-input"
        />
      </label>
    </div>
  );
}
