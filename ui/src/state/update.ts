// The newest release when the update check found one; the notice under the
// title bar shows while it is set.
import { create_store } from "./store";

export interface UpdateInfo {
  hasUpdate: boolean;
  latestVersion: string;
  downloadUrl: string;
  [key: string]: unknown;
}

export const update_info = create_store<UpdateInfo | null>(null);
