// Every command of the window program with its arguments and its answer,
// and every event with its payload. Screens call `invoke` and `listen`
// from here, so a misspelt command, argument key or event name is a
// compile error. Paths are wire text (docs/wire-paths.md): show them, join
// them with "/", send them back as they came.
import { call_command, listen_event, type Unlisten } from "../bridge";

export type Path = string;

export interface CompressionOptions {
  codec: string;
  level: string;
  dedup: boolean;
  password?: string | null;
  ecc_level?: string | null;
  split_size?: number | null;
  respect_gitignore?: boolean | null;
}

export interface ExtractionOptions {
  password?: string | null;
  smart_unpack?: boolean | null;
  selected_files?: Path[] | null;
  // What becomes of files already in the destination; "ask" when left out.
  overwrite?: OverwriteMode | null;
  // Echoed in the run's overwrite questions.
  operation_id?: string | null;
}

export type OverwriteChoice = "replace" | "skip" | "keep_both";
export type OverwriteMode = "ask" | OverwriteChoice;

// An extraction asks what becomes of a file that was already there; the
// run waits for answer_overwrite.
export interface OverwriteQuestion {
  question: number;
  operation_id: string | null;
  name: Path; // below the destination folder
}

export interface SecureDeleteOptions {
  secure: boolean;
}

export interface SplitOptions {
  max_bytes: number;
}

export interface SfxOptions {
  files: Path[];
  output_path: Path;
  compression_level?: number | null;
}

export interface ArchiveListEntry {
  path: Path;
  size: number;
  chunks: number;
}

export interface LaunchAction {
  mode: "normal" | "open" | "compress" | "extract_here" | "extract_to";
  files: Path[];
  output_dir: Path | null;
  // The extract modes' destination of each file, in the order of `files`.
  output_dirs?: Path[];
}

export interface SfxResult {
  success: boolean;
  output_path: Path;
  file_count: number;
  total_uncompressed_size: number;
  archive_size: number;
}

// Records whose fields their screens pin down as they are built.
export interface ReportedNames {
  count: number;
  names: string[]; // the first ones
}
export interface ExtractResult {
  total: number;
  succeeded: number;
  failed: number;
  damaged_files: string[];
  links_saved_as_files: ReportedNames;
  links_left_out: ReportedNames;
  // Entries saved under another name than their own: "name -> saved".
  renamed: ReportedNames;
  // Files that were there before and stayed as they were (skipped).
  kept_existing: ReportedNames;
}
export interface ArchiveMetadata {
  format: string;
  file_count: number;
  total_uncompressed_size: number;
  archive_size: number;
  compression_ratio: number;
  space_saving_percent: number;
  is_encrypted: boolean;
  encryption_algorithm: string | null;
  kdf: string | null;
  metadata_encrypted: boolean;
  authenticated: boolean;
  has_ecc: boolean;
  // Never filled by the back end: health is known only after a verification.
  is_healthy: boolean | null;
}
export interface RepairResult {
  success: boolean;
  original_path: Path;
  repaired_path: Path;
  total_files: number;
  recovered_files: number;
  damaged_files: string[];
  message: string;
}
export interface VerifyResult {
  valid: boolean;
  entries: number;
  total_size: number;
  error: string | null;
  // Vault chunks that failed their own check and were rebuilt from parity.
  repaired_chunks: number;
  // Encrypted, and the password was missing or wrong: locked, not damaged.
  password_required: boolean;
}
export interface PasswordStrength {
  score: number;
  crack_time: string;
  [key: string]: unknown;
}
export interface DriveInfo {
  letter: string;
  path: Path;
  label: string;
  drive_type: string;
}

export interface UserDirectories {
  home: Path;
  desktop: Path;
  documents: Path;
  downloads: Path;
  pictures: Path;
  music: Path;
  videos: Path;
}

// One row of a folder listing; the archive view's rows carry the same keys.
export interface DirectoryEntry {
  path: Path;
  name: string;
  size: number;
  is_dir: boolean;
  is_file: boolean;
  // A symbolic link (folder listings only); one to a folder is a folder.
  is_link?: boolean;
  modified: number | null;
  file_type: string;
  attributes: string;
}

export interface DuplicateGroup {
  hash: string;
  files: Path[];
  size: number;
}
export interface BenchmarkResult {
  cpu_brand: string;
  cpu_cores: number;
  data_size_mb: number;
  compress_speed_mbs: number;
  compress_ratio: number;
  decompress_speed_mbs: number;
  hash_speed_mbs: number;
  rating_score: number;
  [key: string]: unknown;
}
export interface FileChecksums {
  path: Path;
  size: number;
  crc32: string;
  md5: string;
  sha256: string;
  sha512: string;
  blake3: string;
}

export type FileAssociations = Record<string, boolean>;

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: Path;
  filters?: DialogFilter[];
}

type NoArgs = Record<string, never>;

