import { createRoot } from "react-dom/client";
import { AppRoot } from "./AppRoot";
import "./tokens.css";
import "./styles.css";

// The splash picture hides itself when it cannot be loaded; page markup may
// not carry script, so the check lives here.
const splashIcon = document.querySelector<HTMLImageElement>("#startup-splash img");
if (splashIcon) {
  const hide = () => (splashIcon.style.display = "none");
  if (splashIcon.complete && splashIcon.naturalWidth === 0) hide();
  else splashIcon.addEventListener("error", hide);
}

const root = document.getElementById("root");
if (root) createRoot(root).render(<AppRoot />);
