// The route of the compress dialog: it opens at once and goes back a page
// when done.
import { useLocation, useNavigate } from "react-router";
import { CompressDialog } from "./CompressDialog";

interface CompressState {
  selectedFiles?: string[];
  currentDir?: string;
}

export function CompressPage() {
  const state = (useLocation().state ?? {}) as CompressState;
  const navigate = useNavigate();
  const files = Array.isArray(state.selectedFiles) ? state.selectedFiles.filter((f) => typeof f === "string") : [];
  const dir = typeof state.currentDir === "string" ? state.currentDir : "";
  // A success also closes, so the one step back is taken there.
  const back = () => navigate(-1);
  return (
    <div className="screen" data-testid="compress-page">
      <CompressDialog isOpen selectedFiles={files} currentDir={dir} onClose={back} onSuccess={() => {}} />
    </div>
  );
}
