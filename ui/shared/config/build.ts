// Build-time settings. Next inlines NEXT_PUBLIC_* values, so each one must be
// read by its literal name.
export const APP_VERSION: string = process.env.NEXT_PUBLIC_APP_VERSION || "unknown";
