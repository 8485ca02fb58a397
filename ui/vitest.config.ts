import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

const authBuild = (file: string) =>
  fileURLToPath(new URL(`node_modules/@firebase/auth/dist/esm/${file}`, import.meta.url));

export default defineConfig({
  plugins: [react()],
  resolve: {
    alias: [
      { find: "@", replacement: fileURLToPath(new URL(".", import.meta.url)) },
      // Auth's browser build, as the web view loads it: its Node build keeps the session in
      // memory only, and shares no state with the internal entry the app also imports.
      { find: /^firebase\/auth$/, replacement: authBuild("index.js") },
      { find: /^@firebase\/auth\/internal$/, replacement: authBuild("internal.js") },
    ],
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./vitest.setup.ts"],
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
    projects: [
      {
        extends: true,
        test: {
          name: "unit",
          include: ["app/**/*.test.{ts,tsx}", "shared/**/*.test.{ts,tsx}"],
          exclude: ["**/*.cloud.test.{ts,tsx}"],
          // Module imports alone can take seconds on a loaded two-core machine.
          testTimeout: 20_000,
        },
      },
      {
        // Against local Firebase emulators and loopback stand-ins, which the
        // global setup starts and stops.
        extends: true,
        test: {
          name: "cloud",
          include: ["shared/**/*.cloud.test.{ts,tsx}"],
          globalSetup: ["./test-support/cloud/globalSetup.ts"],
          setupFiles: ["./test-support/cloud/setup.ts"],
          testTimeout: 30_000,
          hookTimeout: 30_000,
        },
      },
    ],
  },
});
