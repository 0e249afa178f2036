import { useEffect } from "react";
import { BrowserRouter, Route, Routes } from "react-router";
import { DOCS_URL } from "./links";
import { open_url, Preferences, resolve_theme } from "./helpers";
import { ErrorBoundary } from "./components/ErrorBoundary";
import { LiveRegion } from "./components/LiveRegion";
import { MainWindow } from "./screens/main/MainWindow";
import { CompressPage } from "./screens/compress/CompressPage";
import { ExtractPage } from "./screens/extract/ExtractPage";
import { open_modals } from "./state/app_state";
import { follow_language_in_document } from "./i18n";

export { DOCS_URL } from "./links";

function in_editable(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return target.closest("input, textarea, [contenteditable='true']") !== null;
}

export function AppRoot() {
  useEffect(() => follow_language_in_document(), []);

  useEffect(() => {
    document.documentElement.setAttribute("data-theme", resolve_theme(Preferences.theme));
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "F1" || in_editable(e.target) || open_modals.get() > 0) return;
      e.preventDefault();
      open_url(DOCS_URL);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return (
    <ErrorBoundary>
      <LiveRegion />
      <BrowserRouter>
        <Routes>
          <Route path="/" element={<MainWindow />} />
          <Route path="/compress" element={<CompressPage />} />
          <Route path="/extract" element={<ExtractPage />} />
        </Routes>
      </BrowserRouter>
    </ErrorBoundary>
  );
}
