// Checks the build output the shell embeds: exactly the seventeen files under their hashed names,
// documents that load only what exists and nothing inline, and hash sources that describe the
// scripts as they are served.
//   node tests/build/check-build.mjs [dist folder]

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";
import {
  distFolder,
  hashSource,
  listFiles,
  scriptPaths,
  startPageServer,
} from "../support/dist.mjs";
import { readPng } from "../../tools/png.mjs";

const dist = process.argv[2] ? resolve(process.argv[2]) : distFolder();
const hashed = (name, extension) => new RegExp(`^assets/${name}-[A-Za-z0-9_-]{8}\\.${extension}$`);

const EXPECTED = [
  ["index.html", /^index\.html$/],
  ["reminder.html", /^reminder\.html$/],
  ...["global", "main", "reminder"].flatMap((name) => [
    [`${name} script`, hashed(name, "js")],
    [`${name} style sheet`, hashed(name, "css")],
  ]),
  ["logo", hashed("64x64", "png")],
  ...["canonical", "walk", "idle", "squat"].flatMap((name) => [
    [`first ${name} image`, hashed(name, "png")],
    [`second ${name} image`, hashed(name, "png")],
  ]),
];

const files = existsSync(dist) ? listFiles(dist) : [];
const read = (file) => readFileSync(join(dist, file));
const text = (file) => read(file).toString("utf8");
const find = (pattern) => files.find((file) => pattern.test(file));

test("the build writes exactly the seventeen files under their scheme", () => {
  assert.equal(files.length, 17, `files: ${files.join(", ")}`);
  const unmatched = [...files];
  for (const [what, pattern] of EXPECTED) {
    const index = unmatched.findIndex((file) => pattern.test(file));
    assert.notEqual(index, -1, `no file for the ${what}`);
    unmatched.splice(index, 1);
  }
  assert.deepEqual(unmatched, []);
});

for (const [page, script, title] of [
  ["index.html", "main", "Pelmoranth"],
  ["reminder.html", "reminder", "Pelmoranth Reminder"],
]) {
  test(`${page} loads its script, the shared script and both style sheets, and nothing inline`, () => {
    const html = text(page);
    assert.match(html, /<html lang="en">/);
    assert.match(html, /<meta charset="UTF-8"/i);
    assert.match(html, /<meta name="viewport" content="width=device-width, initial-scale=1"/);
    assert.match(html, new RegExp(`<title>${title}</title>`));
    const head = html.slice(html.indexOf("<head>"), html.indexOf("</head>"));
    const loads = [...head.matchAll(/<(script|link)\b([^>]*)>/g)].map(([, tag, attributes]) => ({
      tag,
      attributes,
      path: /(?:src|href)="([^"]+)"/.exec(attributes)?.[1],
    }));
    assert.deepEqual(
      loads.map(
        ({ tag, attributes, path }) =>
          `${tag} ${/rel="([^"]+)"/.exec(attributes)?.[1] ?? attributes.match(/type="module"/)?.[0]} ${path}`,
      ),
      [
        `script type="module" /${find(hashed(script, "js"))}`,
        `link modulepreload /${find(hashed("global", "js"))}`,
        `link stylesheet /${find(hashed("global", "css"))}`,
        `link stylesheet /${find(hashed(script, "css"))}`,
      ],
    );
    for (const { attributes } of loads) assert.match(attributes, /\bcrossorigin\b/);
    assert.equal([...html.matchAll(/<script\b/g)].length, 1, "one script element");
    assert.doesNotMatch(html, /<style\b/i);
    assert.doesNotMatch(html, /\sstyle=/i);
    assert.doesNotMatch(html, /\son[a-z]+=/i);
    assert.match(html, /<body>\s*<div id="root"><\/div>\s*<\/body>/);
  });
}

test("every file named in the documents, scripts and style sheets exists, and every image is named", () => {
  const named = new Set();
  for (const file of files.filter((name) => /\.(html|js|css)$/.test(name))) {
    for (const [, path] of text(file).matchAll(/["'(]\/?(assets\/[A-Za-z0-9_.-]+)/g)) {
      assert.ok(files.includes(path), `${file} names ${path}, which the build did not write`);
      named.add(path);
    }
  }
  for (const image of files.filter((file) => file.endsWith(".png")))
    assert.ok(named.has(image), `${image} is never named`);
});

test("the images have the sizes of their kind, in 8-bit RGBA", () => {
  for (const [pattern, size] of [
    [hashed("64x64", "png"), 64],
    [hashed("canonical", "png"), 256],
    [hashed("(walk|idle|squat)", "png"), 1024],
  ]) {
    for (const file of files.filter((name) => pattern.test(name))) {
      const png = readPng(read(file));
      assert.deepEqual(
        [png.width, png.height, png.bitDepth, png.colorType],
        [size, size, 8, 6],
        file,
      );
    }
  }
});

let server;
before(async () => {
  server = await startPageServer(dist);
});
after(() => server?.close());

test("the script hash sources equal the SHA-256 of the served scripts, in path order", async () => {
  const scripts = scriptPaths(files);
  assert.deepEqual(
    scripts.map((file) => file.replace(/-.*/, "")),
    ["assets/global", "assets/main", "assets/reminder"],
  );
  const served = [];
  for (const file of scripts) {
    const response = await fetch(`${server.origin}/${file}`);
    assert.equal(response.headers.get("content-type"), "text/javascript");
    const bytes = Buffer.from(await response.arrayBuffer());
    assert.deepEqual(bytes, read(file));
    served.push(`'sha256-${createHash("sha256").update(bytes).digest("base64")}'`);
  }
  assert.deepEqual(
    scripts.map((file) => hashSource(read(file))),
    served,
  );
  const policy = (await fetch(`${server.origin}/reminder.html`)).headers.get(
    "content-security-policy",
  );
  assert.ok(policy.includes(`script-src 'self' ${served.join(" ")}`), policy);
});
