// Renders the committed PNG, ICO and ICNS icons from their SVG drawings.
// Run by hand after changing a drawing (needs rsvg-convert from librsvg2-bin
// and ImageMagick's convert); the builds only copy the committed results.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const repo = fileURLToPath(new URL("../..", import.meta.url));
const pageIcons = join(repo, "ui", "public", "assets");
const bundleIcons = join(repo, "config", "icons");
// Some machines put a stand-in "convert" ahead of ImageMagick on the PATH.
const convert = existsSync("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
const work = mkdtempSync(join(tmpdir(), "lumivane-icons-"));

// rsvg-convert draws the SVG; convert then fixes the format to 8-bit RGBA
// (PNG32) and strips dates and text chunks so a re-render is byte-stable.
function render(svg, size, out) {
  const raw = join(work, `raw-${size}.png`);
  execFileSync("rsvg-convert", ["-w", String(size), "-h", String(size), "-o", raw, svg]);
  execFileSync(convert, [raw, "-strip", "-define", "png:exclude-chunks=date,time", `PNG32:${out}`]);
  return out;
}

// An ICNS file: "icns", the big-endian total length, then entries of a
// four-character type, the big-endian entry length (header included) and PNG data.
function writeIcns(out, entries) {
  const parts = entries.map(([type, png]) => {
    const head = Buffer.alloc(8);
    head.write(type, 0, "latin1");
    head.writeUInt32BE(png.length + 8, 4);
    return Buffer.concat([head, png]);
  });
  const body = Buffer.concat(parts);
  const head = Buffer.alloc(8);
  head.write("icns", 0, "latin1");
  head.writeUInt32BE(body.length + 8, 4);
  writeFileSync(out, Buffer.concat([head, body]));
}

try {
  const favicon = join(pageIcons, "favicon.svg");
  for (const [size, name] of [
    [16, "favicon-16.png"],
    [32, "favicon-32.png"],
    [180, "apple-touch-icon.png"],
    [192, "favicon-192.png"],
    [512, "favicon-512.png"],
  ]) {
    render(favicon, size, join(pageIcons, name));
  }

  const mark = join(bundleIcons, "icon.svg");
  render(mark, 32, join(bundleIcons, "32x32.png"));
  render(mark, 128, join(bundleIcons, "128x128.png"));
  render(mark, 256, join(bundleIcons, "128x128@2x.png"));

  const icoSizes = [16, 24, 32, 48, 64, 256];
  const icoFrames = icoSizes.map((size) => render(mark, size, join(work, `ico-${size}.png`)));
  execFileSync(convert, [...icoFrames, join(bundleIcons, "icon.ico")]);

  writeIcns(join(bundleIcons, "icon.icns"), [
    ["icp5", readFileSync(join(bundleIcons, "32x32.png"))],
    ["ic07", readFileSync(join(bundleIcons, "128x128.png"))],
    ["ic08", readFileSync(join(bundleIcons, "128x128@2x.png"))],
    ["ic09", readFileSync(render(mark, 512, join(work, "icns-512.png")))],
  ]);
} finally {
  rmSync(work, { recursive: true, force: true });
}
