// The ribbon: File, Home, Tools and Help with their drop-down menus, and the
// toolbar of the folder view or of the archive view under them.
import { useCallback, useEffect, useRef, useState } from "react";
import { trash_name } from "../../helpers/platform";
import { with_shortcut } from "../../actions/keys";
import { ACTIONS, current_archive } from "../../actions/main_actions";
import { useLanguage } from "../../i18n";
import { CONTACT_URL } from "../../links";
import { folder, selection } from "../../state/browser";
import { useStore } from "../../state/store";
import { MenuItems, focus_first_item, on_menu_keys, useDismiss, type MenuItem } from "./ContextMenu";
import { file_menu, help_menu, tools_menu } from "./menus";
import "./Ribbon.css";
import { Outside } from "../../components/Outside";

type Menu = "file" | "tools" | "help" | null;
type RibbonTab = "Home" | "Tools" | "Help";

function Picture({ src, glyph }: { src?: string; glyph: string }) {
  const [failed, setFailed] = useState(false);
  if (!src || failed) return <span className="rb-glyph">{glyph}</span>;
  return <img className="rb-picture" src={src} alt="" onError={() => setFailed(true)} />;
}

// A tool runs the window's action `action`; its tip ends with the
// action's key, if it has one.
export function tool_title(description: string, action: string): string {
  return with_shortcut(description, ACTIONS[action]);
}

function ToolButton(props: {
  src?: string;
  glyph: string;
  label: string;
  title: string;
  action: string;
  disabled?: boolean;
  highlighted?: boolean;
  testId?: string;
}) {
  const action = ACTIONS[props.action];
  return (
    <button
      type="button"
      className={`rb-tool${props.highlighted ? " rb-tool-on" : ""}`}
      title={tool_title(props.title, props.action)}
      disabled={props.disabled ?? (action.enabled ? !action.enabled() : false)}
      onClick={action.perform}
      data-testid={props.testId}
      data-action={props.action}
    >
      <Picture src={props.src} glyph={props.glyph} />
      <span className="rb-tool-label">{props.label}</span>
    </button>
  );
}

function Group({ caption, children }: { caption: string; children: React.ReactNode }) {
  return (
    <div className="rb-group">
      <div className="rb-group-buttons">{children}</div>
      <div className="rb-group-caption">{caption}</div>
    </div>
  );
}

