// @vitest-environment jsdom
import { afterEach, expect, it, vi } from 'vitest';
import { act, createElement as h } from 'react';
import SetupWizard from './SetupWizard';
import { click, render, settle } from '../testing/dom';

const invoke = vi.hoisted(() => vi.fn());
vi.mock('../host', async (original) => ({ ...(await original<typeof import('../host')>()), invoke, listen: () => () => undefined }));

let view: ReturnType<typeof render> | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
  invoke.mockReset();
});

const byId = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);

async function checkPath(path: string) {
  const input = byId('setup-path') as HTMLInputElement;
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, path);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  click(byId('setup-path-check')!);
  await settle();
  await settle();
}

it('after a check, found or refused, another file can be checked and the screen says what holds now', async () => {
  const agent = { found: true, path: '/opt/vorrel/bin/vorrel', version: 'vorrel 0.2.151 (abc1234)', source: 'manual', versionSupported: true };
  // the refused file is passed over, and nothing else is installed
  const ls = {
    found: false,
    path: null,
    version: null,
    source: 'not_found',
    versionSupported: null,
    candidatesTried: ['/usr/bin/ls', '/home/u/.vorrel/bin/vorrel'],
    manualRefusal: '/usr/bin/ls is not the Vorrel agent: it answered "ls (GNU coreutils) 9.1"',
  };
  invoke.mockImplementation((command: string, args: { manualPath?: string }) =>
    Promise.resolve(command === 'probe_cli' ? (args.manualPath === '/usr/bin/ls' ? ls : agent) : null),
  );
  view = render(h(SetupWizard, { probe: { found: false, path: null, source: 'not_found' }, onDone: () => undefined }));
  await settle();

  await checkPath('/usr/bin/ls');
  expect(byId('setup-note')?.textContent).toBe(ls.manualRefusal);
  expect(byId('setup-found')).toBeNull();

  await checkPath('/opt/vorrel/bin/vorrel');
  expect(byId('setup-found-cli')?.textContent).toBe('vorrel 0.2.151 (abc1234) at /opt/vorrel/bin/vorrel');
  expect(byId('setup-note')).toBeNull();
  expect(byId('setup-reason')).toBeNull(); // no longer "…was not found on this computer."

  // found is not final: the user may still choose another file, and a refusal takes the offer back
  await checkPath('/usr/bin/ls');
  expect(byId('setup-note')?.textContent).toBe(ls.manualRefusal);
  expect(byId('setup-found')).toBeNull();
  expect(byId('setup-reason')?.textContent).toContain('was not found on this computer');
});

it('a file that is not the agent is refused even when the search finds an agent elsewhere', async () => {
  const refusal = '/usr/bin/ls is not the Vorrel agent: it answered "ls (GNU coreutils) 9.1"';
  // the refused file is passed over: the answer is the search without it
  const installed = { found: true, path: '/home/u/.vorrel/bin/vorrel', version: 'vorrel 0.2.151', source: 'common_path', versionSupported: true, manualRefusal: refusal };
  invoke.mockImplementation((command: string) => Promise.resolve(command === 'probe_cli' ? installed : null));
  view = render(h(SetupWizard, { probe: { found: false, path: null, source: 'not_found' }, onDone: () => undefined }));
  await settle();

  await checkPath('/usr/bin/ls');
  expect(byId('setup-note')?.textContent).toBe(refusal);
  expect(byId('setup-found')).toBeNull();
});

it('at start-up, a stored path that is not the agent is named with what it answered', async () => {
  const refusal = '/opt/tools/python3 is not the Vorrel agent: it answered "Python 3.11.2"';
  view = render(h(SetupWizard, { probe: { found: false, path: null, source: 'not_found', manualRefusal: refusal }, onDone: () => undefined }));
  await settle();
  expect(byId('setup-note')?.textContent).toBe(refusal);
  expect(byId('setup-reason')?.textContent).toContain('was not found on this computer');
});
