// Screens the main window hosts but other screen folders own. Each such
// folder has a `register.ts` that puts its components here (and its
// operations in state/hooks); load_screens.ts runs every one of them once
// and the main window draws what is registered.
import type { ComponentType } from "react";

export interface DialogProps {
  isOpen: boolean;
  onClose: () => void;
}

export interface SettingsDialogProps extends DialogProps {
  // Called with the resolved theme ("light" or "dark") the user chose.
  onThemeChange: (resolved: string) => void;
}

export interface CompressDialogProps extends DialogProps {
  selectedFiles: string[];
  currentDir: string;
  vaultMode: boolean;
  // Called with the written archive's path.
  onSuccess: (outputPath: string) => void;
}

export interface SfxDialogProps extends DialogProps {
  selectedFiles: string[];
  currentDir: string;
  onSuccess: (outputPath: string) => void;
}

export interface HostedScreens {
  AboutDialog?: ComponentType<DialogProps>;
  BenchmarkDialog?: ComponentType<DialogProps>;
  SettingsDialog?: ComponentType<SettingsDialogProps>;
  CompressDialog?: ComponentType<CompressDialogProps>;
  SfxDialog?: ComponentType<SfxDialogProps>;
  // These read their state from the stores (dialogs.verify, duplicates,
  // folder.archive) and draw nothing when there is nothing to show.
  VerifyResultWindow?: ComponentType;
  PreviewConfirmDialog?: ComponentType;
  DuplicatesWindow?: ComponentType;
  // Under the header bar: the archive banner and the verification line.
  ArchiveBanner?: ComponentType;
  // Under the file list: the details of the selected or open archive.
  ArchiveDetailsPanel?: ComponentType;
}

export const hosted: HostedScreens = {};

export function register_screens(screens: HostedScreens): void {
  Object.assign(hosted, screens);
}
