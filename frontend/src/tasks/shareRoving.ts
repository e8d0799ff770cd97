/**
 * The messages' share buttons are one Tab stop together, not one each: the one last used (else
 * the newest) takes Tab, the arrow keys, Home and End move along them.
 */
export const SHARE_BUTTON = '[data-testid="message-share-card"]';
const TRANSCRIPT = '[data-testid="transcript"]';

export function rovingRoot(el: Element | null): ParentNode | null {
  return el?.closest(TRANSCRIPT) ?? el?.ownerDocument ?? null;
}

function buttonsIn(root: ParentNode): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(SHARE_BUTTON)];
}

/** Gives Tab to the marked button, else the last one, and takes it from the others. */
export function syncRoving(root: ParentNode): void {
  const all = buttonsIn(root);
  const current = all.find((b) => b.dataset.roving === 'true') ?? all[all.length - 1];
  for (const b of all) b.tabIndex = b === current ? 0 : -1;
}

const pending = new Set<ParentNode>();

/** `syncRoving` once for the many buttons a render mounts or drops together. */
export function scheduleRoving(root: ParentNode | null): void {
  if (!root || pending.has(root)) return;
  pending.add(root);
  queueMicrotask(() => {
    pending.delete(root);
    syncRoving(root);
  });
}

/** Marks `button` as the one Tab reaches. */
export function takeRoving(button: HTMLElement): void {
  const root = rovingRoot(button);
  if (!root) return;
  for (const b of buttonsIn(root)) delete b.dataset.roving;
  button.dataset.roving = 'true';
  syncRoving(root);
}

/** Moves the focus along the buttons for an arrow, Home or End key; whether the key was one. */
export function moveRoving(from: HTMLElement, key: string): boolean {
  const root = rovingRoot(from);
  if (!root) return false;
  const all = buttonsIn(root);
  const at = all.indexOf(from);
  const to =
    key === 'ArrowUp' || key === 'ArrowLeft' ? all[at - 1]
    : key === 'ArrowDown' || key === 'ArrowRight' ? all[at + 1]
    : key === 'Home' ? all[0]
    : key === 'End' ? all[all.length - 1]
    : undefined;
  if (key !== 'ArrowUp' && key !== 'ArrowDown' && key !== 'ArrowLeft' && key !== 'ArrowRight' && key !== 'Home' && key !== 'End') return false;
  if (to) {
    takeRoving(to);
    to.focus();
  }
  return true;
}

/** The start of a message's own text, for the name of its share button. */
export function messageExcerpt(source: Element | null, limit = 60): string {
  if (!source) return '';
  let text = '';
  for (const child of source.children) {
    if (child.matches('.message-role, .message-thought, [data-share-skip]')) continue;
    text += ` ${child.textContent ?? ''}`;
  }
  return clipExcerpt(text, limit);
}

/** The start of a text, as a button's name holds it. */
export function clipExcerpt(text: string, limit = 60): string {
  const plain = text.replace(/\s+/g, ' ').trim();
  return plain.length > limit ? `${plain.slice(0, limit - 1).trimEnd()}…` : plain;
}
