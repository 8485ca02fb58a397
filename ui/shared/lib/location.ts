// Full page loads go through this object so that tests can observe them
// (jsdom cannot navigate).
export const browserLocation = {
  pathname(): string {
    return window.location.pathname;
  },
  /** The query string with its "?", or "". */
  search(): string {
    return window.location.search;
  },
  /** The fragment with its "#", or "". */
  hash(): string {
    return window.location.hash;
  },
  /** Full page load that adds no history entry. */
  replace(url: string): void {
    window.location.replace(url);
  },
  /** Full page load. */
  assign(url: string): void {
    window.location.assign(url);
  },
  /** Loads the current page again. */
  reload(): void {
    window.location.reload();
  },
};
