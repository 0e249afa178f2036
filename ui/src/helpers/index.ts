// Helpers every screen shares, one module per concern: dialogs, the desktop
// (addresses, dragging out), sizes and dates, archive names and file types,
// the folder view of an archive listing, paths, theme and preferences.
export * from "./dialogs";
export * from "./desktop";
export * from "./format";
export * from "./names";
export * from "./folder_view";
export * from "./paths";
export * from "./preferences";
export { APP_VERSION } from "../build_settings";
export * from "./progress";
