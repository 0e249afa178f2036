// Preferences: file associations, the interface language, the update check
// and the theme. Language, theme and the update switch are stored the
// moment they change; associations only when applied.
import { useEffect, useRef, useState } from "react";
import { invoke } from "../../api/commands";
import { APP_VERSION, BUILD } from "../../build_settings";
import { DialogHeader, DialogFooter } from "../../dialogs/DialogParts";
import { Modal } from "../../dialogs/Modal";
import { open_url, Preferences, resolve_theme } from "../../helpers";
import { LANGUAGES, useLanguage, type Translate } from "../../i18n";
import { check_for_updates, type UpdateInfo } from "../update/update_check";
import {
  all_associations,
  checked_count,
  default_associations,
  linked_extensions,
  FILE_ASSOCIATION_ROWS,
  filter_languages,
  merge_associations,
  toggle_association,
  type AssociationMap,
} from "./associations";
import { short_address } from "../about/AboutDialog";
import "./settings.css";

type Tab = "associations" | "language" | "updates" | "appearance";

export interface SettingsDialogProps {
  isOpen: boolean;
  onClose: () => void;
  onThemeChange?: (resolved: string) => void;
}

const SHORTCUTS = [
  ["Online Help", "F1"],
  ["Refresh View", "F5"],
  ["New Vault", "Ctrl + N"],
  ["Open Archive", "Ctrl + O"],
];

