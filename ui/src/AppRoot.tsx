import { useEffect } from "react";
import { BrowserRouter, Route, Routes } from "react-router";
import { open_url, Preferences, resolve_theme } from "./helpers";
import { MainWindow } from "./screens/MainWindow";
import { CompressPage } from "./screens/CompressPage";
import { ExtractPage } from "./screens/ExtractPage";

export const DOCS_URL = "https://morvane.app/docs/morvane/";

function in_editable(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return target.closest("input, textarea, [contenteditable='true']") !== null;
}

export function AppRoot() {
  useEffect(() => {
    document.documentElement.setAttribute("data-theme", resolve_theme(Preferences.theme));
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "F1" || in_editable(e.target)) return;
      e.preventDefault();
      open_url(DOCS_URL);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return (
    <BrowserRouter>
      <Routes>
        <Route path="/" element={<MainWindow />} />
        <Route path="/compress" element={<CompressPage />} />
        <Route path="/extract" element={<ExtractPage />} />
      </Routes>
    </BrowserRouter>
  );
}
