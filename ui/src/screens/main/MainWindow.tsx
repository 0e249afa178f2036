// The main window: title bar, ribbon, message line, sidebar and the file
// list with its header, tabs and status bar. It hosts every dialog and
// owns the window's keys.
import { useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { invoke, listen } from "../../api/commands";
import { Preferences, display_name, is_archive_name, parent_path, resolve_theme } from "../../helpers";
import {
  close_archive_view,
  close_tab,
  cycle_tab,
  folder,
  go_up,
  load_folder,
  navigation,
  new_tab,
  open_archive_view,
  open_compress_dialog,
  open_delete_confirmation,
  refresh_view,
  rename,
  restore_tabs,
  select_all,
  selected_rows,
  selection,
  set_filter,
  switch_tab,
  tabs,
  view,
  clear_selection,
  run_confirmed_delete,
} from "../../state/browser";
import { any_dialog_open, dialogs, set_dialog } from "../../state/dialogs";
import { open_command, open_item, start_rename } from "../../state/file_ops";
import { hooks } from "../../state/hooks";
import { any_menu_open, close_menus, menus } from "../../state/menus";
import { cancel_message_timer, show_message } from "../../state/messages";
import { read_bookmarks, sidebar } from "../../state/sidebar";
import { useStore } from "../../state/store";
import { apply_theme, theme } from "../../state/theme";
import { update_info } from "../../state/update";
import { ChecksumsDialog } from "../checksums/ChecksumsDialog";
import { ShredConfirmDialog } from "../delete/ShredConfirmDialog";
import { FileList } from "../folder/FileList";
import { hosted } from "../hosted";
import "../load_screens";
import { ContextMenu } from "../ribbon/ContextMenu";
import { RibbonBar } from "../ribbon/RibbonBar";
import { favorite_menu, item_menu, tab_menu } from "../ribbon/menus";
import { HeaderBar, RenameLine } from "./HeaderBar";
import { Sidebar } from "./Sidebar";
import { StatusBar } from "./StatusBar";
import { TabBar } from "./TabBar";
import { MessageBanner, TitleBar, UpdateNotice } from "./TitleBar";
import { escape_step, in_own_keys_element, key_action, type EscapeStep } from "./keyboard";
import "./MainWindow.css";

const ESCAPE: Record<EscapeStep, () => void> = {
  none: () => {},
  "close-confirm": () => set_dialog("confirm", { ...dialogs.get().confirm, isOpen: false }),
  "close-verify": () => set_dialog("verify", null),
  "close-compress": () => set_dialog("compress", null),
  "close-sfx": () => set_dialog("sfx", null),
  "close-settings": () => set_dialog("settings", false),
  "close-benchmark": () => set_dialog("benchmark", false),
  "close-about": () => set_dialog("about", false),
  "cancel-rename": () => rename.set(null),
  "clear-filter": () => set_filter(""),
  "close-archive": close_archive_view,
  "clear-selection": clear_selection,
};

function on_key(e: KeyboardEvent): void {
  if (any_menu_open()) return;
  if (e.key === "Escape") {
    ESCAPE[
      escape_step({
        dialogs: dialogs.get(),
        renaming: rename.get() !== null,
        filter: view.get().filter,
        inArchive: folder.get().archive !== null,
      })
    ]();
    return;
  }
  if (any_dialog_open() || rename.get() !== null || in_own_keys_element(e.target)) return;
  const action = key_action(e, {
    tabCount: tabs.get().tabs.length,
    selectionCount: selection.get().paths.size,
    inArchive: folder.get().archive !== null,
  });
  if (!action) return;
  if (action.kind !== "open-selected") e.preventDefault();
  switch (action.kind) {
    case "new-tab":
      return new_tab(folder.get().currentPath);
    case "close-tab":
      return close_tab(tabs.get().activeId);
    case "cycle-tab":
      return cycle_tab(action.step);
    case "switch-tab":
      return switch_tab(tabs.get().tabs[action.index].id);
    case "go-up":
      return go_up();
    case "select-all":
      return select_all();
    case "compress":
      return open_compress_dialog(selected_rows().map((r) => r.path));
    case "open":
      return void open_command();
    case "refresh":
      return refresh_view();
    case "open-selected": {
      const first = selected_rows()[0];
      if (first) void open_item(first);
      return;
    }
    case "rename":
      return start_rename(selected_rows()[0]);
    case "delete": {
      const rows = selected_rows();
      return open_delete_confirmation(action.secure ? rows.filter((r) => !r.is_dir) : rows, action.secure);
    }
  }
}

async function follow_launch_action(): Promise<void> {
  let action;
  try {
    action = await invoke("get_launch_action");
  } catch {
    try {
      const files = await invoke("get_launch_files");
      if (!files?.length) return;
      if (files.length === 1 && is_archive_name(files[0])) {
        await open_archive_view(files[0], display_name(files[0]));
        return;
      }
      const parent = parent_path(files[0]);
      if (parent) void load_folder(parent);
      open_compress_dialog(files, parent ?? undefined);
    } catch {
      // Nothing to follow.
    }
    return;
  }
  if (!action || !action.files?.length) return;
  const first = action.files[0];
  if (action.mode === "extract_here" || action.mode === "extract_to") {
    // Every archive the desktop handed over, each to its own destination.
    const queue = action.files
      .slice(1)
      .map((archivePath, i) => ({ archivePath, outputDir: action.output_dirs?.[i + 1] ?? "" }));
    navigation.to_extract(
      { archivePath: first, outputDir: action.output_dir ?? undefined, autoStart: true, queue },
      true,
    );
  } else if (action.mode === "open") {
    await open_archive_view(first, display_name(first));
  } else if (action.mode === "compress") {
    const parent = parent_path(first);
    if (parent) void load_folder(parent);
    open_compress_dialog(action.files, parent ?? undefined);
  }
}

function start_up(): void {
  restore_tabs();
  read_bookmarks();
  const first = tabs.get().tabs[0];
  invoke("get_system_drives").then(
    (drives) => {
      if (drives?.length) sidebar.set((s) => ({ ...s, drives }));
    },
    () => {},
  );
  if (Preferences.autoCheckUpdates) {
    hooks.check_for_updates().then(
      (info) => {
        if (info?.hasUpdate) update_info.set(info);
      },
      () => {},
    );
  }
  const hadLastDir = Preferences.lastDir !== "";
  invoke("get_user_directories").then(
    (dirs) => {
      if (!dirs?.desktop) return;
      sidebar.set((s) => ({ ...s, userDirs: dirs }));
      if (!hadLastDir) void load_folder(dirs.downloads);
    },
    () => {},
  );
  void follow_launch_action();
  void load_folder(first.path === "" ? undefined : first.path);
}

function DropOverlay() {
  const [over, setOver] = useState(false);
  useEffect(() => {
    const enter = (e: DragEvent) => {
      if (e.dataTransfer?.types.includes("Files")) {
        e.preventDefault();
        setOver(true);
      }
    };
    const leave = (e: DragEvent) => {
      if (e.relatedTarget === null) setOver(false);
    };
    const drop = (e: DragEvent) => {
      e.preventDefault();
      setOver(false);
      const paths = [...(e.dataTransfer?.files ?? [])]
        .map((f) => (f as File & { path?: string }).path)
        .filter((p): p is string => typeof p === "string" && p !== "");
      if (paths.length) open_compress_dialog(paths);
    };
    window.addEventListener("dragover", enter);
    window.addEventListener("dragleave", leave);
    window.addEventListener("drop", drop);
    return () => {
      window.removeEventListener("dragover", enter);
      window.removeEventListener("dragleave", leave);
      window.removeEventListener("drop", drop);
    };
  }, []);
  if (!over) return null;
  return (
    <div className="mw-drop" data-testid="drop-overlay">
      <div className="mw-drop-plus">+</div>
      Drop files here to compress
    </div>
  );
}

function Menus() {
  const m = useStore(menus);
  if (m.item)
    return (
      <ContextMenu x={m.item.x} y={m.item.y} items={item_menu(m.item.row)} onClose={close_menus} testId="item-menu" />
    );
  if (m.tab)
    return <ContextMenu x={m.tab.x} y={m.tab.y} items={tab_menu(m.tab.tab)} onClose={close_menus} testId="tab-menu" />;
  if (m.favorite) {
    return (
      <ContextMenu
        x={m.favorite.x}
        y={m.favorite.y}
        items={favorite_menu(m.favorite.bookmark, m.favorite.index)}
        onClose={close_menus}
        testId="favorite-menu"
      />
    );
  }
  return null;
}

function reload_after(kind: string) {
  return (outputPath: string) => {
    const path = folder.get().currentPath;
    void load_folder(path === "" ? undefined : path, false);
    show_message(`${kind}: ${display_name(outputPath)}`, "success");
  };
}

function HostedDialogs() {
  const d = useStore(dialogs);
  const {
    AboutDialog,
    BenchmarkDialog,
    SettingsDialog,
    CompressDialog,
    SfxDialog,
    VerifyResultWindow,
    PreviewConfirmDialog,
    DuplicatesWindow,
  } = hosted;
  return (
    <>
      {AboutDialog && <AboutDialog isOpen={d.about} onClose={() => set_dialog("about", false)} />}
      {BenchmarkDialog && <BenchmarkDialog isOpen={d.benchmark} onClose={() => set_dialog("benchmark", false)} />}
      {SettingsDialog && (
        <SettingsDialog
          isOpen={d.settings}
          onClose={() => set_dialog("settings", false)}
          onThemeChange={(resolved) => apply_theme(resolved)}
        />
      )}
      {CompressDialog && d.compress && (
        <CompressDialog
          isOpen
          selectedFiles={d.compress.selectedFiles}
          currentDir={d.compress.currentDir}
          vaultMode={d.compress.vaultMode}
          onClose={() => set_dialog("compress", null)}
          onSuccess={reload_after(d.compress.vaultMode ? "Secure Vault created" : "Archive created")}
        />
      )}
      {SfxDialog && d.sfx && (
        <SfxDialog
          isOpen
          selectedFiles={d.sfx.selectedFiles}
          currentDir={d.sfx.currentDir}
          onClose={() => set_dialog("sfx", null)}
          onSuccess={reload_after("Self-extracting executable created")}
        />
      )}
      {VerifyResultWindow && <VerifyResultWindow />}
      {PreviewConfirmDialog && <PreviewConfirmDialog />}
      {DuplicatesWindow && <DuplicatesWindow />}
      {d.checksums && (
        <ChecksumsDialog key={d.checksums} filePath={d.checksums} onClose={() => set_dialog("checksums", null)} />
      )}
      <ShredConfirmDialog
        isOpen={d.confirm.isOpen}
        isSecure={d.confirm.isSecure}
        targets={d.confirm.targets}
        busy={d.confirm.busy}
        trashRefused={d.confirm.trashRefused}
        onClose={() => set_dialog("confirm", { ...dialogs.get().confirm, isOpen: false })}
        onConfirm={() => void run_confirmed_delete()}
      />
    </>
  );
}

export function MainWindow() {
  const navigate = useNavigate();
  const go = useRef(navigate);
  useStore(theme);

  useEffect(() => {
    go.current = navigate;
  });

  useEffect(() => {
    navigation.to_extract = (state, replace) => go.current("/extract", { state: state ?? null, replace });
    start_up();
    window.addEventListener("keydown", on_key);
    // The theme follows the system while the stored choice is "auto".
    const media = typeof window.matchMedia === "function" ? window.matchMedia("(prefers-color-scheme: dark)") : null;
    const onScheme = () => {
      if (Preferences.theme === "auto") apply_theme(resolve_theme("auto"));
    };
    media?.addEventListener?.("change", onScheme);
    let stop: (() => void) | undefined;
    let gone = false;
    listen("file-drop", (payload) => {
      if (payload?.paths?.length) open_compress_dialog(payload.paths);
    }).then(
      (unlisten) => {
        if (gone) unlisten();
        else stop = unlisten;
      },
      () => {},
    );
    return () => {
      gone = true;
      stop?.();
      window.removeEventListener("keydown", on_key);
      media?.removeEventListener?.("change", onScheme);
      cancel_message_timer();
      close_menus();
    };
  }, []);

  const { ArchiveBanner, ArchiveDetailsPanel } = hosted;
  return (
    <div className="main-window" data-testid="main-window">
      <TitleBar />
      <UpdateNotice />
      <RibbonBar />
      <MessageBanner />
      <div className="mw-body">
        <Sidebar />
        <main className="mw-main">
          <TabBar />
          <HeaderBar />
          <RenameLine />
          {ArchiveBanner && <ArchiveBanner />}
          <FileList />
          {ArchiveDetailsPanel && <ArchiveDetailsPanel />}
          <StatusBar />
        </main>
      </div>
      <DropOverlay />
      <Menus />
      <HostedDialogs />
    </div>
  );
}
