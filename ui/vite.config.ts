import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";
import pageShell from "./plugins/page-shell.ts";

const indexHtml = fileURLToPath(new URL("./index.html", import.meta.url));
const nodeModules = fileURLToPath(new URL("./node_modules/", import.meta.url));

// The suites in ../tests/ui sit outside this package, where no node_modules
// folder is found by walking up; their bare imports resolve to this package's.
const TEST_PACKAGES = ["@testing-library/react", "react-dom", "react", "lucide-react"];
const testAliases = TEST_PACKAGES.map((name) => ({
  find: new RegExp(`^${name.replace("/", "\\/")}(/.*)?$`),
  replacement: `${nodeModules}${name}$1`,
}));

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
    alias: testAliases,
    include: ["../tests/ui/**/*.test.{ts,tsx}"],
    setupFiles: ["../tests/ui/support/setup.ts"],
  },
});
