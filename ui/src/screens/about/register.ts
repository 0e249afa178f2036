import { register_screens } from "../hosted";
import { AboutDialog } from "./AboutDialog";

register_screens({ AboutDialog });