export function SettingsDialog({ isOpen, onClose, onThemeChange }: SettingsDialogProps) {
  const { lang, setLanguage, t } = useLanguage();
  const [tab, setTab] = useState<Tab>("associations");
  const [autoCheck, setAutoCheck] = useState(() => Preferences.autoCheckUpdates);
  const [theme, setTheme] = useState(() => Preferences.theme);
  const [search, setSearch] = useState("");
  const [map, setMap] = useState<AssociationMap>(default_associations);
  const [loading, setLoading] = useState(false);
  const [applying, setApplying] = useState(false);
  const [applied, setApplied] = useState<string | null>(null);
  const [applyError, setApplyError] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const textTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(textTimer.current), []);

  const [wasOpen, setWasOpen] = useState(false);
  if (isOpen !== wasOpen) {
    setWasOpen(isOpen);
    if (isOpen) {
      setAutoCheck(Preferences.autoCheckUpdates);
      setTheme(Preferences.theme);
      setUpdate(null);
      setSearch("");
      setApplied(null);
      setApplyError(null);
      setLoading(true);
    }
  }

  useEffect(() => {
    if (!isOpen) return;
    let live = true;
    invoke("get_file_associations").then(
      (answer) => {
        if (!live) return;
        setMap((m) => merge_associations(m, answer));
        setLoading(false);
      },
      (error) => {
        console.error("Could not load associations:", error);
        if (live) setLoading(false);
      },
    );
    return () => {
      live = false;
    };
  }, [isOpen]);

  if (!isOpen) return null;

  const apply = async () => {
    setApplying(true);
    setApplied(null);
    setApplyError(null);
    clearTimeout(textTimer.current);
    try {
      await invoke("set_file_associations", { associations: all_keys(map) });
      setApplied(t("settings.associationsApplied"));
      textTimer.current = setTimeout(() => setApplied(null), 4000);
    } catch (error) {
      console.error("Failed to apply associations:", error);
      setApplyError(`⚠️ ${error instanceof Error ? error.message : String(error)}`);
      textTimer.current = setTimeout(() => setApplyError(null), 6000);
    }
    setApplying(false);
  };

  const checkNow = async () => {
    setChecking(true);
    setUpdate(null);
    const result = await check_for_updates();
    setUpdate(result);
    setChecking(false);
  };

  const chooseTheme = (value: string) => {
    store_preference("theme", value);
    setTheme(value);
    onThemeChange?.(resolve_theme(value));
  };

  const current = LANGUAGES.find((l) => l.code === lang) ?? LANGUAGES[0];
  const shown = filter_languages(LANGUAGES, search);
  const websiteName = short_address(BUILD.website_url);

  const TABS: [Tab, string, string, string | null][] = [
    ["associations", "M", t("settings.associationsTab"), `${checked_count(map)}/${FILE_ASSOCIATION_ROWS.length}`],
    ["language", "🌐", t("settings.languageTab"), String(LANGUAGES.length)],
    ["updates", "🔄", t("settings.updatesTab"), `v${APP_VERSION}`],
    ["appearance", "☀️", t("settings.appearanceTab"), null],
  ];

  return (
    <Modal title={t("settings.title")} onClose={onClose} testId="settings-dialog" className="settings-window">
      <DialogHeader
        icon={
          <span className="settings-tile">
            <img src="/icons/ribbon/settings.png" alt="" />
          </span>
        }
        title={t("settings.title")}
        subtitle={t("settings.subtitle")}
        closeTitle="Close (Esc)"
        onClose={onClose}
      />
      <div className="settings-main">
        <nav className="settings-tabs">
          {TABS.map(([id, icon, label, badge]) => (
            <button
              key={id}
              className={`settings-tab${tab === id ? " current" : ""}`}
              data-testid={`settings-tab-${id}`}
              onClick={() => setTab(id)}
            >
              <span className={id === "associations" ? "vault-icon" : undefined} aria-hidden="true">
                {icon}
                {id === "associations" && <span className="vault-lock">🔒</span>}
              </span>
              <span className="settings-tab-label">{label}</span>
              {badge && (
                <span className="settings-tab-badge" data-testid={`settings-badge-${id}`}>
                  {badge}
                </span>
              )}
            </button>
          ))}
        </nav>
        <div className="settings-page">
          {tab === "associations" && (
            <section>
              <div className="settings-page-head">
                <div>
                  <h3>{t("settings.associations")}</h3>
                  <p>{t("settings.associationsDesc")}</p>
                </div>
                <div className="settings-small-buttons">
                  <button data-testid="assoc-select-all" onClick={() => setMap(all_associations(true))}>
                    {t("settings.selectAll")}
                  </button>
                  <button data-testid="assoc-clear-all" onClick={() => setMap(all_associations(false))}>
                    {t("settings.clearAll")}
                  </button>
                </div>
              </div>
              {loading ? (
                <div className="settings-loading">
                  <span className="spin">⟳</span> Loading system file associations...
                </div>
              ) : (
                <div className="assoc-grid" data-testid="assoc-grid">
                  {FILE_ASSOCIATION_ROWS.map(([key, description]) => (
                    <button
                      type="button"
                      role="checkbox"
                      aria-checked={map[key] ?? false}
                      key={key}
                      className={`assoc-tile${map[key] ? " checked" : ""}`}
                      data-testid={`assoc-${key}`}
                      onClick={() => setMap((m) => toggle_association(m, key))}
                    >
                      <span className="assoc-box" aria-hidden="true">
                        {map[key] ? "✓" : ""}
                      </span>
                      <span className="assoc-text">
                        <b>.{key}</b>
                        <span>{description}</span>
                        <LinkedNote linked={linked_extensions(key)} />
                      </span>
                    </button>
                  ))}
                </div>
              )}
              <div className="assoc-apply-row">
                <button
                  className="modal-btn-primary"
                  data-testid="assoc-apply"
                  disabled={applying}
                  onClick={() => void apply()}
                >
                  {applying && <span className="spin">⟳</span>}
                  {t("settings.applyAssociations")}
                </button>
                {applied && (
                  <span className="assoc-ok" data-testid="assoc-applied">
                    ✓ {applied}
                  </span>
                )}
                {applyError && (
                  <span className="assoc-error" data-testid="assoc-error">
                    {applyError}
                  </span>
                )}
              </div>
              <div className="settings-info">
                <b>ℹ️ How it works: </b>
                Checked formats are registered with your operating system (Windows Registry, macOS Launch Services, or
                Linux desktop MIME associations) to automatically open in Morvane when double-clicked. Unchecking a
                format restores your system default or previous handler.
              </div>
            </section>
          )}
          {tab === "language" && (
            <section>
              <div className="settings-page-head">
                <div>
                  <h3>{t("settings.language")}</h3>
                  <p>{t("settings.languageDesc")}</p>
                </div>
                <span className="language-chip" data-testid="language-current">
                  {current.flag} {current.nativeName} ({current.code})
                </span>
              </div>
              <div className="language-search">
                <input
                  data-testid="language-search"
                  value={search}
                  placeholder={t("settings.languageSearch")}
                  onChange={(e) => setSearch(e.target.value)}
                />
                {search !== "" && (
                  <button className="language-search-clear" onClick={() => setSearch("")}>
                    ✕
                  </button>
                )}
              </div>
              <div className="language-list" data-testid="language-list">
                {shown.length === 0 ? (
                  <div className="language-none">No languages found matching &quot;{search}&quot;</div>
                ) : (
                  shown.map((l) => (
                    <button
                      type="button"
                      aria-pressed={l.code === lang}
                      key={l.code}
                      className={`language-row${l.code === lang ? " current" : ""}`}
                      data-testid={`language-${l.code}`}
                      onClick={() => setLanguage(l.code)}
                    >
                      <span className="language-flag">{l.flag}</span>
                      <span className="language-names">
                        <span className="language-native">{l.nativeName}</span>
                        <small>{l.name}</small>
                      </span>
                      <code>{l.code}</code>
                      {l.code === lang && <span className="language-check">✓</span>}
                    </button>
                  ))
                )}
              </div>
            </section>
          )}
          {tab === "updates" && (
            <section>
              <h3>{t("settings.updates")}</h3>
              <p>{t("settings.autoCheckDesc")}</p>
              <div className="settings-card">
                <div className="update-card-head">
                  <div>
                    <div className="update-version">Morvane v{APP_VERSION}</div>
                    <small>
                      Multi-platform build for Windows, Linux and macOS: the desktop shell over the native core
                    </small>
                  </div>
                  <span className="update-production">✓ Production Release</span>
                </div>
                <hr />
                <label className="update-auto">
                  <input
                    type="checkbox"
                    data-testid="update-auto"
                    checked={autoCheck}
                    onChange={(e) => {
                      store_preference("autoCheckUpdates", e.target.checked);
                      setAutoCheck(e.target.checked);
                    }}
                  />
                  <span>
                    {t("settings.autoCheckUpdates")}
                    <small>Notifies you when an update or security enhancement is published</small>
                  </span>
                </label>
              </div>
              <button
                className="modal-btn-primary"
                data-testid="update-check"
                disabled={checking}
                onClick={() => void checkNow()}
              >
                {checking ? (
                  <>
                    <span className="spin">⟳</span> {t("settings.checking")}
                  </>
                ) : (
                  <>🔄 {t("settings.checkNow")}</>
                )}
              </button>
              {update && <UpdateResult update={update} t={t} />}
            </section>
          )}
          {tab === "appearance" && (
            <section>
              <h3>{t("settings.appearanceTab")}</h3>
              <p>Customize visual themes, shortcuts, and view official product resources</p>
              <div className="settings-card">
                <h4>{t("settings.theme")}</h4>
                <div className="theme-buttons">
                  {(
                    [
                      ["auto", "", t("settings.themeAuto")],
                      ["light", "☀️ ", t("settings.themeLight")],
                      ["dark", "🌙 ", t("settings.themeDark")],
                    ] as const
                  ).map(([value, icon, label]) => (
                    <button
                      key={value}
                      className={`theme-button${theme === value ? " chosen" : ""}`}
                      data-testid={`theme-${value}`}
                      onClick={() => chooseTheme(value)}
                    >
                      {icon}
                      {label}
                    </button>
                  ))}
                </div>
              </div>
              <div className="settings-card">
                <h4>❔ Keyboard Shortcuts</h4>
                <div className="shortcut-grid">
                  {SHORTCUTS.map(([text, key]) => (
                    <div key={key} className="shortcut">
                      <span>{text}</span>
                      <kbd>{key}</kbd>
                    </div>
                  ))}
                </div>
              </div>
              <div className="settings-card resources">
                <div>
                  <b>Official Halvenor Resources</b>
                  <small>Visit our homepage or read the user manual online</small>
                </div>
                <button onClick={() => open_url(BUILD.website_url)}>{websiteName} ↗</button>
                <button onClick={() => open_url(BUILD.docs_url)}>Documentation ↗</button>
              </div>
            </section>
          )}
        </div>
      </div>
      <DialogFooter className="settings-footer">
        <button className="settings-website" onClick={() => open_url(BUILD.website_url)}>
          🌐 {websiteName}
        </button>
        <span className="settings-spacer" />
        <button className="modal-btn-primary" data-testid="settings-done" onClick={onClose}>
          {t("settings.save")}
        </button>
      </DialogFooter>
    </Modal>
  );
}

