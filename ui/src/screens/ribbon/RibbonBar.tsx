// The ribbon: File, Home, Tools and Help with their drop-down menus, and the
// toolbar of the folder view or of the archive view under them.
import { useCallback, useRef, useState } from "react";
import { trash_name } from "../../helpers/platform";
import { useLanguage } from "../../i18n";
import { CONTACT_URL } from "../../links";
import {
  close_archive_view,
  folder,
  open_compress_dialog,
  open_delete_confirmation,
  open_sfx_dialog,
  selected_rows,
  selection,
} from "../../state/browser";
import { set_dialog } from "../../state/dialogs";
import { open_command } from "../../state/file_ops";
import { hooks } from "../../state/hooks";
import { useStore } from "../../state/store";
import { current_archive, extract_action, new_action, open_docs, open_support } from "./actions";
import { MenuItems, useDismiss, type MenuItem } from "./ContextMenu";
import { file_menu, help_menu, tools_menu } from "./menus";
import "./Ribbon.css";

type Menu = "file" | "tools" | "help" | null;
type RibbonTab = "Home" | "Tools" | "Help";

function Picture({ src, glyph }: { src?: string; glyph: string }) {
  const [failed, setFailed] = useState(false);
  if (!src || failed) return <span className="rb-glyph">{glyph}</span>;
  return <img className="rb-picture" src={src} alt="" onError={() => setFailed(true)} />;
}

function ToolButton(props: {
  src?: string;
  glyph: string;
  label: string;
  title: string;
  onClick: () => void;
  disabled?: boolean;
  highlighted?: boolean;
  testId?: string;
}) {
  return (
    <button
      type="button"
      className={`rb-tool${props.highlighted ? " rb-tool-on" : ""}`}
      title={props.title}
      disabled={props.disabled}
      onClick={props.onClick}
      data-testid={props.testId}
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

  const closeMenu = useCallback(() => setMenu(null), []);
  useDismiss(row, closeMenu, menu !== null);

  const choose = (item: MenuItem) => {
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
          onClick={() => setMenu(menu === "file" ? null : "file")}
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
          onClick={() => {
            setRibbonTab("Tools");
            setMenu(menu === "tools" ? null : "tools");
          }}
          data-testid="menu-tools"
        >
          {t("menu.tools")} ▾
        </button>
        <button
          type="button"
          className={`rb-tab${menu === "help" || ribbonTab === "Help" ? " rb-tab-on" : ""}`}
          title="Help Menu (Documentation, Support, About)"
          onClick={() => {
            setRibbonTab("Help");
            setMenu(menu === "help" ? null : "help");
          }}
          data-testid="menu-help"
        >
          {t("menu.help")} ▾
        </button>
        {menu && (
          <div className={`rb-menu-anchor rb-anchor-${menu}`} data-testid={`menu-${menu}-list`}>
            <div className="rb-menu" role="menu">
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
              title="Extract all files (Ctrl+E)"
              highlighted
              onClick={extract_action}
              testId="tool-extract-all"
            />
            <ToolButton
              src="/icons/ribbon/verify.png"
              glyph="🛡️"
              label={t("toolbar.verify")}
              title="Verify archive BLAKE3 integrity and Reed-Solomon parity (Ctrl+V)"
              onClick={() =>
                hooks.verify_archive_item({
                  path: archive.archivePath,
                  name: archive.archiveName,
                  size: archive.totalSize,
                })
              }
              testId="tool-verify"
            />
            <ToolButton
              glyph="✕"
              label={t("toolbar.close")}
              title="Close current archive (Esc)"
              onClick={close_archive_view}
              testId="tool-close"
            />
            <span className="rb-archive-badge" title={archive.archiveName}>
              <b>{t("browser.archive")}</b> {archive.archiveName}
            </span>
          </Group>
        ) : (
          <>
            <Group caption="Archive">
              <ToolButton
                src="/icons/ribbon/new_archive.png"
                glyph="📄"
                label="New Archive"
                title="Create new compressed archive (Ctrl+N)"
                onClick={() => void new_action()}
                testId="tool-new"
              />
              <ToolButton
                src="/icons/ribbon/open_archive.png"
                glyph="📂"
                label="Open Archive"
                title="Open existing archive or folder (Ctrl+O)"
                onClick={() => void open_command()}
                testId="tool-open"
              />
              <ToolButton
                src="/icons/ribbon/add_files.png"
                glyph="➕"
                label="Add to Archive"
                title="Add selected files to a compressed archive (Ctrl+A)"
                highlighted={hasSelection}
                disabled={!hasSelection}
                onClick={() => open_compress_dialog(selected_rows().map((r) => r.path))}
                testId="tool-add"
              />
              <ToolButton
                src="/icons/ribbon/extract.png"
                glyph="📤"
                label="Extract ▾"
                title="Extract archive contents to destination (Ctrl+E)"
                highlighted={selectedArchive !== null}
                onClick={extract_action}
                testId="tool-extract"
              />
              <ToolButton
                glyph="🗑️"
                label="Delete"
                title={`Move selected items to ${trash_name()} (Del)`}
                disabled={!hasSelection}
                onClick={() => open_delete_confirmation(selected_rows(), false)}
                testId="tool-delete"
              />
            </Group>
            <Group caption="Tools">
              <ToolButton
                src="/icons/ribbon/sfx.png"
                glyph="📦"
                label="SFX Archive"
                title="Create self-extracting executable archive (.exe) for Windows"
                onClick={open_sfx_dialog}
                testId="tool-sfx"
              />
              <ToolButton
                src="/icons/ribbon/settings.png"
                glyph="⚙️"
                label="Settings"
                title="Settings: Updates, Themes, File Associations (Ctrl+,)"
                onClick={() => set_dialog("settings", true)}
                testId="tool-settings"
              />
            </Group>
            <Group caption="Help">
              <ToolButton
                src="/icons/ribbon/docs.png"
                glyph="📖"
                label="Docs"
                title="Documentation: Guides, Architecture & Features"
                onClick={open_docs}
                testId="tool-docs"
              />
              <ToolButton
                src="/icons/ribbon/support.png"
                glyph="🎧"
                label="Support"
                title={`Customer Support & Contact (${CONTACT_URL})`}
                onClick={open_support}
                testId="tool-support"
              />
              <ToolButton
                src="/icons/ribbon/about.png"
                glyph="ℹ️"
                label="About"
                title="About Morvane v2.0 Enterprise"
                onClick={() => set_dialog("about", true)}
                testId="tool-about"
              />
            </Group>
          </>
        )}
      </div>
    </div>
  );
}
