import { defineConfig, globalIgnores } from "eslint/config";
import nextVitals from "eslint-config-next/core-web-vitals";
import nextTs from "eslint-config-next/typescript";

// Firebase is reached only through the services; the host only through its typed module.
const firebaseImports = {
  group: ["firebase", "firebase/*", "@firebase/*"],
  message: "Only ui/shared/services may import Firebase; use a service.",
};
const pageApiImport = {
  regex: "(^|/)pageApi$",
  message: "Call the host through @/shared/appshell/host.",
};

const tests = ["**/*.test.ts", "**/*.test.tsx", "vitest.setup.ts", "shared/appshell/testing/**"];

export default defineConfig([
  ...nextVitals,
  ...nextTs,
  globalIgnores(["out/**", ".next/**", "node_modules/**", "next-env.d.ts", "public/**"]),
  {
    rules: {
      "no-restricted-imports": ["error", { patterns: [firebaseImports, pageApiImport] }],
    },
  },
  {
    files: [...tests, "shared/appshell/host.ts"],
    rules: { "no-restricted-imports": ["error", { patterns: [firebaseImports] }] },
  },
  {
    // The cloud tests' own helpers sign in and seed data.
    files: ["shared/services/**", "test-support/cloud/**"],
    rules: { "no-restricted-imports": ["error", { patterns: [pageApiImport] }] },
  },
  {
    files: ["shared/services/**/*.test.ts"],
    rules: { "no-restricted-imports": "off" },
  },
]);
