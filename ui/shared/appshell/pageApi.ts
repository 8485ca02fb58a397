// The only way pages talk to the desktop host. Everything goes through the
// page-API object the host injects as `window.__APPSHELL__`; tests install a
// stub of that object (see testing/pageApiStub.ts) and nothing else.

export interface AppShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: AppShellEvent<T>) => void;
export type UnlistenFn = () => void;
export type CommandArgs = Record<string, unknown>;

/** The part of the injected page API this module relies on. */
export interface AppShellGlobal {
  core: {
    invoke(cmd: string, args?: CommandArgs): Promise<unknown>;
    convertFileSrc(path: string, protocol?: string): string;
  };
  event: {
    listen(event: string, handler: EventHandler<unknown>): Promise<UnlistenFn>;
    emit(event: string, payload?: unknown): Promise<unknown>;
    emitTo(label: string, event: string, payload?: unknown): Promise<unknown>;
  };
  /** The updater plug-in's page module (scripts/updater.js of the host). */
  updater?: {
    check(): Promise<Update | null>;
  };
}

declare global {
  interface Window {
    __APPSHELL__?: AppShellGlobal;
    __APPSHELL_INTERNALS__?: { label?: string };
  }
}

export const NOT_IN_DESKTOP_ERROR = "The desktop page API is not available";

/** True inside a desktop window, i.e. when the host injected its page API. */
export function isDesktop(): boolean {
  return typeof window !== "undefined" && window.__APPSHELL__ != null;
}

function shell(): AppShellGlobal | undefined {
  return typeof window === "undefined" ? undefined : window.__APPSHELL__;
}

/**
 * Calls a host command. Resolves with its JSON result; rejects with the
 * host's error text (a string), as the page API does.
 */
export function invoke<T = unknown>(cmd: string, args: CommandArgs = {}): Promise<T> {
  const api = shell();
  if (!api) return Promise.reject(NOT_IN_DESKTOP_ERROR);
  return api.core.invoke(cmd, args) as Promise<T>;
}

/** Calls a plug-in command by its key, `plugin:<name>|<command>`. */
export function invokePlugin<T = unknown>(plugin: string, command: string, args: CommandArgs = {}): Promise<T> {
  return invoke<T>(`plugin:${plugin}|${command}`, args);
}

/** Listens to a host or cross-window event; resolves with the unlisten function. */
export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const api = shell();
  if (!api) return Promise.reject(NOT_IN_DESKTOP_ERROR);
  return api.event.listen(event, handler as EventHandler<unknown>);
}

/** Sends an event to every window. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  const api = shell();
  if (!api) throw NOT_IN_DESKTOP_ERROR;
  await api.event.emit(event, payload);
}

/** Sends an event to the window with the given label. */
export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  const api = shell();
  if (!api) throw NOT_IN_DESKTOP_ERROR;
  await api.event.emitTo(label, event, payload);
}

/** Turns a local file path into a URL the web view can load (asset protocol). */
export function convertFileSrc(path: string, protocol = "asset"): string {
  const api = shell();
  if (!api) throw new Error(NOT_IN_DESKTOP_ERROR);
  return api.core.convertFileSrc(path, protocol);
}

// ---- current window -------------------------------------------------------

export const RESIZE_EVENT = "appshell://resize";
/** Sent by the host to the one window the desktop asks to close; a page that listens closes it itself. */
export const CLOSE_REQUESTED_EVENT = "appshell://close-requested";

export function currentWindowLabel(): string {
  return (typeof window !== "undefined" && window.__APPSHELL_INTERNALS__?.label) || "main";
}

export interface CurrentWindow {
  readonly label: string;
  close(): Promise<void>;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  setFullscreen(value: boolean): Promise<void>;
  isFullscreen(): Promise<boolean>;
  isMaximized(): Promise<boolean>;
  /** Starts moving the window with the pointer button that is held down. */
  startDragging(): Promise<void>;
  setTitle(title: string): Promise<void>;
  /** Calls the handler whenever this window is resized. */
  onResized(handler: EventHandler<unknown>): Promise<UnlistenFn>;
  /**
   * Calls the handler when the desktop asks this window to close (Alt+F4, a
   * taskbar's Close). While one listens, the host leaves the closing to the page
   * (`close`), for a while.
   */
  onCloseRequested(handler: () => void): Promise<UnlistenFn>;
}

export function getCurrentWindow(): CurrentWindow {
  const label = currentWindowLabel();
  const call = <T = void>(command: string, extra: CommandArgs = {}) =>
    invokePlugin<T>("window", command, { label, ...extra });
  return {
    label,
    close: () => call("close"),
    minimize: () => call("minimize"),
    toggleMaximize: () => call("toggle_maximize"),
    setFullscreen: (value) => call("set_fullscreen", { value }),
    isFullscreen: () => call<boolean>("is_fullscreen"),
    isMaximized: () => call<boolean>("is_maximized"),
    startDragging: () => call("start_dragging"),
    setTitle: (title) => call("set_title", { value: title }),
    onResized: (handler) =>
      listen(RESIZE_EVENT, (event) => {
        // The resize event names its window; ignore the other window's.
        const target = (event.payload as { label?: unknown } | null)?.label;
        if (target === undefined || target === label) handler(event);
      }),
    onCloseRequested: (handler) => listen(CLOSE_REQUESTED_EVENT, () => handler()),
  };
}

// ---- path service ---------------------------------------------------------

/** The application's data folder. */
export function appDataDir(): Promise<string> {
  return invokePlugin<string>("path", "resolve_directory", { directory: "AppData" });
}

export function joinPath(...paths: string[]): Promise<string> {
  return invokePlugin<string>("path", "join", { paths });
}

// ---- open-file dialog -----------------------------------------------------

export interface DialogFilter {
  name: string;
  /** Extensions without the dot, e.g. "m4a". */
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  title?: string;
  filters?: DialogFilter[];
}

/** Shows the open-file dialog; resolves with the chosen path(s), or null when cancelled. */
export function openFileDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invokePlugin<string | string[] | null>("dialog", "open", { options });
}

// ---- updater --------------------------------------------------------------

/** An update as the updater plug-in describes it (also its stored JSON form). */
export interface UpdateInfo {
  available: true;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  /** The manifest entry. */
  rawJson: unknown;
}

/** The download events, one by one, of a download and installation. */
export type UpdateDownloadEvent =
  | { event: "Started"; data?: { contentLength?: number | null } }
  | { event: "Progress"; data?: { chunkLength?: number | null } }
  | { event: "Finished"; data?: undefined };

export interface Update extends UpdateInfo {
  /** Downloads, verifies and installs; resolves once the new version is in place. */
  downloadAndInstall(onEvent?: (event: UpdateDownloadEvent) => void): Promise<void>;
  toJSON(): UpdateInfo;
}

export const NO_UPDATER_ERROR = "The updater is not available";

/** Asks the update endpoint; null when the running version is the newest. */
export function checkForUpdate(): Promise<Update | null> {
  const api = shell();
  if (!api) return Promise.reject(NOT_IN_DESKTOP_ERROR);
  if (!api.updater) return Promise.reject(NO_UPDATER_ERROR);
  return api.updater.check();
}
