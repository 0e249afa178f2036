// The main window: title bar, ribbon, message line, sidebar and the file
// list with its header, tabs and status bar. It hosts every dialog and
// owns the window's keys.
import { useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { LEVEL, useKeyLayer } from "../../actions/keys";
import { ESCAPE_ACTIONS, WINDOW_ACTIONS } from "../../actions/main_actions";
import { invoke, listen } from "../../api/commands";
import { Preferences, display_name, is_archive_name, parent_path, resolve_theme } from "../../helpers";
import {
  folder,
  load_folder,
  navigation,
  open_archive_view,
  open_compress_dialog,
  rename,
  restore_tabs,
  tabs,
  run_confirmed_delete,
} from "../../state/browser";
import { any_dialog_open, close_dialog, dialog } from "../../state/dialogs";
import { close_menus, menus } from "../../state/menus";
import { cancel_message_timer, show_message } from "../../state/messages";
import { read_bookmarks, sidebar } from "../../state/sidebar";
import { useStore } from "../../state/store";
import { apply_theme, theme } from "../../state/theme";
import { update_info } from "../../state/update";
import { AboutDialog } from "../about/AboutDialog";
import { ArchiveBanner } from "../archive/ArchiveBanner";
import { ArchiveDetailsPanel } from "../archive/ArchiveDetailsPanel";
import { PreviewConfirmDialog } from "../archive/PreviewConfirmDialog";
import { VerifyResultWindow } from "../archive/VerifyResultWindow";
import { BenchmarkDialog } from "../benchmark/BenchmarkDialog";
import { ChecksumsDialog } from "../checksums/ChecksumsDialog";
import { CompressDialog } from "../compress/CompressDialog";
import { ShredConfirmDialog } from "../delete/ShredConfirmDialog";
import { DuplicatesWindow } from "../duplicates/DuplicatesWindow";
import { FileList } from "../folder/FileList";
import { ContextMenu } from "../ribbon/ContextMenu";
import { RibbonBar } from "../ribbon/RibbonBar";
import { favorite_menu, item_menu, tab_menu } from "../ribbon/menus";
import { SettingsDialog } from "../settings/SettingsDialog";
import { SfxDialog } from "../sfx/SfxDialog";
import { check_for_updates } from "../update/update_check";
import { HeaderBar, RenameLine } from "./HeaderBar";
import { Sidebar } from "./Sidebar";
import { StatusBar } from "./StatusBar";
import { TabBar } from "./TabBar";
import { MessageBanner, TitleBar, UpdateNotice } from "./TitleBar";
import "./MainWindow.css";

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
    check_for_updates().then(
      (info) => {
        if (info?.hasUpdate) update_info.set({ ...info });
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
      <ContextMenu
        x={m.item.x}
        y={m.item.y}
        items={item_menu(m.item.row)}
        onClose={close_menus}
        testId="item-menu"
        label={m.item.row.name}
      />
    );
  if (m.tab)
    return (
      <ContextMenu
        x={m.tab.x}
        y={m.tab.y}
        items={tab_menu(m.tab.tab)}
        onClose={close_menus}
        testId="tab-menu"
        label={m.tab.tab.label}
      />
    );
  if (m.favorite) {
    return (
      <ContextMenu
        x={m.favorite.x}
        y={m.favorite.y}
        items={favorite_menu(m.favorite.bookmark, m.favorite.index)}
        onClose={close_menus}
        testId="favorite-menu"
        label={m.favorite.bookmark.label}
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
  const d = useStore(dialog);
  const close = () => close_dialog(d?.kind);
  return (
    <>
      <AboutDialog isOpen={d?.kind === "about"} onClose={close} />
      <BenchmarkDialog isOpen={d?.kind === "benchmark"} onClose={close} />
      <SettingsDialog
        isOpen={d?.kind === "settings"}
        onClose={close}
        onThemeChange={(resolved) => apply_theme(resolved)}
      />
      {d?.kind === "compress" && (
        <CompressDialog
          isOpen
          selectedFiles={d.selectedFiles}
          currentDir={d.currentDir}
          vaultMode={d.vaultMode}
          onClose={close}
          onSuccess={reload_after(d.vaultMode ? "Secure Vault created" : "Archive created")}
        />
      )}
      {d?.kind === "sfx" && (
        <SfxDialog
          isOpen
          selectedFiles={d.selectedFiles}
          currentDir={d.currentDir}
          onClose={close}
          onSuccess={reload_after("Self-extracting executable created")}
        />
      )}
      <VerifyResultWindow />
      <PreviewConfirmDialog />
      <DuplicatesWindow />
      {d?.kind === "checksums" && <ChecksumsDialog key={d.path} filePath={d.path} onClose={close} />}
      <ShredConfirmDialog
        isOpen={d?.kind === "confirm"}
        isSecure={d?.kind === "confirm" && d.isSecure}
        targets={d?.kind === "confirm" ? d.targets : []}
        busy={d?.kind === "confirm" && d.busy}
        trashRefused={d?.kind === "confirm" ? d.trashRefused : undefined}
        onClose={() => close_dialog("confirm")}
        onConfirm={() => void run_confirmed_delete()}
      />
    </>
  );
}

export function MainWindow() {
  const navigate = useNavigate();
  const go = useRef(navigate);
  const root = useRef<HTMLDivElement>(null);
  useStore(theme);

  // The window's keys are quiet while a dialog or the rename line is open;
  // Escape, which closes them, is heard everywhere.
  useKeyLayer({
    level: LEVEL.window,
    root,
    actions: WINDOW_ACTIONS,
    active: () => !any_dialog_open() && rename.get() === null,
  });
  useKeyLayer({ level: LEVEL.window, actions: ESCAPE_ACTIONS });

  useEffect(() => {
    go.current = navigate;
  });

  useEffect(() => {
    navigation.to_extract = (state, replace) => go.current("/extract", { state: state ?? null, replace });
    start_up();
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
      media?.removeEventListener?.("change", onScheme);
      cancel_message_timer();
      close_menus();
    };
  }, []);

  return (
    <div className="main-window" data-testid="main-window" ref={root}>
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
          <ArchiveBanner />
          <FileList />
          <ArchiveDetailsPanel />
          <StatusBar />
        </main>
      </div>
      <DropOverlay />
      <Menus />
      <HostedDialogs />
    </div>
  );
}
