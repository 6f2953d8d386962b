import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";
import pageShell from "./plugins/page-shell.ts";

const indexHtml = fileURLToPath(new URL("./index.html", import.meta.url));

export default defineConfig({
  plugins: [react(), tailwindcss(), pageShell(indexHtml)],
  build: {
    outDir: "../dist",
    emptyOutDir: true,
  },
  server: {
    // The program's configuration names http://localhost:5173/ as the development server.
    port: 5173,
    strictPort: true,
    // The suites live in the repository's tests/ui, beside the C++ suites.
    fs: { allow: [".", "../tests/ui"] },
  },
  test: {
    environment: "jsdom",
    include: ["../tests/ui/**/*.test.{ts,tsx}"],
  },
});
