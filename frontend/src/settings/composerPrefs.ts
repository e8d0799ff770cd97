/** The composer's own preferences, kept in the page's storage; each change is announced by its event. */
import { useEffect, useState } from 'react';
import type { Params, PluralKey } from '../i18n/catalogue';

export type SendKey = 'enter' | 'mod_enter';

export const COMPOSER_PREFS = {
  sendKey: ['vorrel.composerSendKey', 'vorrel:composerSendKey'],
  spellcheck: ['vorrel.composerSpellcheck', 'vorrel:composerSpellcheck'],
  draftStats: ['vorrel.composerDraftStats', 'vorrel:composerDraftStats'],
  minRows: ['vorrel.composerMinRows', 'vorrel:composerMinRows'],
} as const;

export interface ComposerInputPrefs {
  sendKey: SendKey;
  spellcheck: boolean;
  draftStats: boolean;
  /** Rows the message box shows when empty, 1 to 20. */
  minRows: number;
}

interface KeyValueStore {
  getItem(key: string): string | null;
}

function storage(): (KeyValueStore & { setItem(key: string, value: string): void }) | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

function flag(raw: string | null, fallback: boolean): boolean {
  if (raw === '1' || raw === 'true') return true;
  if (raw === '0' || raw === 'false') return false;
  return fallback;
}

export function readComposerPrefs(store: KeyValueStore | undefined): ComposerInputPrefs {
  const get = (key: string) => {
    try {
      return store?.getItem(key) ?? null;
    } catch {
      return null;
    }
  };
  const rows = Number(get(COMPOSER_PREFS.minRows[0]));
  return {
    sendKey: get(COMPOSER_PREFS.sendKey[0]) === 'mod_enter' ? 'mod_enter' : 'enter',
    spellcheck: flag(get(COMPOSER_PREFS.spellcheck[0]), true),
    draftStats: flag(get(COMPOSER_PREFS.draftStats[0]), false),
    minRows: Number.isFinite(rows) && rows >= 1 ? Math.min(20, Math.round(rows)) : 3,
  };
}

export function writeComposerPref<K extends keyof ComposerInputPrefs>(name: K, value: ComposerInputPrefs[K]): void {
  const [key, event] = COMPOSER_PREFS[name];
  const text = typeof value === 'boolean' ? (value ? '1' : '0') : String(value);
  try {
    storage()?.setItem(key, text);
  } catch {
    // a full or missing store: the choice lasts until the page reloads
  }
  window.dispatchEvent(new Event(event));
}

/** Whether a key press in the message box sends the message (otherwise Enter makes a new line). */
export function sendsMessage(
  e: { key: string; shiftKey: boolean; ctrlKey: boolean; metaKey: boolean; isComposing: boolean },
  sendKey: SendKey,
): boolean {
  if (e.key !== 'Enter' || e.isComposing || e.shiftKey) return false;
  return sendKey === 'mod_enter' ? e.ctrlKey || e.metaKey : true;
}

/** Characters and words of a draft, for the line under the message box. */
export function draftCounts(text: string): { chars: number; words: number } {
  const words = text.trim() ? text.trim().split(/\s+/u).length : 0;
  return { chars: [...text].length, words };
}

/** The draft's counts in words, each number with the plural form of the page's language. */
export function draftStatsText(t: (key: PluralKey, params?: Params) => string, counts: { chars: number; words: number }): string {
  return `${t('controls.composer.chars', { count: counts.chars })} · ${t('controls.composer.words', { count: counts.words })}`;
}

/** The composer preferences, read again whenever one changes in this window or another. */
export function useComposerPrefs(): ComposerInputPrefs {
  const [prefs, setPrefs] = useState(() => readComposerPrefs(storage()));
  useEffect(() => {
    const reread = () => setPrefs(readComposerPrefs(storage()));
    const names = [...Object.values(COMPOSER_PREFS).map((p) => p[1]), 'storage'];
    names.forEach((n) => window.addEventListener(n, reread));
    return () => names.forEach((n) => window.removeEventListener(n, reread));
  }, []);
  return prefs;
}
