// What the shell does with the build output, redone for the tests: the file list, the script hash
// sources of the content security policy, and serving the files with the policy's header.

import { createHash } from "node:crypto";
import { readdirSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, relative, resolve } from "node:path";

export const distFolder = () =>
  resolve(process.env.PELMORANTH_FRONTEND_DIST ?? join(import.meta.dirname, "..", "..", "dist"));

export function listFiles(dist) {
  const walk = (folder) =>
    readdirSync(folder, { withFileTypes: true }).flatMap((entry) =>
      entry.isDirectory()
        ? walk(join(folder, entry.name))
        : [relative(dist, join(folder, entry.name))],
    );
  return walk(dist).sort();
}

export const scriptPaths = (files) => files.filter((file) => file.endsWith(".js")).sort();

export const hashSource = (bytes) =>
  `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`;

export function contentSecurityPolicy(dist) {
  const sources = scriptPaths(listFiles(dist)).map((file) =>
    hashSource(readFileSync(join(dist, file))),
  );
  return [
    "default-src 'self'",
    "connect-src ipc: http://ipc.localhost app://localhost/fetch/",
    "img-src 'self' data:",
    ["script-src 'self'", ...sources].join(" "),
  ].join("; ");
}

const CONTENT_TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
};

// Serves the folder on 127.0.0.1 the way the shell serves its asset table.
export async function startPageServer(dist) {
  const files = new Map(
    listFiles(dist).map((file) => [`/${file}`, readFileSync(join(dist, file))]),
  );
  const policy = contentSecurityPolicy(dist);
  const server = createServer((request, response) => {
    const path = new URL(request.url ?? "/", "http://localhost").pathname;
    const body = files.get(path);
    if (!body) {
      response.writeHead(404).end();
      return;
    }
    const headers = { "Content-Type": CONTENT_TYPES[extname(path)] ?? "application/octet-stream" };
    if (path.endsWith(".html")) headers["Content-Security-Policy"] = policy;
    response.writeHead(200, headers).end(body);
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    policy,
    close: () => new Promise((done) => server.close(done)),
  };
}
