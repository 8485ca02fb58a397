// One "deep-link" listener per page, however many sign-in contexts are mounted: each link is
// handled once, by the context that registered first.
import { DEEP_LINK_EVENT, listen, type UnlistenFn } from "@/shared/appshell/host";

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

/** Registers a handler of the page's sign-in and calendar links; returns its removal. */
export function onDeepLink(handler: Handler): () => void {
  handlers.push(handler);
  if (!listening) {
    const attempt = listen<unknown>(DEEP_LINK_EVENT, (event) => handlers[0]?.(String(event.payload)));
    listening = attempt;
    attempt.catch((error) => {
      console.error(`[AUTH] Could not listen to ${DEEP_LINK_EVENT}:`, error);
      if (listening === attempt) listening = null;
    });
  }
  return () => {
    const at = handlers.indexOf(handler);
    if (at >= 0) handlers.splice(at, 1);
    if (handlers.length === 0) stopListening();
  };
}
