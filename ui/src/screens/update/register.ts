// The start-up check of the main window runs this check.
import { register_hooks } from "../../state/hooks";
import { check_for_updates } from "./update_check";

register_hooks({ check_for_updates: async () => ({ ...(await check_for_updates()) }) });
