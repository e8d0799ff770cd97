// Feeds a file of session/update notification lines through the public protocol SDK's client
// and prints {"lines": N, "seconds": S, "linesPerSec": R} once every notification was handled.
import { readFileSync } from "node:fs";
import * as acp from "@agentclientprotocol/sdk";

const file = process.argv[2];
const expected = Number(process.argv[3]);
const data = readFileSync(file);

let seen = 0;
let finish;
const allSeen = new Promise((resolve) => (finish = resolve));

const input = new ReadableStream({
  start(controller) {
    const chunk = 64 * 1024;
    for (let at = 0; at < data.length; at += chunk) controller.enqueue(new Uint8Array(data.subarray(at, at + chunk)));
  },
});
const output = new WritableStream({ write() {} });

const app = acp.client({ name: "throughput" }).onNotification(acp.methods.client.session.update, () => {
  seen += 1;
  if (seen === expected) finish();
});

const started = process.hrtime.bigint();
const run = app.connectWith(acp.ndJsonStream(output, input), async () => {
  await allSeen;
});
await Promise.race([run, allSeen]);
const seconds = Number(process.hrtime.bigint() - started) / 1e9;
process.stdout.write(JSON.stringify({ lines: seen, seconds, linesPerSec: seen / seconds }) + "\n");
process.exit(seen === expected ? 0 : 1);