export interface Commands {
  close_app: { args: NoArgs; result: null };
  cancel_compression: { args: NoArgs; result: null };
  cancel_operation: { args: NoArgs; result: null };
  get_archive_comment: { args: { archivePath: Path }; result: string | null };
  check_password_strength: { args: { password: string }; result: PasswordStrength };
  get_launch_file: { args: NoArgs; result: Path | null };
  get_launch_files: { args: NoArgs; result: Path[] };
  get_launch_action: { args: NoArgs; result: LaunchAction };
  start_drag: { args: { paths: Path[]; icon?: Path | null }; result: null };
  start_archive_drag: {
    args: { archivePath: Path; entryPaths: Path[]; password?: string | null };
    result: null;
  };
  detect_archive_format: { args: { path: Path }; result: string };
  get_system_drives: { args: NoArgs; result: DriveInfo[] };
  get_user_directories: { args: NoArgs; result: UserDirectories };
  open_in_browser: { args: { url: string }; result: null };
  pick_archive_file: { args: { defaultPath?: Path | null }; result: Path | null };
  pick_folder_dialog: { args: { defaultPath?: Path | null }; result: Path | null };
  get_file_associations: { args: NoArgs; result: FileAssociations };
  set_file_associations: { args: { associations: FileAssociations }; result: null };
  list_archive: { args: { archivePath: Path; password?: string | null }; result: ArchiveListEntry[] };
  extract_archive: {
    args: { archivePath: Path; outputDir: Path; options: ExtractionOptions };
    result: ExtractResult;
  };
  compress_files: { args: { inputs: Path[]; output: Path; options: CompressionOptions }; result: Path };
  create_sfx_archive: { args: { options: SfxOptions }; result: SfxResult };
  verify_archive: { args: { archivePath: Path; password?: string | null }; result: VerifyResult };
  delete_archive_entries: { args: { archivePath: Path; entriesToDelete: Path[] }; result: number };
  add_files_to_archive: { args: { archivePath: Path; files: Path[] }; result: number };
  convert_archive: { args: { source: Path; dest: Path; password?: string | null }; result: null };
  split_archive: { args: { path: Path; options: SplitOptions }; result: Path[] };
  join_archive: { args: { firstVolume: Path; output?: Path | null }; result: Path };
  get_archive_metadata: { args: { archivePath: Path; password?: string | null }; result: ArchiveMetadata };
  repair_archive: { args: { archivePath: Path; password?: string | null }; result: RepairResult };
  preview_archive_entry: {
    // confirmed: the user agreed to open an entry that runs as a program; without
    // it such an entry is refused with a text beginning "Confirmation required: ".
    args: { archivePath: Path; entryPath: Path; password?: string | null; confirmed?: boolean | null };
    result: string;
  };
  set_zip_comment: { args: { archivePath: Path; comment: string }; result: null };
  list_directory: { args: { path?: Path | null }; result: DirectoryEntry[] };
  rename_file: { args: { oldPath: Path; newPath: Path }; result: null };
  delete_file: { args: { path: Path; permanent?: boolean | null }; result: null };
  delete_file_secure: { args: { path: Path; options: SecureDeleteOptions }; result: null };
  move_to_trash: { args: { path: Path }; result: null };
  find_duplicate_files: { args: { paths: Path[] }; result: DuplicateGroup[] };
  calculate_file_checksums: { args: { path: Path }; result: FileChecksums };
  run_benchmark: { args: { dataSizeMb?: number | null }; result: BenchmarkResult };
  // False when the question is no longer open.
  answer_overwrite: { args: { question: number; choice: OverwriteChoice; forAll?: boolean }; result: boolean };
  // The shell's own open dialog.
  "plugin:dialog|open": { args: { options: OpenDialogOptions }; result: Path | Path[] | null };
}

export type CommandName = keyof Commands;

export interface ProgressPayload {
  percent: number;
  stage: string;
}

// Sent once after a compression that left links out of the archive.
export interface CompressNotice {
  links_left_out: number;
  links: Path[]; // the first 20
}

export interface Events {
  compress_progress: ProgressPayload | number;
  compress_notice: CompressNotice;
  extract_progress: ProgressPayload | number;
  extract_overwrite: OverwriteQuestion;
  compress_progress_pct: number;
  extract_progress_pct: number;
  "file-drop": { paths: Path[] };
}

export type EventName = keyof Events;

// Arguments may be left out only when every key is optional.
type ArgsParam<K extends CommandName> = NoArgs extends Commands[K]["args"]
  ? [args?: Commands[K]["args"]]
  : [args: Commands[K]["args"]];

export function invoke<K extends CommandName>(command: K, ...args: ArgsParam<K>): Promise<Commands[K]["result"]> {
  return call_command<Commands[K]["result"]>(command, (args[0] ?? {}) as Record<string, unknown>);
}

export function listen<K extends EventName>(event: K, handler: (payload: Events[K]) => void): Promise<Unlisten> {
  return listen_event<Events[K]>(event, (e) => handler(e.payload));
}

// `listen` for an effect: the stopper it returns works at once, even before
// the listener is in place.
export function listen_until_stopped<K extends EventName>(event: K, handler: (payload: Events[K]) => void): () => void {
  let stop: Unlisten | undefined;
  let gone = false;
  void listen(event, handler).then((s) => {
    if (gone) s();
    else stop = s;
  });
  return () => {
    gone = true;
    stop?.();
  };
}
