// State the whole interface shares.
import { create_store } from "./store";

// How many modal dialogs are open: while any is, the window's own shortcuts
// (F1 and the screens' keys) stay quiet.
export const open_modals = create_store(0);
