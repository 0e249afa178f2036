import { useEffect } from "react";
import { BrowserRouter, Route, Routes } from "react-router";
import { LEVEL, useKeyLayer } from "./actions/keys";
import { APP_ACTIONS } from "./actions/main_actions";
import { Preferences, resolve_theme } from "./helpers";
import { ErrorBoundary } from "./components/ErrorBoundary";
import { LiveRegion } from "./components/LiveRegion";
import { ConfirmHost } from "./dialogs/ConfirmDialog";
import { MainWindow } from "./screens/main/MainWindow";
import { CompressPage } from "./screens/compress/CompressPage";
import { ExtractPage } from "./screens/extract/ExtractPage";
import { open_modals } from "./state/app_state";
import { follow_language_in_document } from "./i18n";
import { reset_main_window } from "./state/browser";

export { DOCS_URL } from "./links";

export function AppRoot() {
  useEffect(() => follow_language_in_document(), []);

  // Keys of every screen, quiet under a dialog.
  useKeyLayer({ level: LEVEL.app, actions: APP_ACTIONS, active: () => open_modals.get() === 0 });
  useEffect(() => {
    document.documentElement.setAttribute("data-theme", resolve_theme(Preferences.theme));
  }, []);

  return (
    <ErrorBoundary>
      <LiveRegion />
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
      <ConfirmHost />
    </ErrorBoundary>
  );
}
