// A small static server for the built front end on 127.0.0.1, sending the content security policy
// with the build's script hashes, plus a scripted mirror host on /t/<token>/ws.
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';
import { WebSocketServer } from 'ws';
import { distHashes, policyWithHashes } from '../scripts/csp.mjs';

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.ttf': 'font/ttf',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

async function fileIn(root, urlPath) {
  let decoded;
  try {
    decoded = decodeURIComponent(urlPath);
  } catch {
    return null;
  }
  const path = normalize(join(root, decoded));
  if (path !== root && !path.startsWith(root + sep)) return null;
  try {
    return (await stat(path)).isFile() ? path : null;
  } catch {
    return null;
  }
}

export async function startServer({ distDir, mirrorToken, mirrorResults = {} }) {
  const root = normalize(distDir);
  const { files, page } = distHashes(root);
  const csp = policyWithHashes([...files.map((f) => f.source), ...page]);
  const frames = [];

  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const path = (await fileIn(root, url.pathname)) ?? join(root, 'index.html');
    const type = TYPES[extname(path)] ?? 'application/octet-stream';
    const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' };
    if (type === 'text/html') headers['Content-Security-Policy'] = csp;
    res.writeHead(200, headers);
    res.end(await readFile(path));
  });

  const wss = new WebSocketServer({ noServer: true });
  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    if (url.pathname !== `/t/${encodeURIComponent(mirrorToken)}/ws`) {
      socket.destroy();
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      ws.send(JSON.stringify({ type: 'event', name: 'mirror://hello', payload: { protocol: 1, readOnly: false } }));
      ws.on('message', (data) => {
        let frame;
        try {
          frame = JSON.parse(String(data));
        } catch {
          return;
        }
        frames.push(frame);
        if (frame.type !== 'req') return;
        if (Object.prototype.hasOwnProperty.call(mirrorResults, frame.method)) {
          ws.send(JSON.stringify({ type: 'res', id: frame.id, ok: true, result: mirrorResults[frame.method] }));
        } else {
          ws.send(JSON.stringify({ type: 'res', id: frame.id, ok: false, error: `no script for ${frame.method}`, code: 'NOT_READY' }));
        }
      });
    });
  });

  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    port,
    csp,
    frames,
    close: () =>
      new Promise((resolve) => {
        for (const client of wss.clients) client.terminate();
        wss.close();
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
}