// Written the moment they change; closing the dialog writes nothing.
function store_preference(key: "theme", value: string): void;
function store_preference(key: "autoCheckUpdates", value: boolean): void;
function store_preference(key: "theme" | "autoCheckUpdates", value: string | boolean): void {
  if (key === "theme") Preferences.theme = value as string;
  else Preferences.autoCheckUpdates = value as boolean;
}

// Extensions of one file type share one desktop choice: the tile says so
// rather than letting a sibling change unseen.
function LinkedNote({ linked }: { linked: string[] }) {
  if (linked.length === 0) return null;
  const names = linked.map((k) => `.${k}`).join(", ");
  return (
    <span
      className="assoc-linked"
      data-testid="assoc-linked"
      title={`One file type with ${names}: they switch together`}
    >
      🔗 with {names}
    </span>
  );
}

// All 42 keys go to the back end, each a boolean.
function all_keys(map: AssociationMap): AssociationMap {
  return Object.fromEntries(FILE_ASSOCIATION_ROWS.map(([k]) => [k, map[k] === true]));
}

function UpdateResult({ update, t }: { update: UpdateInfo; t: Translate }) {
  if (update.hasUpdate)
    return (
      <div className="update-result update-new" data-testid="update-result" data-kind="new">
        <div>
          ✓ {t("settings.updateAvailable")} v{update.latestVersion}
        </div>
        {update.releaseNotes !== "" && <div className="update-notes">{update.releaseNotes}</div>}
        <button className="update-download" data-testid="update-download" onClick={() => open_url(update.downloadUrl)}>
          {t("settings.downloadUpdate")}
        </button>
      </div>
    );
  if (update.error)
    return (
      <div className="update-result update-error" data-testid="update-result" data-kind="error">
        ⚠️ {update.error}
      </div>
    );
  return (
    <div className="update-result update-latest" data-testid="update-result" data-kind="latest">
      ✓ {t("settings.upToDate")} (v{APP_VERSION})
    </div>
  );
}
