// The window's theme: "light" or "dark", mirrored on the page's data-theme
// attribute, which the style sheet's palettes key on.
import { Preferences, resolve_theme } from "../helpers";
import { create_store } from "./store";

export const theme = create_store<string>(resolve_theme(Preferences.theme));

export function apply_theme(resolved: string): void {
  document.documentElement.setAttribute("data-theme", resolved);
  theme.set(resolved);
}

// The title bar's toggle: stores the choice.
export function toggle_theme(): void {
  const next = theme.get() === "dark" ? "light" : "dark";
  Preferences.theme = next;
  apply_theme(next);
}
