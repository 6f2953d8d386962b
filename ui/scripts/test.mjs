// Runs the UI suites once and ends with the plain "N passed, N failed" line
// that CI reads. Vitest's own report is printed as usual above it.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const uiDir = fileURLToPath(new URL("..", import.meta.url));
const vitest = join(uiDir, "node_modules", "vitest", "vitest.mjs");
const work = mkdtempSync(join(tmpdir(), "lumivane-ui-test-"));
const reportFile = join(work, "report.json");

let status = 1;
try {
  const run = spawnSync(
    process.execPath,
    [vitest, "run", "--reporter=default", "--reporter=json", `--outputFile.json=${reportFile}`, ...process.argv.slice(2)],
    { cwd: uiDir, stdio: "inherit" },
  );

  let passed = 0;
  let failed = 0;
  let skipped = 0;
  try {
    const report = JSON.parse(readFileSync(reportFile, "utf8"));
    passed = report.numPassedTests;
    failed = report.numFailedTests;
    skipped = report.numPendingTests + report.numTodoTests;
    // A suite that fails to load runs no test; count it so the line never reads clean.
    failed += report.testResults.filter((file) => file.status === "failed" && file.assertionResults.length === 0).length;
  } catch {
    failed = Math.max(failed, 1);
  }

  console.log(`${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ""}`);
  status = run.status === 0 && failed === 0 && passed > 0 ? 0 : 1;
} finally {
  rmSync(work, { recursive: true, force: true });
}
process.exit(status);
