// @vitest-environment node
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { restorePageShell } from "../../ui/plugins/page-shell";

const source = readFileSync(new URL("../../ui/index.html", import.meta.url), "utf8");
const script = '<script type="module" crossorigin src="/assets/index-AbCd1234.js"></script>';
const sheet = '<link rel="stylesheet" crossorigin href="/assets/index-EfGh5678.css">';
const minified = '<style nonce="__LUMIVANE_NONCE__">html,body,#root{background:#0f1117;height:100%;margin:0;padding:0}</style>';

// What Vite writes: the source page with the inline style minified and the
// entry tags wherever it placed them.
function built(tags: "after-style" | "end-of-head" | "no-sheet"): string {
  const page = source
    .replace(/<style nonce=[\s\S]*?<\/style>/, minified)
    .replace(/\n\s*<script type="module"[^\n]*/, "");
  const injected = tags === "no-sheet" ? [script] : [script, sheet];
  const anchor = tags === "after-style" ? minified : "</title>";
  return page.replace(anchor, (found) => [found, ...injected].join("\n    "));
}

describe("restorePageShell", () => {
  it.each(["after-style", "end-of-head"] as const)(
    "restores the inline style verbatim and follows it with script then style sheet (%s)",
    (placement) => {
      const page = restorePageShell(built(placement), source);
      const style = source.match(/<style nonce="__LUMIVANE_NONCE__">[\s\S]*?<\/style>/)![0];

      expect(style).toContain("/* Prevent flash of unstyled content */");
      expect(page).toContain(`${style}\n    ${script}\n    ${sheet}\n  </head>`);
      expect(page.match(/<script/g)).toHaveLength(1);
      expect(page.match(/rel="stylesheet"/g)).toHaveLength(1);
      expect(page.replace(`\n    ${script}\n    ${sheet}`, "")).toBe(
        source.replace(/\n\s*<script type="module"[^\n]*/, ""),
      );
    },
  );

  it("fails the build when Vite left out a tag", () => {
    expect(() => restorePageShell(built("no-sheet"), source)).toThrow(
      "expected one style sheet link, found 0",
    );
  });
});
