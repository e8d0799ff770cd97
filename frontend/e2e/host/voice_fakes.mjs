// What the voice checks play and talk to: the fake microphone's clip and the fake speech and
// realtime services of tests/fakes.
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, fullChromiumPath } from '../browser.mjs';
import { socketFolder } from './sockets.mjs';

export const fakes = resolve(fileURLToPath(new URL('.', import.meta.url)), '../../../tests/fakes');

/**
 * The full Chromium, headless, with a fake microphone that plays `wav` (silence without one). With
 * `grant` the page may open it without asking; without, the browser refuses it (the headless shell
 * has no refusal of its own: it answers that it cannot record at all). `args` are added.
 */
export function launchWithMicrophone({ wav = null, grant = true, args = [] } = {}) {
  return chromium.launch({
    executablePath: fullChromiumPath,
    headless: true,
    // the full browser's singleton socket is made in its temporary folder
    env: { ...process.env, TMPDIR: socketFolder('cr-') },
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      ...(grant ? ['--use-fake-ui-for-media-stream'] : []),
      '--use-fake-device-for-media-stream',
      ...(wav ? [`--use-file-for-fake-audio-capture=${wav}`] : []),
      ...args,
    ],
  });
}

// A 440 Hz tone of `seconds`, 16-bit mono 48 kHz: what the fake microphone plays.
export function writeToneWav(path, seconds = 1) {
  const rate = 48000;
  const frames = Math.round(rate * seconds);
  const data = Buffer.alloc(frames * 2);
  for (let i = 0; i < frames; i++) data.writeInt16LE(Math.round(Math.sin((2 * Math.PI * 440 * i) / rate) * 12000), i * 2);
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  writeFileSync(path, Buffer.concat([header, data]));
}

// Starts a fake server script; answers its ready record and a stop function.
export function startFake(args) {
  const child = spawn('python3', args, { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolveReady, reject) => {
    let buffer = '';
    const timer = setTimeout(() => reject(new Error(`fake did not start: ${args.join(' ')}`)), 30_000);
    child.stdout.on('data', (chunk) => {
      buffer += chunk;
      const newline = buffer.indexOf('\n');
      if (newline < 0) return;
      clearTimeout(timer);
      resolveReady({ ready: JSON.parse(buffer.slice(0, newline)), stop: () => child.kill('SIGTERM') });
    });
    child.on('exit', (code) => reject(new Error(`fake exited (${code}): ${args.join(' ')}`)));
  });
}
