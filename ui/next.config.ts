import type { NextConfig } from "next";

// The host embeds the exported folder and serves it from its own scheme,
// so the app must be plain static files with no server features.
const nextConfig: NextConfig = {
  output: "export",
  images: { unoptimized: true },
  poweredByHeader: false,
  reactStrictMode: true,
  turbopack: { root: __dirname },
};

export default nextConfig;
