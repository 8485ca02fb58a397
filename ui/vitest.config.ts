import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [react()],
  resolve: {
    alias: { "@": fileURLToPath(new URL(".", import.meta.url)) },
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./vitest.setup.ts"],
    include: ["app/**/*.test.{ts,tsx}", "shared/**/*.test.{ts,tsx}"],
    css: false,
    restoreMocks: true,
    // Inlined so that vi.resetModules gives each analytics test a fresh client.
    server: { deps: { inline: ["posthog-js"] } },
    unstubGlobals: true,
    // Analytics and the page-API must never reach a real endpoint from a test.
    env: {
      NEXT_PUBLIC_POSTHOG_KEY: "",
      NEXT_PUBLIC_POSTHOG_HOST: "",
    },
  },
});
