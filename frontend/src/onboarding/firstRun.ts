/** What the workbench shows once: the product tour and the notes of a new version. */

export interface KeyValue {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export const TOUR_KEY = 'vorrel.productTutorial.v1';
export const WHATS_NEW_SEEN_KEY = 'vorrel-app.whatsNew.seenVersion';
export const WHATS_NEW_FIRST_KEY = 'vorrel-app.whatsNew.firstSeenVersion';
/** Window event that opens the release notes on demand. */
export const WHATS_NEW_OPEN_EVENT = 'vorrel-app.whats-new.open';
/** A window event that starts the product tour (the "/tutorial" command). */
export const TOUR_OPEN_EVENT = 'vorrel-app.tour.open';

/** Set when the set-up screen ended with a CLI in place: the tour follows it once. */
export const firstRun = { tourDue: false };

function read(store: KeyValue | undefined, key: string): string | null {
  try {
    return store?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(store: KeyValue | undefined, key: string, value: string): void {
  try {
    store?.setItem(key, value);
  } catch {
    // a full or refused store: the worst case is seeing it once more
  }
}

export function tourSeen(store: KeyValue | undefined): boolean {
  return read(store, TOUR_KEY) !== null;
}

export function recordTour(store: KeyValue | undefined, how: 'done' | 'skipped', now: Date): void {
  write(store, TOUR_KEY, JSON.stringify({ status: how, at: now.toISOString() }));
}

/** Numeric parts of a version ("0.2.33" → [0, 2, 33]); null when it is no dotted version. */
function parts(version: string): number[] | null {
  const m = /^v?(\d+(?:\.\d+)*)/.exec(version.trim());
  return m ? m[1]!.split('.').map(Number) : null;
}

export function compareVersions(a: string, b: string): number {
  const x = parts(a);
  const y = parts(b);
  if (!x || !y) return a === b ? 0 : 1;
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return Math.sign(d);
  }
  return 0;
}

/**
 * Whether the notes of `current` are due. The first start of a new user only records the
 * version (nothing is new to them); afterwards the notes show once for each newer version.
 */
export function whatsNewDue(store: KeyValue | undefined, current: string): boolean {
  const first = read(store, WHATS_NEW_FIRST_KEY);
  const seen = read(store, WHATS_NEW_SEEN_KEY);
  if (first === null && seen === null) {
    write(store, WHATS_NEW_FIRST_KEY, current);
    write(store, WHATS_NEW_SEEN_KEY, current);
    return false;
  }
  return compareVersions(current, seen ?? first ?? current) > 0;
}

export function recordWhatsNew(store: KeyValue | undefined, current: string): void {
  write(store, WHATS_NEW_SEEN_KEY, current);
}
