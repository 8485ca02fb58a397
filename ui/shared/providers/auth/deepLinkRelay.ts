// One intake of the page's sign-in and calendar links, however many sign-in contexts are
// mounted: each link is handled once, by the context that registered first. The host keeps every
// link for the main window's page until that page takes it, so one that came before the page
// listened (it started the app, or came while the page loaded) is taken once the page does, and
// none is taken twice (by a later load, or by the other window). The "deep-link" event only says
// that one waits.
import { DEEP_LINK_EVENT, listen, takeDeepLinks, type UnlistenFn } from "@/shared/appshell/host";

type Handler = (url: string) => void;

const handlers: Handler[] = [];
let listening: Promise<UnlistenFn> | null = null;

function stopListening(): void {
  const pending = listening;
  listening = null;
  pending?.then(
    (unlisten) => unlisten(),
    () => {},
  );
}

function takeWaiting(): void {
  takeDeepLinks().then(
    (urls) => {
      for (const url of Array.isArray(urls) ? urls : []) handlers[0]?.(String(url));
    },
    (error) => console.error("[AUTH] Could not take the waiting links:", error),
  );
}

/** Registers a handler of the page's sign-in and calendar links; returns its removal. */
export function onDeepLink(handler: Handler): () => void {
  handlers.push(handler);
  if (!listening) {
    const attempt = listen<unknown>(DEEP_LINK_EVENT, () => takeWaiting());
    listening = attempt;
    attempt.then(
      () => {
        if (listening === attempt) takeWaiting();
      },
      (error) => {
        console.error(`[AUTH] Could not listen to ${DEEP_LINK_EVENT}:`, error);
        if (listening === attempt) listening = null;
      },
    );
  }
  return () => {
    const at = handlers.indexOf(handler);
    if (at >= 0) handlers.splice(at, 1);
    if (handlers.length === 0) stopListening();
  };
}
