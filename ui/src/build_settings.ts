// Settings fixed when the program is built, from the one settings file the
// C++ side reads too (build-settings.json at the top of the tree, or the
// copy the build writes with its overrides).
export interface BuildSettings {
  version: string;
  docs_url: string;
  download_origin: string;
  update_origin: string;
  code_host_api_origin: string;
  code_host_web_origin: string;
  // owner/name of the maker's repository on the code host
  code_host_repo: string;
  website_url: string;
}

declare const __MORVANE_BUILD__: BuildSettings;

export const BUILD: BuildSettings = __MORVANE_BUILD__;
export const APP_VERSION = BUILD.version;
