/** The page's keyboard shortcuts: their default keys, the user's own keys, and clashes between them. */
import type { MessageKey } from '../i18n/en';

export type ShortcutScope = 'global' | 'composer' | 'prompt' | 'dialog' | 'editor';

export interface ShortcutDef {
  id: string;
  scope: ShortcutScope;
  /** The default chord, as "Mod+K" ("Mod" is ⌘ on a Mac and Ctrl elsewhere). */
  keys: string;
  /** Whether the user may give it other keys. */
  remappable: boolean;
  label: MessageKey;
}

export const SHORTCUTS: readonly ShortcutDef[] = [
  { id: 'palette', scope: 'global', keys: 'Mod+K', remappable: true, label: 'controls.shortcuts.palette' },
  { id: 'zoomIn', scope: 'global', keys: 'Mod+=', remappable: false, label: 'controls.shortcuts.zoomIn' },
  { id: 'zoomOut', scope: 'global', keys: 'Mod+-', remappable: false, label: 'controls.shortcuts.zoomOut' },
  { id: 'zoomReset', scope: 'global', keys: 'Mod+0', remappable: false, label: 'controls.shortcuts.zoomReset' },
  // the host's File menu holds these keys; the page only answers what the menu item asks
  { id: 'closeView', scope: 'global', keys: 'Mod+W', remappable: false, label: 'controls.shortcuts.closeView' },
  { id: 'send', scope: 'composer', keys: 'Enter', remappable: false, label: 'controls.shortcuts.send' },
  { id: 'newline', scope: 'composer', keys: 'Shift+Enter', remappable: false, label: 'controls.shortcuts.newline' },
  { id: 'slash', scope: 'composer', keys: '/', remappable: false, label: 'controls.shortcuts.slash' },
  { id: 'deny', scope: 'prompt', keys: 'Escape', remappable: false, label: 'controls.shortcuts.deny' },
  { id: 'close', scope: 'dialog', keys: 'Escape', remappable: false, label: 'controls.shortcuts.close' },
  { id: 'save', scope: 'editor', keys: 'Mod+S', remappable: false, label: 'controls.shortcuts.save' },
];

export const REMAP_PREF = ['vorrel.shortcutRemap', 'vorrel:shortcutRemap'] as const;
export const CROSS_SCOPE_PREF = ['vorrel.shortcutIgnoreCrossScopeConflicts', 'vorrel:shortcutIgnoreCrossScopeConflicts'] as const;

const MODIFIERS = ['Mod', 'Alt', 'Shift'] as const;

/** The chord of a key press ("Mod+Shift+P"), or null for a lone modifier key. */
export function chordOf(e: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }): string | null {
  if (['Control', 'Meta', 'Alt', 'Shift', 'OS', 'Dead', 'Unidentified'].includes(e.key)) return null;
  const key = e.key === ' ' ? 'Space' : e.key.length === 1 ? e.key.toUpperCase() : e.key;
  const parts: string[] = [];
  if (e.ctrlKey || e.metaKey) parts.push('Mod');
  if (e.altKey) parts.push('Alt');
  // a shifted character already says so ("?" rather than Shift+/), except for letters and named keys
  if (e.shiftKey && (key.length > 1 || /[A-Z]/.test(key))) parts.push('Shift');
  return [...parts, key].join('+');
}

/** A chord in its one written form (modifiers in order, the key upper-cased), or null when it is none. */
export function normalChord(text: string): string | null {
  const parts = text.split('+').map((p) => p.trim());
  const key = parts.pop();
  if (!key || parts.some((p) => !p)) return null;
  const mods = new Set(parts.map((p) => (['ctrl', 'cmd', 'meta', 'mod'].includes(p.toLowerCase()) ? 'Mod' : p[0]!.toUpperCase() + p.slice(1).toLowerCase())));
  if ([...mods].some((m) => !(MODIFIERS as readonly string[]).includes(m))) return null;
  return [...MODIFIERS.filter((m) => mods.has(m)), key.length === 1 ? key.toUpperCase() : key].join('+');
}

export type Remap = Record<string, string>;

/** The stored keys of the user, keeping only remappable shortcuts with a valid chord. */
export function readRemap(raw: string | null): Remap {
  try {
    const value = JSON.parse(raw ?? '{}') as unknown;
    if (!value || typeof value !== 'object' || Array.isArray(value)) return {};
    const out: Remap = {};
    for (const [id, keys] of Object.entries(value as Record<string, unknown>)) {
      const def = SHORTCUTS.find((s) => s.id === id);
      const chord = typeof keys === 'string' ? normalChord(keys) : null;
      if (def?.remappable && chord) out[id] = chord;
    }
    return out;
  } catch {
    return {};
  }
}

export function keysOf(id: string, remap: Remap): string {
  return remap[id] ?? SHORTCUTS.find((s) => s.id === id)?.keys ?? '';
}

/**
 * The shortcuts that would answer the same keys as `id` given `chord`: those of the same scope
 * always, and global ones against any scope (and any against a global one) unless cross-scope
 * clashes are ignored.
 */
export function clashes(id: string, chord: string, remap: Remap, ignoreCrossScope: boolean): ShortcutDef[] {
  const def = SHORTCUTS.find((s) => s.id === id);
  if (!def) return [];
  const wanted = normalChord(chord);
  return SHORTCUTS.filter((other) => {
    if (other.id === id || normalChord(keysOf(other.id, remap)) !== wanted) return false;
    if (other.scope === def.scope) return true;
    return !ignoreCrossScope && (other.scope === 'global' || def.scope === 'global');
  });
}

/** Whether a key press is the shortcut `id` under the user's keys. */
export function isShortcut(
  id: string,
  e: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean },
  remap: Remap,
): boolean {
  const chord = chordOf(e);
  return chord !== null && chord === normalChord(keysOf(id, remap));
}

function storage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

export function storedRemap(): Remap {
  return readRemap(storage()?.getItem(REMAP_PREF[0]) ?? null);
}

export function writeRemap(remap: Remap): void {
  try {
    storage()?.setItem(REMAP_PREF[0], JSON.stringify(remap));
  } catch {
    // a full or missing store: the keys last until the page reloads
  }
  window.dispatchEvent(new Event(REMAP_PREF[1]));
}

export function storedIgnoreCrossScope(): boolean {
  return storage()?.getItem(CROSS_SCOPE_PREF[0]) === '1';
}

export function writeIgnoreCrossScope(on: boolean): void {
  try {
    storage()?.setItem(CROSS_SCOPE_PREF[0], on ? '1' : '0');
  } catch {
    // as above
  }
  window.dispatchEvent(new Event(CROSS_SCOPE_PREF[1]));
}

/** A chord as the user reads it on this machine. */
export function shownChord(chord: string, mac: boolean): string {
  return chord
    .split('+')
    .map((p) => (p === 'Mod' ? (mac ? '⌘' : 'Ctrl') : p === 'Alt' && mac ? '⌥' : p === 'Escape' ? 'Esc' : p))
    .join(mac ? '' : '+');
}