export function RibbonBar() {
  const { t } = useLanguage();
  const [ribbonTab, setRibbonTab] = useState<RibbonTab>("Home");
  const [menu, setMenu] = useState<Menu>(null);
  const { archive } = useStore(folder);
  const sel = useStore(selection);
  const row = useRef<HTMLDivElement>(null);

  // A menu opened from the keys starts on its first item, and gives the
  // focus back to its name when it closes.
  const fromKeys = useRef(false);
  const list = useRef<HTMLDivElement>(null);
  const focusName = useCallback(() => {
    const name = list.current?.parentElement?.dataset.testid?.replace(/-list$/, "");
    if (name) row.current?.querySelector<HTMLElement>(`[data-testid="${name}"]`)?.focus();
  }, []);
  const closeMenu = useCallback(() => {
    if (list.current?.contains(document.activeElement)) focusName();
    setMenu(null);
  }, [focusName]);
  useDismiss(row, closeMenu, menu !== null);
  useEffect(() => {
    if (menu && fromKeys.current) focus_first_item(list.current);
  }, [menu]);
  const toggle = (next: Menu, e: React.MouseEvent) => {
    fromKeys.current = e.detail === 0;
    setMenu(menu === next ? null : next);
  };

  const choose = (item: MenuItem) => {
    // The focus goes back to the menu's name before the item runs, so a
    // dialog it opens returns it there.
    focusName();
    setMenu(null);
    item.action?.();
  };

  const items = menu === "file" ? file_menu() : menu === "tools" ? tools_menu() : menu === "help" ? help_menu() : [];
  const hasSelection = sel.paths.size > 0;
  const selectedArchive = current_archive();

  return (
    <div className="ribbon" data-testid="ribbon">
      <div className="rb-tabs" ref={row}>
        <button
          type="button"
          className={`rb-tab rb-file${menu === "file" ? " rb-tab-on" : ""}`}
          title="File Menu (New, Open, Add, Extract, Close)"
          aria-haspopup="menu"
          aria-expanded={menu === "file"}
          onClick={(e) => toggle("file", e)}
          data-testid="menu-file"
        >
          {t("menu.file")} ▾
        </button>
        <button
          type="button"
          className={`rb-tab${ribbonTab === "Home" && !menu ? " rb-tab-on" : ""}`}
          title="Home Ribbon Toolbar"
          onClick={() => {
            setRibbonTab("Home");
            setMenu(null);
          }}
          data-testid="menu-home"
        >
          {t("menu.home")}
        </button>
        <button
          type="button"
          className={`rb-tab${menu === "tools" || ribbonTab === "Tools" ? " rb-tab-on" : ""}`}
          title="Tools Menu (Settings, SFX, Benchmark, Deduplication, Encrypt, Decrypt, Split, Join, Repair)"
          aria-haspopup="menu"
          aria-expanded={menu === "tools"}
          onClick={(e) => {
            setRibbonTab("Tools");
            toggle("tools", e);
          }}
          data-testid="menu-tools"
        >
          {t("menu.tools")} ▾
        </button>
        <button
          type="button"
          className={`rb-tab${menu === "help" || ribbonTab === "Help" ? " rb-tab-on" : ""}`}
          title="Help Menu (Documentation, Support, About)"
          aria-haspopup="menu"
          aria-expanded={menu === "help"}
          onClick={(e) => {
            setRibbonTab("Help");
            toggle("help", e);
          }}
          data-testid="menu-help"
        >
          {t("menu.help")} ▾
        </button>
        {menu && (
          <div className={`rb-menu-anchor rb-anchor-${menu}`} data-testid={`menu-${menu}-list`}>
            <div className="rb-menu" role="menu" aria-label={menu} ref={list} onKeyDown={on_menu_keys}>
              <MenuItems items={items} onChoose={choose} />
            </div>
          </div>
        )}
      </div>
      <div className="rb-toolbar">
        {archive ? (
          <Group caption="Archive View">
            <ToolButton
              src="/icons/ribbon/extract.png"
              glyph="📤"
              label={t("toolbar.extractAll")}
              title="Extract all files"
              highlighted
              action="extract-all"
              testId="tool-extract-all"
            />
            <ToolButton
              src="/icons/ribbon/verify.png"
              glyph="🛡️"
              label={t("toolbar.verify")}
              title="Verify archive integrity: every checksum, and a vault's BLAKE3 and parity"
              action="verify"
              testId="tool-verify"
            />
            <ToolButton
              glyph="✕"
              label={t("toolbar.close")}
              title="Close current archive"
              action="close-archive"
              disabled={false}
              testId="tool-close"
            />
            <span className="rb-archive-badge" title={archive.archiveName}>
              <b>{t("browser.archive")}</b> <Outside>{archive.archiveName}</Outside>
            </span>
          </Group>
        ) : (
          <>
            <Group caption="Archive">
              <ToolButton
                src="/icons/ribbon/new_archive.png"
                glyph="📄"
                label="New Archive"
                title="Create new compressed archive"
                action="new-archive"
                testId="tool-new"
              />
              <ToolButton
                src="/icons/ribbon/open_archive.png"
                glyph="📂"
                label="Open Archive"
                title="Open existing archive or folder"
                action="open"
                testId="tool-open"
              />
              <ToolButton
                src="/icons/ribbon/add_files.png"
                glyph="➕"
                label="Add to Archive"
                title="Add selected files to a compressed archive"
                highlighted={hasSelection}
                action="add-to-archive"
                testId="tool-add"
              />
              <ToolButton
                src="/icons/ribbon/extract.png"
                glyph="📤"
                label="Extract ▾"
                title="Extract archive contents to destination"
                highlighted={selectedArchive !== null}
                action="extract"
                testId="tool-extract"
              />
              <ToolButton
                glyph="🗑️"
                label="Delete"
                title={`Move selected items to ${trash_name()}`}
                action="delete"
                testId="tool-delete"
              />
            </Group>
            <Group caption="Tools">
              <ToolButton
                src="/icons/ribbon/sfx.png"
                glyph="📦"
                label="SFX Archive"
                title="Create self-extracting executable archive (.exe) for Windows"
                action="sfx"
                testId="tool-sfx"
              />
              <ToolButton
                src="/icons/ribbon/settings.png"
                glyph="⚙️"
                label="Settings"
                title="Settings: Updates, Themes, File Associations"
                action="settings"
                testId="tool-settings"
              />
            </Group>
            <Group caption="Help">
              <ToolButton
                src="/icons/ribbon/docs.png"
                glyph="📖"
                label="Docs"
                title="Documentation: Guides, Architecture & Features"
                action="docs"
                testId="tool-docs"
              />
              <ToolButton
                src="/icons/ribbon/support.png"
                glyph="🎧"
                label="Support"
                title={`Customer Support & Contact: ${CONTACT_URL}`}
                action="support"
                testId="tool-support"
              />
              <ToolButton
                src="/icons/ribbon/about.png"
                glyph="ℹ️"
                label="About"
                title="About Morvane v2.0 Enterprise"
                action="about"
                testId="tool-about"
              />
            </Group>
          </>
        )}
      </div>
    </div>
  );
}
