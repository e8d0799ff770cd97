import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChatMessageStored } from '../api/session';
import { deferred } from '../testing/deferred';
import { dropHistory, historyOf, installPage, isUnread, MAX_READS, PAGE_ROWS, placeHistory, readPageHolding, readWholeHistory, wantRows, withHistory, type Page } from './journalPages';
import type { Entry } from './transcriptEntry';

const host = vi.hoisted(() => ({ page: vi.fn<(id: string, start: number | null, count: number) => Promise<Page>>() }));
vi.mock('../api/session', () => ({ sessionMessagesPage: host.page }));

/** A journal of 1000 rows ("j<place>"). */
const TOTAL = 1000;
const row = (i: number): ChatMessageStored => ({ id: `j${i}`, role: i % 2 ? 'assistant' : 'user', content: `row ${i}` });
const JOURNAL = Array.from({ length: TOTAL }, (_, i) => row(i));
const pageAt = (start: number, rows = JOURNAL): Page => ({ total: rows.length, start, rows: rows.slice(start, start + PAGE_ROWS) });

/** The store's rows: the journal from place 880 on (its last 120), then a reply streaming and an echo. */
const STORE: Entry[] = [...JOURNAL.slice(880), { id: 'a-live', role: 'assistant', content: 'stream', streaming: true }, { id: 'local-1', role: 'user', content: 'sent' }];

/** What the transcript shows: a placeholder as "?". */
const shown = (entries: Entry[] = STORE) => withHistory(historyOf('s'), 's', entries).map((e) => (isUnread(e) ? '?' : e.id));

let stale = 0;
function place() {
  // the last page holds the rows from 800 on: the 80 above the store's first row are read with it
  expect(placeHistory('s', pageAt(800), 'j880', () => (stale += 1))).toBe(true);
}

beforeEach(() => {
  host.page.mockReset();
  dropHistory('s');
  stale = 0;
});

