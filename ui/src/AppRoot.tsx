import { useEffect } from "react";
import { BrowserRouter, Route, Routes } from "react-router";
import { DOCS_URL } from "./links";
import { open_url, Preferences, resolve_theme } from "./helpers";
import { ErrorBoundary } from "./components/ErrorBoundary";
import { MainWindow } from "./screens/main/MainWindow";
import { CompressPage } from "./screens/compress/CompressPage";
import { ExtractPage } from "./screens/extract/ExtractPage";
import { open_modals } from "./state/app_state";
import { reset_main_window } from "./state/browser";

export { DOCS_URL } from "./links";

function in_editable(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return target.closest("input, textarea, [contenteditable='true']") !== null;
}

export function AppRoot() {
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
      <BrowserRouter>
        <Routes>
          <Route
            path="/"
            element={
              <ErrorBoundary onReset={reset_main_window}>
                <MainWindow />
              </ErrorBoundary>
            }
          />
          <Route
            path="/compress"
            element={
              <ErrorBoundary>
                <CompressPage />
              </ErrorBoundary>
            }
          />
          <Route
            path="/extract"
            element={
              <ErrorBoundary>
                <ExtractPage />
              </ErrorBoundary>
            }
          />
        </Routes>
      </BrowserRouter>
    </ErrorBoundary>
  );
}
