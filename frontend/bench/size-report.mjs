#!/usr/bin/env node
// Size report of the seventeen built files, raw and Brotli-compressed (quality 11, as the shell
// embeds them). Goals: the shared script, which carries the UI library, under 25 KB compressed;
// the dashboard's page script under 20 KB.
//   node bench/size-report.mjs [dist folder]

import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { distFolder, listFiles } from "../tests/support/dist.mjs";

const GOALS = [
  ["shared script", /^assets\/global-.*\.js$/, 25 * 1024],
  ["dashboard script", /^assets\/main-.*\.js$/, 20 * 1024],
];
const dist = process.argv[2] ? resolve(process.argv[2]) : distFolder();

const rows = listFiles(dist).map((file) => {
  const bytes = readFileSync(join(dist, file));
  const brotli = brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11 },
  }).length;
  return { file, raw: bytes.length, brotli };
});
const width = Math.max(...rows.map((row) => row.file.length));
console.log(`${"file".padEnd(width)}  ${"raw".padStart(8)}  ${"brotli".padStart(8)}`);
for (const { file, raw, brotli } of rows)
  console.log(`${file.padEnd(width)}  ${String(raw).padStart(8)}  ${String(brotli).padStart(8)}`);
const total = rows.reduce(
  (sum, row) => ({ raw: sum.raw + row.raw, brotli: sum.brotli + row.brotli }),
  { raw: 0, brotli: 0 },
);
console.log(
  `${`total (${rows.length} files)`.padEnd(width)}  ${String(total.raw).padStart(8)}  ${String(total.brotli).padStart(8)}`,
);

for (const [what, pattern, goal] of GOALS) {
  const row = rows.find((entry) => pattern.test(entry.file));
  const verdict = row && row.brotli < goal ? "within" : "over";
  console.log(`${what}: ${row?.brotli ?? "missing"} bytes Brotli, ${verdict} the goal of ${goal}`);
  if (verdict === "over") process.exitCode = 1;
}
