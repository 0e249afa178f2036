import { useLocation, useNavigate } from "react-router";
import { Frame } from "../../components/Frame";

interface CompressState {
  selectedFiles?: string[];
  currentDir?: string;
}

export function CompressPage() {
  const state = (useLocation().state ?? {}) as CompressState;
  const navigate = useNavigate();
  const files = Array.isArray(state.selectedFiles) ? state.selectedFiles : [];
  const dir = typeof state.currentDir === "string" ? state.currentDir : "";
  return (
    <Frame testId="compress-page" title="Compress">
      <p data-testid="compress-files">{files.length} selected</p>
      <p data-testid="compress-dir">{dir}</p>
      <button onClick={() => navigate(-1)}>Close</button>
    </Frame>
  );
}
