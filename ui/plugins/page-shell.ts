import { readFileSync } from "node:fs";
import type { Plugin } from "vite";

// The window shell serves dist/index.html as the page and swaps the nonce
// placeholder of its inline style for a fresh nonce per response. Vite
// minifies that style (dropping its comment) and places the entry tags
// itself; this step puts the source's style back verbatim and makes the head
// continue with the page script and then the style sheet, right after it.

const INLINE_STYLE = /<style nonce="__LUMIVANE_NONCE__">[\s\S]*?<\/style>/g;
const ENTRY_SCRIPT = /<script type="module" crossorigin src="\/assets\/[^"]+\.js"><\/script>/g;
const STYLE_SHEET = /<link rel="stylesheet" crossorigin href="\/assets\/[^"]+\.css">/g;

function single(html: string, pattern: RegExp, what: string): string {
  const found = html.match(pattern) ?? [];
  if (found.length !== 1) {
    throw new Error(`page shell: expected one ${what}, found ${found.length}`);
  }
  return found[0];
}

/** Returns the built page with the source's inline style and the entry tags after it. */
export function restorePageShell(built: string, source: string): string {
  const style = single(source, INLINE_STYLE, "inline style in index.html");
  const indent = /^([ \t]*)<style nonce=/m.exec(source)?.[1] ?? "";
  const script = single(built, ENTRY_SCRIPT, "entry script");
  const sheet = single(built, STYLE_SHEET, "style sheet link");
  single(built, INLINE_STYLE, "inline style");

  // Vite writes each injected tag on a line of its own.
  const rest = built
    .split("\n")
    .filter((line) => line.trim() !== script && line.trim() !== sheet)
    .join("\n");
  const page = rest.replace(INLINE_STYLE, () => `${style}\n${indent}${script}\n${indent}${sheet}`);

  single(page, ENTRY_SCRIPT, "entry script after the rewrite");
  single(page, STYLE_SHEET, "style sheet link after the rewrite");
  return page;
}

export default function pageShell(sourcePath: string): Plugin {
  return {
    name: "lumivane:page-shell",
    apply: "build",
    enforce: "post",
    generateBundle(_options, bundle) {
      const page = bundle["index.html"];
      if (!page || page.type !== "asset") return this.error("page shell: no index.html in the bundle");
      const built = typeof page.source === "string" ? page.source : new TextDecoder().decode(page.source);
      try {
        page.source = restorePageShell(built, readFileSync(sourcePath, "utf8"));
      } catch (err) {
        this.error(err instanceof Error ? err.message : String(err));
      }
    },
  };
}
