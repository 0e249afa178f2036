// The maker's pages the interface opens in the browser: the documentation
// address is a build setting, the others live on the same site.
import { BUILD } from "./build_settings";

export const DOCS_URL = BUILD.docs_url;
export const WEBSITE_URL = new URL(BUILD.docs_url).origin + "/";
export const WEBSITE_NAME = new URL(BUILD.docs_url).host;
export const CONTACT_URL = new URL("/contact/", BUILD.docs_url).href;
