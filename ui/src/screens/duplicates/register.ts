import { register_screens } from "../hosted";
import { DuplicatesWindow } from "./DuplicatesWindow";

register_screens({ DuplicatesWindow });
