/** Workbench preferences in local storage, each change announced with its window event. */
import { readQuietHours, type QuietHours } from './notify';

export const KEYS = {
  unread: ['vorrel.sessionUnread', 'vorrel-session-unread-change'],
  mute: ['vorrel.sessionMute', 'vorrel-session-mute-change'],
  quiet: ['vorrel.notifyQuietHours', 'vorrel-notify-quiet-hours-change'],
  sound: ['vorrel.notifySound', 'vorrel-notify-sound-change'],
  permissionTimeout: ['vorrel.permissionTimeoutSec', 'vorrel-permission-timeout-change'],
  askTimeout: ['vorrel.askUserTimeoutSec', 'vorrel-ask-user-timeout-change'],
  stallHistory: ['vorrel.stallHistory', 'vorrel-stall-history-change'],
  planHistory: ['vorrel.planHistory', 'vorrel-plan-history-change'],
} as const;

function store(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

export function readRaw(key: string): string | null {
  return store()?.getItem(key) ?? null;
}

export function readList(key: string): string[] {
  try {
    const v = JSON.parse(readRaw(key) ?? '[]') as unknown;
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

export function writeJson(pref: readonly [string, string], value: unknown): void {
  try {
    store()?.setItem(pref[0], JSON.stringify(value));
  } catch {
    // a full or missing store keeps the page working without the preference
  }
  window.dispatchEvent(new Event(pref[1]));
}

export const readUnread = () => readList(KEYS.unread[0]);
export const readMuted = () => readList(KEYS.mute[0]);
export const readQuiet = (): QuietHours => readQuietHours(readRaw(KEYS.quiet[0]));
export const readSound = () => ['1', 'true'].includes(readRaw(KEYS.sound[0]) ?? '');

/** A stored time-out in whole seconds: missing, empty, negative or not a number is 0 (off); at most 3600. */
export function readTimeoutSec(raw: string | null | undefined): number {
  if (raw == null || raw.trim() === '') return 0;
  const n = Number(raw);
  if (!Number.isFinite(n) || n < 0) return 0;
  return Math.min(3600, Math.floor(n));
}

export const readPermissionTimeout = () => readTimeoutSec(readRaw(KEYS.permissionTimeout[0]));
export const readAskTimeout = () => readTimeoutSec(readRaw(KEYS.askTimeout[0]));

/** Appends a record to a bounded history list. */
export function pushHistory(pref: readonly [string, string], record: unknown, limit: number): void {
  let list: unknown[] = [];
  try {
    const v = JSON.parse(readRaw(pref[0]) ?? '[]') as unknown;
    if (Array.isArray(v)) list = v;
  } catch {
    list = [];
  }
  writeJson(pref, [...list, record].slice(-limit));
}

/** The short tone of a notification: 880 Hz, up to 0.07 in 12 ms, down within 0.12 s. */
export function playTone(): void {
  try {
    const Ctx = window.AudioContext;
    if (!Ctx) return;
    const ctx = new Ctx();
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = 'sine';
    osc.frequency.value = 880;
    gain.gain.setValueAtTime(0, ctx.currentTime);
    gain.gain.linearRampToValueAtTime(0.07, ctx.currentTime + 0.012);
    gain.gain.linearRampToValueAtTime(0, ctx.currentTime + 0.12);
    osc.connect(gain).connect(ctx.destination);
    osc.start();
    osc.stop(ctx.currentTime + 0.13);
    osc.onended = () => void ctx.close();
  } catch {
    // no audio output: the notification itself is enough
  }
}

/** Whose draft a composer shows: a chat's own, or, before the chat exists, its project's. */
export type DraftOwner = { sessionId: string } | { projectId: string | null };

const SESSION_DRAFTS_KEY = 'vorrel.composerSessionDrafts';
const PROJECT_DRAFTS_KEY = 'vorrel.composerProjectDrafts';
// the single draft kept before each chat had its own: the first composer shown takes it over
const LEGACY_DRAFT_KEY = 'vorrel.composerDraft';

function draftPlace(owner: DraftOwner): [string, string] {
  return 'sessionId' in owner ? [SESSION_DRAFTS_KEY, owner.sessionId] : [PROJECT_DRAFTS_KEY, owner.projectId ?? ''];
}

function readDrafts(key: string): Record<string, string> {
  try {
    const v = JSON.parse(readRaw(key) ?? '{}') as unknown;
    if (!v || typeof v !== 'object' || Array.isArray(v)) return {};
    return Object.fromEntries(Object.entries(v).filter((e): e is [string, string] => typeof e[1] === 'string'));
  } catch {
    return {};
  }
}

export function readDraft(owner: DraftOwner): string {
  const [key, id] = draftPlace(owner);
  const kept = readDrafts(key)[id];
  if (kept !== undefined) return kept;
  const legacy = readRaw(LEGACY_DRAFT_KEY);
  if (!legacy) return '';
  writeDraft(owner, legacy);
  return legacy;
}

function keepDrafts(key: string, drafts: Record<string, string>, dropLegacy: boolean): void {
  try {
    if (Object.keys(drafts).length > 0) store()?.setItem(key, JSON.stringify(drafts));
    else store()?.removeItem(key);
    if (dropLegacy) store()?.removeItem(LEGACY_DRAFT_KEY);
  } catch {
    // a full or missing store only loses the kept draft
  }
}

export function writeDraft(owner: DraftOwner, text: string): void {
  const [key, id] = draftPlace(owner);
  const drafts = readDrafts(key);
  if (text) drafts[id] = text;
  else delete drafts[id];
  keepDrafts(key, drafts, true);
}

/** Removes the kept drafts of the chats (or of the new chats of the projects) `gone` names. */
export function forgetDrafts(of: 'session' | 'project', gone: (id: string) => boolean): void {
  const key = of === 'session' ? SESSION_DRAFTS_KEY : PROJECT_DRAFTS_KEY;
  const drafts = readDrafts(key);
  const left = Object.fromEntries(Object.entries(drafts).filter(([id]) => !gone(id)));
  if (Object.keys(left).length !== Object.keys(drafts).length) keepDrafts(key, left, false);
}

const UNSENT_KEY = 'vorrel.unsentMessages';

export interface Unsent {
  id: string;
  text: string;
  sessionId: string | null;
}

/** Messages sent while the host was gone, sent once it answers again. */
export function readUnsent(): Unsent[] {
  try {
    const v = JSON.parse(readRaw(UNSENT_KEY) ?? '[]') as unknown;
    return Array.isArray(v)
      ? v.filter((x): x is Unsent => !!x && typeof (x as Unsent).id === 'string' && typeof (x as Unsent).text === 'string')
      : [];
  } catch {
    return [];
  }
}

export function writeUnsent(list: Unsent[]): void {
  try {
    if (list.length) store()?.setItem(UNSENT_KEY, JSON.stringify(list));
    else store()?.removeItem(UNSENT_KEY);
  } catch {
    // a full store keeps the message only in memory
  }
}
