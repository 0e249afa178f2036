import { register_screens } from "../hosted";
import { CompressDialog } from "./CompressDialog";

register_screens({ CompressDialog });
