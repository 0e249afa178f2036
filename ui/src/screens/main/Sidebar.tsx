// The sidebar: Quick Access, the archive shortcuts, the favourites, the
// drives and the features card.
import { is_archive_name } from "../../helpers";
import {
  folder,
  navigate_to,
  open_archive_view,
  open_compress_dialog,
  selected_rows,
  set_filter,
  view,
} from "../../state/browser";
import { open_dialog } from "../../state/dialogs";
import { repair_archive_action } from "../archive/operations";
import { menus } from "../../state/menus";
import { show_message } from "../../state/messages";
import { is_bookmarked, remove_bookmark_at, same_folder, sidebar, toggle_current_bookmark } from "../../state/sidebar";
import { useStore } from "../../state/store";
import { current_archive } from "../../actions/main_actions";
import { Outside } from "../../components/Outside";

const QUICK: [keyof ReturnType<typeof sidebar.get>["userDirs"], string, string][] = [
  ["desktop", "Desktop", "🖥️"],
  ["downloads", "Downloads", "⬇️"],
  ["documents", "Documents", "📄"],
  ["pictures", "Pictures", "🖼️"],
  ["music", "Music", "🎵"],
  ["videos", "Videos", "🎬"],
];

const DRIVE_ICON: Record<string, string> = { removable: "💾", remote: "🌐", fixed: "💽" };

export function Sidebar() {
  const { drives, userDirs, bookmarks } = useStore(sidebar);
  const { currentPath, archive } = useStore(folder);
  const { filter } = useStore(view);
  const here = (path: string) => !archive && currentPath !== "" && same_folder(path, currentPath);
  const fav = currentPath !== "" && is_bookmarked(currentPath);
  const vault = current_archive();
  const compress_vault = () =>
    open_compress_dialog(
      selected_rows().map((r) => r.path),
      undefined,
      true,
    );

  return (
    <nav className="mw-sidebar" data-testid="sidebar">
      <div className="sb-heading">⚡ Quick Access</div>
      {QUICK.map(([key, label, icon]) => (
        <button
          key={key}
          type="button"
          className={`sb-item${here(userDirs[key]) ? " sb-on" : ""}`}
          title={label}
          disabled={userDirs[key] === ""}
          onClick={() => void navigate_to(userDirs[key])}
          data-testid={`quick-${key}`}
        >
          <span className="sb-icon">{icon}</span>
          {label}
        </button>
      ))}
      <button
        type="button"
        className="sb-item"
        title="Filter view to archive files"
        onClick={() => {
          if (filter === "") {
            set_filter(".mrvn|.zip|.7z|.rar");
            show_message("Filtering directory to archives", "info");
          } else set_filter("");
        }}
        data-testid="recent-archives"
      >
        <span className="sb-icon">🕘</span>Recent Archives
      </button>
      <button
        type="button"
        className={`sb-item${fav ? " sb-on" : ""}`}
        title={fav ? "Remove current folder from Favorites" : "Add current folder to Favorites"}
        onClick={toggle_current_bookmark}
        data-testid="sidebar-favorite"
      >
        <span className="sb-icon">{fav ? "★" : "☆"}</span>
        {fav ? "Favorited ★" : "Add to Favorites"}
      </button>
      <button
        type="button"
        className={`sb-item${vault ? " sb-on" : ""}`}
        title="Encrypted archive vault management (Zero-Knowledge .mrvn container)"
        onClick={() => {
          const a = current_archive();
          if (a && is_archive_name(a.name)) void open_archive_view(a.path, a.name);
          else compress_vault();
        }}
      >
        <span className="sb-icon">🔐</span>Morvane Vault
      </button>
      {bookmarks.length > 0 && (
        <>
          <div className="sb-separator" />
          <div className="sb-heading">⭐ Favorites ({bookmarks.length})</div>
          {bookmarks.map((b, i) => (
            <div
              key={b.path + i}
              className={`sb-item sb-fav${here(b.path) ? " sb-on" : ""}`}
              title={b.path}
              onContextMenu={(e) => {
                e.preventDefault();
                menus.set({ item: null, tab: null, favorite: { x: e.clientX, y: e.clientY, bookmark: b, index: i } });
              }}
              data-testid="favorite"
            >
              <button type="button" className="sb-fav-open" onClick={() => void navigate_to(b.path)}>
                <span className="sb-icon">📁</span>
                <Outside className="sb-label">{b.label}</Outside>
              </button>
              <button
                type="button"
                className="sb-remove"
                title="Remove from Favorites"
                onClick={(e) => {
                  e.stopPropagation();
                  remove_bookmark_at(i);
                  show_message(`Removed "${b.label}" from Favorites`, "info");
                }}
              >
                ×
              </button>
            </div>
          ))}
        </>
      )}
      <div className="sb-separator" />
      <div className="sb-heading">💻 This PC</div>
      {drives.map((d) => (
        <button
          key={d.path}
          type="button"
          className={`sb-item${here(d.path) ? " sb-on" : ""}`}
          title={d.label}
          onClick={() => void navigate_to(d.path)}
          data-testid="drive"
        >
          <span className="sb-icon">{DRIVE_ICON[d.drive_type] ?? "💽"}</span>
          <Outside className="sb-label">{d.label}</Outside>
        </button>
      ))}
      <div className="sb-card">
        <img src="/icons/status_shield_vector.svg" alt="" className="sb-card-shield" />
        <div className="sb-card-title">Morvane Features</div>
        <button type="button" className="sb-feature" title="Open Encryption & Vault" onClick={compress_vault}>
          Encryption & Security <span>✔</span>
        </button>
        <button
          type="button"
          className="sb-feature"
          title="Open Archive Self-Healing Repair"
          onClick={() => void repair_archive_action()}
        >
          Archive Repair <span>✔</span>
        </button>
        <button
          type="button"
          className="sb-feature sb-dim"
          title="Cloud Integration (Coming Soon)"
          onClick={() => show_message("Cloud Integration is coming in a future update.", "info")}
        >
          Cloud Integration <span>⏳</span>
        </button>
        <button
          type="button"
          className="sb-feature sb-dim"
          title="Password Manager (Coming Soon)"
          onClick={() => show_message("Password Manager integration is coming in a future update.", "info")}
        >
          Password Manager <span>⏳</span>
        </button>
        <button
          type="button"
          className="sb-explore"
          title="Explore Enterprise Features"
          onClick={() => open_dialog({ kind: "about" })}
        >
          Explore More...
        </button>
      </div>
    </nav>
  );
}
