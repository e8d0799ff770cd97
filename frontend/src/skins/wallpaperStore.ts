/** The wallpaper's bytes, kept in the page's IndexedDB under one key. */

const DB = 'vorrel-app-skins';
const STORE = 'wallpaper';
const KEY = 'current';

function open(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const req = indexedDB.open(DB, 1);
    req.onupgradeneeded = () => req.result.createObjectStore(STORE);
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error('indexedDB unavailable'));
  });
}

async function run<T>(mode: IDBTransactionMode, work: (s: IDBObjectStore) => IDBRequest): Promise<T> {
  const db = await open();
  try {
    return await new Promise<T>((resolve, reject) => {
      const req = work(db.transaction(STORE, mode).objectStore(STORE));
      req.onsuccess = () => resolve(req.result as T);
      req.onerror = () => reject(req.error ?? new Error('indexedDB failed'));
    });
  } finally {
    db.close();
  }
}

export async function loadWallpaper(): Promise<Blob | null> {
  if (typeof indexedDB === 'undefined') return null;
  const value = await run<unknown>('readonly', (s) => s.get(KEY));
  return value instanceof Blob ? value : null;
}

export async function saveWallpaper(blob: Blob | null): Promise<void> {
  if (typeof indexedDB === 'undefined') return;
  await run<unknown>('readwrite', (s) => (blob ? s.put(blob, KEY) : s.delete(KEY)));
}
