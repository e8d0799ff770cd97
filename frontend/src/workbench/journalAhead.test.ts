import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChatMessageStored } from '../api/session';
import { deferred } from '../testing/deferred';
import { readLastPageAhead, readLinkedPage } from './journalAhead';
import { dropHistory, historyOf, isUnread, PAGE_ROWS, withHistory, type Page } from './journalPages';
import { firstStore } from './useSessionView';

const host = vi.hoisted(() => ({ page: vi.fn<(id: string, start: number | null, count: number, messageId?: string | null) => Promise<Page>>() }));
vi.mock('../api/session', async (original) => ({ ...(await original<typeof import('../api/session')>()), sessionMessagesPage: host.page }));
vi.mock('../host', async (original) => ({ ...(await original<typeof import('../host')>()), hasHost: () => true, hostServes: () => true }));

/** A journal of 1000 rows ("j<place>"). */
const TOTAL = 1000;
const JOURNAL: ChatMessageStored[] = Array.from({ length: TOTAL }, (_, i) => ({ id: `j${i}`, role: i % 2 ? 'assistant' : 'user', content: `row ${i}` }));
const pageAt = (start: number): Page => ({ total: TOTAL, start, rows: JOURNAL.slice(start, start + PAGE_ROWS) });
const LAST = pageAt(TOTAL - PAGE_ROWS);

/** The rows the chat shows at its first render: a placeholder as "?". */
const shownAt = (store: ReturnType<typeof firstStore>) =>
  withHistory(historyOf('s'), 's', store.transcripts.s ?? []).map((e) => (isUnread(e) ? '?' : e.id));

const settle = async () => {
  for (let i = 0; i < 3; i += 1) await Promise.resolve();
};

beforeEach(() => {
  host.page.mockReset();
  dropHistory('s');
});

describe('a cold message link to a row above the last page', () => {
  it("asks for the message's page before the chat's end, and the first render shows that message", async () => {
    host.page.mockImplementation((_, __, ___, messageId) => Promise.resolve(messageId ? pageAt(400) : LAST));
    readLastPageAhead('s', 'j450');
    expect(host.page.mock.calls).toEqual([
      ['s', null, PAGE_ROWS, 'j450'],
      ['s', null, PAGE_ROWS],
    ]);
    await settle();
    const rows = shownAt(firstStore('s'));
    expect(rows).toHaveLength(TOTAL);
    expect(rows.slice(400, 600)).toEqual(JOURNAL.slice(400, 600).map((r) => r.id));
    expect(rows.slice(0, 400).every((k) => k === '?')).toBe(true);
    expect(rows.slice(TOTAL - PAGE_ROWS)).toEqual(LAST.rows.map((r) => r.id));
  });

  it('takes the read on its way once the chat is placed without it, and asks the host nothing more', async () => {
    const linked = deferred<Page>();
    host.page.mockImplementation((_, __, ___, messageId) => (messageId ? linked.promise : Promise.resolve(LAST)));
    readLastPageAhead('s', 'j450');
    await settle();
    const store = firstStore('s');
    expect(shownAt(store)[450]).toBe('?');
    readLinkedPage('s', 'j450');
    linked.resolve(pageAt(400));
    await settle();
    expect(shownAt(store)[450]).toBe('j450');
    expect(host.page.mock.calls).toEqual([
      ['s', null, PAGE_ROWS, 'j450'],
      ['s', null, PAGE_ROWS],
    ]);
  });

  it('asks the host for the page of another message than the one read ahead', async () => {
    host.page.mockImplementation((_, __, ___, messageId) => Promise.resolve(messageId === 'j50' ? pageAt(0) : messageId ? pageAt(400) : LAST));
    readLastPageAhead('s', 'j450');
    await settle();
    // the user followed a link to another message after the first render
    const store = firstStore('s');
    readLinkedPage('s', 'j50');
    await settle();
    expect(host.page.mock.calls.at(-1)).toEqual(['s', null, PAGE_ROWS, 'j50']);
    expect(shownAt(store)[50]).toBe('j50');
  });
});
