// The releases of the public ACP SDK that the agent checks run on: the one the peers pin
// (tests/peers/package.json) and the newest (tests/peers/sdk-latest, installed by
// scripts/bootstrap). `dir` is the folder the agent takes the SDK from (empty: the pinned one
// beside it); `modules` is where the release lies once installed.
import { existsSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = resolve(fileURLToPath(new URL('.', import.meta.url)), '../../..');
const SDK = '@agentclientprotocol/sdk';

const sdks = [
  { name: 'pinned', dir: '', modules: join(repo, 'tests/peers/node_modules', SDK) },
  { name: 'latest', dir: join(repo, 'tests/peers/sdk-latest'), modules: join(repo, 'tests/peers/sdk-latest/node_modules', SDK) },
];

const versionOf = (modules) => JSON.parse(readFileSync(join(modules, 'package.json'), 'utf8')).version;

// The releases installed, each with its version; one that is missing is named as skipped for
// `what` (the checks that would have run on it).
export function installedSdks(what) {
  const found = [];
  for (const sdk of sdks) {
    if (existsSync(sdk.modules)) found.push({ sdk, version: versionOf(sdk.modules) });
    else console.log(`skip - ${what} on the ${sdk.name} SDK (no ${sdk.modules}; scripts/bootstrap installs it)`);
  }
  return found;
}
