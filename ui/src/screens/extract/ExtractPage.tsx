import { useLocation } from "react-router";
import { Frame } from "../../components/Frame";

interface ExtractState {
  archivePath?: string;
  selectedFile?: string;
  currentDir?: string;
  selectedItems?: string[];
  outputDir?: string;
  autoStart?: boolean;
}

export function ExtractPage() {
  const state = (useLocation().state ?? {}) as ExtractState;
  const archive = state.archivePath ?? state.selectedFile ?? "";
  return (
    <Frame testId="extract-page" title="Extract">
      <p data-testid="extract-archive">{archive}</p>
      <p data-testid="extract-output">{state.outputDir ?? ""}</p>
    </Frame>
  );
}
