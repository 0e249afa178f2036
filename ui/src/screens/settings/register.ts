import { register_screens } from "../hosted";
import { SettingsDialog } from "./SettingsDialog";

register_screens({ SettingsDialog });
