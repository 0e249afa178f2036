// How a dialog's header tells its frame which element holds the title: the
// frame names the id, the header claims it while it is drawn.
import { createContext } from "react";

export interface DialogTitle {
  id: string;
  claim: (claimed: boolean) => void;
}

export const DialogTitleContext = createContext<DialogTitle | null>(null);
