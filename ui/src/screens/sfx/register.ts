import { register_screens } from "../hosted";
import { SfxDialog } from "./SfxDialog";

register_screens({ SfxDialog });
