// The status bar: counts, the selection's size, help and version.
import { with_shortcut } from "../../actions/keys";
import { ACTIONS } from "../../actions/main_actions";
import { APP_VERSION, format_size, open_url } from "../../helpers";
import { DOCS_URL, WEBSITE_NAME, WEBSITE_URL } from "../../links";
import { duplicates, folder, place_items, selection, selection_items } from "../../state/browser";
import { open_dialog } from "../../state/dialogs";
import { useStore } from "../../state/store";
import { count_text } from "../../i18n/plural";

export function StatusBar() {
  useStore(folder);
  useStore(selection);
  const { searching } = useStore(duplicates);
  const count = place_items().count;
  const picked = selection_items();
  const about = () => open_dialog({ kind: "about" });
  return (
    <footer className="mw-status" data-testid="status-bar">
      <div className="mw-status-left">
        <span className="mw-ready">
          <img src="/icons/status_shield_vector.svg" alt="" /> Ready
        </span>
        <span className="mw-sep">|</span>
        <span data-testid="status-count">{count_text(count, "item")}</span>
        {searching && (
          <>
            <span className="mw-sep">|</span>
            <span>Searching duplicates...</span>
          </>
        )}
        {picked.count > 0 && (
          <>
            <span className="mw-sep">|</span>
            <span data-testid="status-selection">
              {count_text(picked.count, "item")} selected ({format_size(picked.bytes)})
            </span>
          </>
        )}
      </div>
      <div className="mw-status-right">
        <span className="mw-sep">|</span>
        <button
          type="button"
          className="mw-link"
          title={with_shortcut("Open Online Documentation", ACTIONS.docs)}
          onClick={() => open_url(DOCS_URL)}
        >
          Press F1 for Help
        </button>
        <span className="mw-sep">|</span>
        <button type="button" className="mw-link" title={WEBSITE_NAME} onClick={() => open_url(WEBSITE_URL)}>
          {WEBSITE_NAME}
        </button>
        <span className="mw-sep">|</span>
        <span
          className="mw-version"
          role="button"
          tabIndex={0}
          title={`Morvane v${APP_VERSION} - Click for About`}
          onClick={about}
          onKeyDown={(e) => {
            if (e.key === "Enter" || e.key === " ") {
              e.preventDefault();
              about();
            }
          }}
        >
          🛡 Morvane v{APP_VERSION}
        </span>
      </div>
    </footer>
  );
}
