// @vitest-environment jsdom
import { createElement as h, useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { press, render } from '../testing/dom';
import { useDialog } from './overlay';

const closed: string[] = [];
const views: { unmount(): void }[] = [];
afterEach(() => {
  for (const view of views.splice(0).reverse()) view.unmount();
  closed.length = 0;
});

/** A dialog named `name` in a backdrop drawn at `z`, its field named after it. */
function Dialog({ name, z, onClose }: { name: string; z: number; onClose(): void }) {
  const ref = useDialog(onClose);
  return h('div', { style: { position: 'fixed', zIndex: String(z) } }, h('div', { ref }, h('input', { 'data-name': name })));
}

/** The dialog until it is closed. */
function Shown({ name, z }: { name: string; z: number }) {
  const [open, setOpen] = useState(true);
  const close = () => {
    closed.push(name);
    setOpen(false);
  };
  return open ? h(Dialog, { name, z, onClose: close }) : null;
}

const focused = () => (document.activeElement as HTMLElement | null)?.dataset.name ?? null;

describe('dialogs over one another', () => {
  it.each([
    // the settings (drawn at 9) mount while the palette (10), opened meanwhile, has the focus
    ['one drawn under the open one opens under it', [['palette', 10], ['settings', 9]], 'palette', ['palette', 'settings']],
    // a dialog opened from the settings is drawn over them
    ['one drawn over the open one opens on top', [['settings', 9], ['confirm', 10]], 'confirm', ['confirm', 'settings']],
    // two dialogs of one level: the newer is on top
    ['one drawn at the same level opens on top', [['first', 10], ['second', 10]], 'second', ['second', 'first']],
  ] as const)('%s', (_, dialogs, focus, escapes) => {
    for (const [name, z] of dialogs) views.push(render(h(Shown, { name, z })));
    expect(focused()).toBe(focus);
    // Escape closes the dialog on top, then the one under it
    press('Escape');
    press('Escape');
    expect(closed).toEqual(escapes);
  });
});
