"use client";

import { usePathname, useSearchParams } from "next/navigation";
import { useEffect } from "react";
import { trackEvent } from "@/shared/services/analytics";

export function pageViewUrl(origin: string, pathname: string, query: string): string {
  return query ? `${origin}${pathname}?${query}` : `${origin}${pathname}`;
}

/** Reports a page view on first render and on every change of path or query. */
export default function PageViewTracker() {
  const pathname = usePathname();
  const searchParams = useSearchParams();
  const query = searchParams?.toString() ?? "";

  useEffect(() => {
    if (!pathname) return;
    trackEvent("$pageview", { $current_url: pageViewUrl(window.location.origin, pathname, query) });
  }, [pathname, query]);

  return null;
}
