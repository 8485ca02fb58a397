// Test double of the host's page API. Install it before rendering; the
// page-API client then talks to it exactly as it would to the host.
import { vi } from "vitest";
import type { AppShellGlobal, CommandArgs, EventHandler, Update, UpdateDownloadEvent } from "../pageApi";

export type CommandHandler = (args: CommandArgs) => unknown;

export interface PageApiStubOptions {
  /** Answers by command name (app commands) or key (`plugin:window|close`). */
  commands?: Record<string, CommandHandler>;
  label?: string;
}

export interface PageApiStub {
  invoke: ReturnType<typeof vi.fn<(cmd: string, args?: CommandArgs) => Promise<unknown>>>;
  /** Events sent by the page: [target label or "*", event, payload]. */
  emitted: Array<[string, string, unknown]>;
  /** Delivers an event to the page's listeners, as the host would. */
  deliver(event: string, payload?: unknown): void;
  /**
   * A callback link coming to the app, as the host hands it to the main window's page: kept
   * until the page takes it (`plugin:deep-link|take`, each link once), and announced as "deep-link".
   */
  openDeepLink(url: string): void;
  listenerCount(event: string): number;
  convertFileSrc: ReturnType<typeof vi.fn<(path: string, protocol?: string) => string>>;
}

export function installPageApiStub(options: PageApiStubOptions = {}): PageApiStub {
  const commands = options.commands ?? {};
  const listeners = new Map<string, Map<number, EventHandler<unknown>>>();
  const emitted: Array<[string, string, unknown]> = [];
  let nextId = 1;
  const label = options.label ?? "main";
  // The host keeps the links for the main window's page only.
  const keptLinks: string[] = [];
  const builtIn: Record<string, CommandHandler> = {
    "plugin:deep-link|take": () => (label === "main" ? keptLinks.splice(0) : []),
  };

  const invoke = vi.fn(async (cmd: string, args: CommandArgs = {}) => {
    const handler = commands[cmd] ?? builtIn[cmd];
    // A rejection carries the error text, never an Error object.
    if (!handler) throw `Command ${cmd} not found`;
    return handler(args);
  });

  const convertFileSrc = vi.fn(
    (path: string, protocol = "asset") => `http://${protocol}.localhost/${encodeURIComponent(path)}`,
  );

  async function listen(event: string, handler: EventHandler<unknown>) {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event)!.set(id, handler);
    return () => {
      listeners.get(event)?.delete(id);
    };
  }

  // As the host's updater page module: `plugin:updater|check` answers a description
  // with its `rid`; `plugin:updater|download_and_install` gets `{rid, onEvent}` and
  // reports through deliver(onEvent, {event, data}).
  let nextChannel = 1;
  const update = (d: Record<string, unknown>): Update => {
    const info = {
      available: true as const,
      currentVersion: d.currentVersion as string,
      version: d.version as string,
      date: (d.date ?? null) as string | null,
      body: (d.body ?? null) as string | null,
      rawJson: d.rawJson,
    };
    return {
      ...info,
      async downloadAndInstall(onEvent?: (event: UpdateDownloadEvent) => void) {
        const channel = `updater://download/stub${nextChannel++}`;
        const unlisten = await listen(channel, (e) => onEvent?.(e.payload as UpdateDownloadEvent));
        try {
          await invoke("plugin:updater|download_and_install", { rid: d.rid, onEvent: channel });
        } finally {
          unlisten();
        }
      },
      toJSON: () => info,
    };
  };

  const api: AppShellGlobal = {
    core: { invoke, convertFileSrc },
    updater: {
      check: async () => {
        const d = await invoke("plugin:updater|check");
        return d ? update(d as Record<string, unknown>) : null;
      },
    },
    event: {
      listen,
      async emit(event, payload) {
        emitted.push(["*", event, payload]);
      },
      async emitTo(label, event, payload) {
        emitted.push([label, event, payload]);
      },
    },
  };

  window.__APPSHELL__ = api;
  window.__APPSHELL_INTERNALS__ = { label };

  function deliver(event: string, payload?: unknown) {
    const id = nextId++;
    for (const handler of Array.from(listeners.get(event)?.values() ?? [])) {
      handler({ event, id, payload });
    }
  }

  return {
    invoke,
    emitted,
    convertFileSrc,
    deliver,
    openDeepLink(url) {
      keptLinks.push(url);
      deliver("deep-link", url);
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };
}

export function removePageApiStub(): void {
  delete window.__APPSHELL__;
  delete window.__APPSHELL_INTERNALS__;
}
