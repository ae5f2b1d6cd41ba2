// Builds the page into one self-contained HTML file.
//
//   node page/build.mjs <output path>
//
// The libraries come from page/node_modules as the lockfile pins them; the
// page's own markup, styles and script come from the files beside this one.

import { mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const modules = join(here, "node_modules");

function fail(message) {
  process.stderr.write(`build.mjs: ${message}\n`);
  process.exit(1);
}

function read(path) {
  try {
    return readFileSync(path, "utf8");
  } catch (err) {
    fail(`cannot read ${path} (${err.code}); run scripts/setup`);
  }
}

function version(pkg) {
  return JSON.parse(read(join(modules, pkg, "package.json"))).version;
}

// Replaces the one occurrence of `from`; anything else means the library is
// not the build we know, and the page would silently lose its behaviour.
function replaceOnce(text, what, from, to) {
  const parts = text.split(from);
  if (parts.length !== 2) {
    fail(`replacement "${what}" matched ${parts.length - 1} times instead of once`);
  }
  return parts.join(to);
}

// The bundles end with a pointer to a source map that is not shipped; the
// page must not make the browser look for one.
function dropSourceMap(text) {
  return text.replace(/\n\/\/# sourceMappingURL=[^\n]*\s*$/, "\n");
}

// The title animation takes its length, colour and font from the page.
function patchTitle(text) {
  text = replaceOnce(text, "title duration",
    "duration:1.7}", "duration:titleAnimationDuration}");
  text = replaceOnce(text, "title colour",
    'this.context2D.fillStyle="#FFFFFF"', "this.context2D.fillStyle=fontColors[fontCol]");
  text = replaceOnce(text, "title font",
    '"italic ".concat(this.fontSize,"px Times New Roman")',
    '"bold ".concat(this.fontSize,"px sans-serif")');
  return text;
}

// The bundle's global is a module object; the page wants the library.
const unwrapButterchurn =
  'if (butterchurn && butterchurn["default"]) { butterchurn = butterchurn["default"]; }';

const presetsVersion = version("butterchurn-presets");
const libraries = [
  { label: `lodash ${version("lodash")}`, path: "lodash/lodash.min.js" },
  {
    label: `butterchurn ${version("butterchurn")}`,
    path: "butterchurn/lib/butterchurn.min.js",
    patch: patchTitle,
    after: unwrapButterchurn,
  },
  {
    label: `butterchurn-presets ${presetsVersion}, base pack`,
    path: "butterchurn-presets/lib/butterchurnPresets.min.js",
  },
  {
    label: `butterchurn-presets ${presetsVersion}, Extra pack`,
    path: "butterchurn-presets/lib/butterchurnPresetsExtra.min.js",
  },
  { label: `jQuery ${version("jquery")}`, path: "jquery/dist/jquery.min.js" },
  {
    label: `butterchurn-presets ${presetsVersion}, Extra2 pack`,
    path: "butterchurn-presets/lib/butterchurnPresetsExtra2.min.js",
  },
];

// Inside a script element "</script" ends it, and "<!--" can make the parser
// skip a later end tag; inside a style element "</style" ends it.
function checkScript(name, text) {
  if (/<\/script/i.test(text)) fail(`${name} contains "</script"`);
  if (text.includes("<!--")) fail(`${name} contains "<!--"`);
}

function checkStyle(name, text) {
  if (/<\/style/i.test(text)) fail(`${name} contains "</style"`);
}

function fill(template, marker, text) {
  const parts = template.split(marker);
  if (parts.length !== 2) fail(`index.template.html holds ${marker} ${parts.length - 1} times`);
  return parts[0] + text + parts[1];
}

const out = process.argv[2];
if (!out || process.argv.length !== 3) fail("usage: node build.mjs <output path>");

const scriptParts = [];
for (const lib of libraries) {
  let text = dropSourceMap(read(join(modules, lib.path)));
  if (lib.patch) text = lib.patch(text);
  checkScript(lib.path, text);
  scriptParts.push(`// ${lib.label} (${lib.path.split("/").pop()})`);
  scriptParts.push(text.replace(/\s+$/, ""));
  if (lib.after) scriptParts.push(lib.after);
}
const libraryText = scriptParts.join("\n");

const normalize = read(join(modules, "normalize.css/normalize.css")).replace(/\s+$/, "");
const ownStyles = read(join(here, "style.css")).replace(/\s+$/, "");
checkStyle("normalize.css", normalize);
checkStyle("style.css", ownStyles);

const main = read(join(here, "main.js")).replace(/\s+$/, "");
checkScript("main.js", main);

let page = read(join(here, "index.template.html")).replace(/\s+$/, "");
page = fill(page, "@LIBRARIES@", libraryText);
page = fill(page, "@STYLES@", `${normalize}\n${ownStyles}`);
page = fill(page, "@MAIN@", main);
if (!page.endsWith("</script></body></html>")) {
  fail("index.template.html must end with the page script and </body></html>");
}

// Written under another name first, so a failed build leaves no half page
// for the launcher to pick up.
mkdirSync(dirname(out), { recursive: true });
const tmp = `${out}.tmp`;
writeFileSync(tmp, page);
renameSync(tmp, out);
