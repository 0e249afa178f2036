// The tab bar, shown while two or more tabs are open.
import { with_shortcut } from "../../actions/keys";
import { ACTIONS } from "../../actions/main_actions";
import { folder, close_tab, new_tab, switch_tab, tabs } from "../../state/browser";
import { menus } from "../../state/menus";
import { useStore } from "../../state/store";
import { Outside } from "../../components/Outside";

export function TabBar() {
  const { tabs: list, activeId } = useStore(tabs);
  if (list.length < 2) return null;
  return (
    <div
      className="mw-tabbar"
      title="Double-click empty space for new tab"
      onDoubleClick={(e) => {
        if (e.target === e.currentTarget) new_tab(folder.get().currentPath);
      }}
      data-testid="tab-bar"
    >
      {list.map((tab, i) => (
        <div
          key={tab.id}
          className={`mw-tab${tab.id === activeId ? " mw-tab-on" : ""}`}
          title={`${with_shortcut(`${tab.label}\n${tab.path}`, ACTIONS[`tab-${i + 1}`])}\nMiddle-click to close`}
          onMouseDown={(e) => {
            if (e.button === 1) e.preventDefault();
          }}
          onAuxClick={(e) => {
            if (e.button === 1) close_tab(tab.id);
          }}
          onContextMenu={(e) => {
            e.preventDefault();
            menus.set({ item: null, tab: { x: e.clientX, y: e.clientY, tab }, favorite: null });
          }}
          data-testid="tab"
          data-active={tab.id === activeId}
        >
          <button
            type="button"
            className="mw-tab-open"
            onClick={() => switch_tab(tab.id)}
            aria-current={tab.id === activeId}
          >
            <span className="mw-tab-icon">{tab.label.startsWith("📦") ? "🗜️" : "📁"}</span>
            <Outside className="mw-tab-label">{tab.label}</Outside>
          </button>
          <button
            type="button"
            className="mw-tab-close"
            title={`${with_shortcut("Close tab", ACTIONS["close-tab"])}, or Middle-Click`}
            onClick={(e) => {
              e.stopPropagation();
              close_tab(tab.id);
            }}
          >
            ×
          </button>
        </div>
      ))}
      <button
        type="button"
        className="mw-tab-new"
        title={with_shortcut("New tab", ACTIONS["new-tab"])}
        onClick={() => new_tab(folder.get().currentPath)}
        data-testid="tab-new"
      >
        +
      </button>
    </div>
  );
}
