// @vitest-environment jsdom
import { act, createElement as h } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SessionSearchHit } from '../host/contract';
import { deferred } from '../testing/deferred';
import { render, settle } from '../testing/dom';
import { SearchDialog } from './SearchDialog';

// each search waits for the case to answer it (`answers`, by query)
const host = vi.hoisted(() => ({ search: (args: { query: string }): Promise<unknown> => Promise.resolve(args && []) }));
vi.mock('../api/session', () => ({
  sessionsSearch: (args: { query: string }) => host.search(args),
  sessionsList: () => Promise.resolve([]),
  sessionMessages: () => Promise.resolve([]),
}));

let answers: Map<string, ReturnType<typeof deferred<SessionSearchHit[]>>>;
let view: ReturnType<typeof render> | null = null;
beforeEach(() => {
  vi.useFakeTimers();
  answers = new Map();
  host.search = ({ query }) => {
    const answer = deferred<SessionSearchHit[]>();
    answers.set(query, answer);
    return answer.promise;
  };
  view = render(h(SearchDialog, { onOpen: () => undefined, onClose: () => undefined }));
});
afterEach(() => {
  view?.unmount();
  view = null;
  vi.useRealTimers();
});

const hit = (id: string, title: string): SessionSearchHit => ({ id, title, snippet: '', matchCount: 1, updatedAt: '2026-01-01T00:00:00Z', archived: false });

/** Types `text` into the search field and waits out the pause after typing. */
function type(text: string) {
  const field = document.querySelector<HTMLInputElement>('[data-testid="search-input"]')!;
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, text);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
  act(() => vi.advanceTimersByTime(200));
}

const shown = () => [...document.querySelectorAll('[data-testid="search-hit"] strong')].map((el) => el.textContent);
const error = () => document.querySelector('.form-error')?.textContent ?? null;

describe('the chat search and its answers', () => {
  it.each<[string, (answer: ReturnType<typeof deferred<SessionSearchHit[]>>) => void]>([
    ['a hit', (answer) => answer.resolve([hit('s-old', 'Algebra notes')])],
    ['a failure', (answer) => answer.reject(new Error('search index busy'))],
  ])("an earlier query's slower answer (%s) leaves the later query's hits shown", async (_, settleEarlier) => {
    type('al');
    type('alpha');
    expect([...answers.keys()]).toEqual(['al', 'alpha']);
    answers.get('alpha')!.resolve([hit('s-new', 'Alpha plan')]);
    await settle();
    expect(shown()).toEqual(['Alpha plan']);
    settleEarlier(answers.get('al')!);
    await settle();
    await settle();
    expect(shown()).toEqual(['Alpha plan']);
    expect(error()).toBeNull();
  });
});