describe('the rows above the store', () => {
  it('show the whole chat at once: placeholders above the last page, then the store rows as they are', () => {
    place();
    const list = shown();
    expect(list).toHaveLength(TOTAL + 2);
    expect(list.slice(0, 800).every((k) => k === '?')).toBe(true);
    expect(list.slice(800)).toEqual([...JOURNAL.slice(800).map((r) => r.id), 'a-live', 'local-1']);
    // another list of the store's rows (the chat shown anew, a whole read) goes without them
    expect(withHistory(historyOf('s'), 's', JOURNAL)).toBe(JOURNAL);
  });

  it('shows a row read as the row it is, whatever its id and role say', () => {
    // a journal row written with a placeholder's id and role is no placeholder
    const odd = JOURNAL.map((r, i) => (i === 850 ? { id: 'unread:850', role: 'unread', content: 'kept' } : r));
    expect(placeHistory('s', pageAt(800, odd), 'j880', () => undefined)).toBe(true);
    expect(shown()[850]).toBe('unread:850');
  });

  it('is not placed over a page that misses the store first row, and a whole page needs none', () => {
    expect(placeHistory('s', pageAt(800), 'j10', () => undefined)).toBe(false);
    expect(historyOf('s')).toBeNull();
    expect(placeHistory('s', { total: 3, start: 0, rows: JOURNAL.slice(0, 3) }, 'j0', () => undefined)).toBe(true);
    expect(historyOf('s')).toBeNull();
  });

  it('reads the pages in view, each once, and only those with rows not read', async () => {
    place();
    const asked = deferred<Page>();
    host.page.mockReturnValueOnce(asked.promise);
    wantRows('s', 0, 30);
    wantRows('s', 5, 40);
    expect(host.page.mock.calls).toEqual([['s', 0, PAGE_ROWS]]);
    asked.resolve(pageAt(0));
    await Promise.resolve();
    expect(shown().slice(0, PAGE_ROWS)).toEqual(JOURNAL.slice(0, PAGE_ROWS).map((r) => r.id));
    expect(shown()[PAGE_ROWS]).toBe('?');
    // the middle, then the page before the store's rows: read with the last page already
    host.page.mockResolvedValue(pageAt(400));
    wantRows('s', 450, 470);
    wantRows('s', 850, 900);
    wantRows('s', 0, 30);
    expect(host.page.mock.calls.slice(1)).toEqual([['s', 400, PAGE_ROWS]]);
  });

  it('never doubles a row the store holds as well, nor touches the store rows', async () => {
    // the last page starts at the store's first row: all above it are placeholders
    expect(placeHistory('s', pageAt(880), 'j880', () => (stale += 1))).toBe(true);
    // the page above the store's rows reaches into them, and the journal grew meanwhile
    host.page.mockResolvedValueOnce(pageAt(600));
    host.page.mockResolvedValueOnce({ total: 1003, start: 800, rows: JOURNAL.slice(800, 1000) });
    wantRows('s', 700, 870);
    await Promise.resolve();
    expect(host.page.mock.calls).toEqual([
      ['s', 600, PAGE_ROWS],
      ['s', 800, PAGE_ROWS],
    ]);
    const list = shown();
    expect(list.slice(600)).toEqual([...JOURNAL.slice(600).map((r) => r.id), 'a-live', 'local-1']);
    expect(stale).toBe(0);
    // a row read above that the store holds as well (a later read's copy) shows once: the store's
    const later: Entry[] = [...STORE, { id: 'j700', role: 'assistant', content: 'row 700, as stored later' }];
    const again = shown(later);
    expect(again.filter((k) => k === 'j700')).toHaveLength(1);
    expect(again[700]).toBe('?');
    expect(again.at(-1)).toBe('j700');
  });

  it('drops a page asked for by a history replaced meanwhile', async () => {
    place();
    const asked = deferred<Page>();
    host.page.mockReturnValueOnce(asked.promise);
    wantRows('s', 0, 10);
    place();
    asked.resolve(pageAt(0));
    await Promise.resolve();
    expect(shown()[0]).toBe('?');
  });

  it.each([
    ['holds fewer rows than those above the store', { total: 500, start: 0, rows: JOURNAL.slice(0, PAGE_ROWS) }],
    ['has another row where the store first one was', { total: TOTAL, start: 700, rows: [...JOURNAL.slice(700, 880), row(5000), ...JOURNAL.slice(881, 900)] }],
  ])('gives up when a page shows the journal %s: it is read whole', async (_, page) => {
    place();
    host.page.mockResolvedValueOnce(page);
    wantRows('s', page.start + 10, page.start + 20);
    await Promise.resolve();
    expect(stale).toBe(1);
    expect(historyOf('s')).toBeNull();
    expect(shown()).toEqual(STORE.map((e) => e.id));
  });

  it('asks again for a page whose read failed', async () => {
    place();
    host.page.mockRejectedValueOnce(new Error('host gone')).mockResolvedValueOnce(pageAt(0));
    wantRows('s', 0, 10);
    await Promise.resolve();
    await Promise.resolve();
    wantRows('s', 0, 10);
    await Promise.resolve();
    expect(host.page).toHaveBeenCalledTimes(2);
    expect(shown()[0]).toBe('j0');
  });

  it('has at most a few reads on their way: a drag across the chat reads the rows in view when one lands', async () => {
    place();
    const reads: ReturnType<typeof deferred<Page>>[] = [];
    host.page.mockImplementation(() => {
      const d = deferred<Page>();
      reads.push(d);
      return d.promise;
    });
    // the view passes the pages from the top down to place 700 before any read lands
    for (let at = 0; at <= 700; at += 100) wantRows('s', at, at + 20);
    expect(host.page.mock.calls.map((c) => c[1])).toEqual([0, 200].slice(0, MAX_READS));
    reads[0]!.resolve(pageAt(0));
    await Promise.resolve();
    await Promise.resolve();
    // the next read is of the rows in view now, not of the pages passed on the way
    expect(host.page.mock.calls.map((c) => c[1])).toEqual([0, 200, 600]);
  });

  it('asks for the whole journal once when a row is wanted by its id', () => {
    place();
    readWholeHistory('s');
    readWholeHistory('s');
    expect(stale).toBe(1);
    expect(historyOf('s')).not.toBeNull();
  });
});

describe("a message link's row above the store", () => {
  const flush = async () => {
    for (let i = 0; i < 3; i += 1) await Promise.resolve();
  };

  it('is shown from the page that holds it, read once per link, the rest left to scrolling', async () => {
    place();
    const read = vi.fn(() => Promise.resolve(pageAt(400)));
    readPageHolding('s', 'j450', read);
    readPageHolding('s', 'j450', read);
    await flush();
    expect(read).toHaveBeenCalledTimes(1);
    const list = shown();
    expect(list.slice(400, 600)).toEqual(JOURNAL.slice(400, 600).map((r) => r.id));
    expect(list[399]).toBe('?');
    expect(list[600]).toBe('?');
    expect(stale).toBe(0);
    // its page counts as read: the rows in view there ask for nothing more
    wantRows('s', 420, 480);
    expect(host.page).not.toHaveBeenCalled();
  });

  it.each([
    ['the page answered does not hold it (a host that finds pages by place only)', () => Promise.resolve(pageAt(800))],
    ['the page cannot be read', () => Promise.reject(new Error('host gone'))],
  ])('is read with the whole journal when %s', async (_, read) => {
    place();
    readPageHolding('s', 'j450', read);
    await flush();
    expect(stale).toBe(1);
    expect(shown()[450]).toBe('?');
  });

  it('puts a page read before the history was placed into it, and none into a chat without one', () => {
    expect(installPage('s', pageAt(0))).toBe(false);
    place();
    expect(installPage('s', pageAt(200))).toBe(true);
    expect(shown().slice(200, 400)).toEqual(JOURNAL.slice(200, 400).map((r) => r.id));
    expect(stale).toBe(0);
  });
});
