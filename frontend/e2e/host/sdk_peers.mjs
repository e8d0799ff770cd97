// The releases of the public ACP SDK that the agent checks run on: the one the peers pin
// (tests/peers/package.json) and the newest (tests/peers/sdk-latest, installed by
// scripts/bootstrap). `dir` is the folder the agent takes the SDK from (empty: the pinned one
// beside it); `modules` is where the release lies once installed.
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = resolve(fileURLToPath(new URL('.', import.meta.url)), '../../..');
const SDK = '@agentclientprotocol/sdk';

export const sdks = [
  { name: 'pinned', dir: '', modules: join(repo, 'tests/peers/node_modules', SDK) },
  { name: 'latest', dir: join(repo, 'tests/peers/sdk-latest'), modules: join(repo, 'tests/peers/sdk-latest/node_modules', SDK) },
];

export const versionOf = (modules) => JSON.parse(readFileSync(join(modules, 'package.json'), 'utf8')).version;
