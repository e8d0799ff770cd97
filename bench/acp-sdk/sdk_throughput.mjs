// Two yardsticks for bench/acp_throughput_bench.cpp, over the same notification lines.
//
//   node sdk_throughput.mjs sdk N     the public protocol SDK's client reads N session/update
//                                     lines from standard input, a pipe the bench writes in
//                                     64 KiB pieces (as an agent's stdout delivers them), and
//                                     handles each notification.
//   node sdk_throughput.mjs parse FILE
//                                     V8's JSON.parse over each line of FILE, nothing else.
//
// Both print {"lines": N, "seconds": S, "linesPerSec": R}. The SDK's clock starts at the first
// byte read, so that Node's start-up is not counted; the bench's own side starts its clock when
// its reader starts, before the first byte, which counts against it.
import { readFileSync } from "node:fs";
import { Writable } from "node:stream";
import * as acp from "@agentclientprotocol/sdk";

const [mode, arg] = process.argv.slice(2);

function report(lines, startedNs) {
  const seconds = Number(process.hrtime.bigint() - startedNs) / 1e9;
  process.stdout.write(JSON.stringify({ lines, seconds, linesPerSec: lines / seconds }) + "\n");
}

if (mode === "parse") {
  const lines = readFileSync(arg, "utf8").split("\n").filter((l) => l.length > 0);
  // One pass to warm the parser up, as the bench's own decode is warmed by its earlier runs.
  for (const line of lines) JSON.parse(line);
  const started = process.hrtime.bigint();
  let ok = 0;
  for (const line of lines) if (typeof JSON.parse(line) === "object") ok += 1;
  report(ok, started);
  process.exit(0);
}

if (mode !== "sdk") {
  process.stderr.write("usage: sdk_throughput.mjs sdk N | parse FILE\n");
  process.exit(2);
}

const expected = Number(arg);
let seen = 0;
let started = null;
let finish;
const allSeen = new Promise((resolve) => (finish = resolve));

// The pipe is read with backpressure, one piece (up to 64 KiB, as the pipe delivers it) per
// event-loop turn, taken when the SDK's stream asks for more: the SDK then works through what an
// agent writes as it comes. Read eagerly (Readable.toWeb, or every piece queued at once) a backlog
// forms ahead of it, and its cost per line grows with the backlog: 2-4 times slower here.
process.stdin.pause();
const input = new ReadableStream({
  start(controller) {
    process.stdin.on("data", (piece) => {
      started ??= process.hrtime.bigint();
      process.stdin.pause();
      controller.enqueue(new Uint8Array(piece.buffer, piece.byteOffset, piece.byteLength));
    });
    process.stdin.on("end", () => controller.close());
  },
  pull() {
    setImmediate(() => process.stdin.resume());
  },
});
const output = Writable.toWeb(new Writable({ write: (_chunk, _enc, done) => done() }));

const app = acp.client({ name: "throughput" }).onNotification(acp.methods.client.session.update, () => {
  seen += 1;
  if (seen === expected) finish();
});

const run = app.connectWith(acp.ndJsonStream(output, input), async () => {
  await allSeen;
});
await Promise.race([run, allSeen]);
report(seen, started ?? process.hrtime.bigint());
process.exit(seen === expected ? 0 : 1);
