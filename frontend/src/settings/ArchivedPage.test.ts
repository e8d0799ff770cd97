// @vitest-environment jsdom
import { createElement as h } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ArchivedPage } from './ArchivedPage';
import { readDraft, writeDraft } from '../ui/prefs';
import { click, render, settle } from '../testing/dom';

const chats = [
  { id: 'gone', title: 'Old plan', archived: true, updatedAt: '2026-01-01T00:00:00Z' },
  { id: 'kept', title: 'Other', archived: true, updatedAt: '2026-01-02T00:00:00Z' },
];
vi.mock('../api/session', () => ({
  sessionsList: () => Promise.resolve(chats),
  projectsList: () => Promise.resolve([]),
  sessionDelete: () => Promise.resolve(),
  sessionSetArchived: () => Promise.resolve(),
}));

let view: ReturnType<typeof render> | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
  localStorage.clear();
});

describe('the archived chats', () => {
  it('drop the draft of a chat deleted for good and keep the others', async () => {
    writeDraft({ sessionId: 'gone' }, 'half a thought');
    writeDraft({ sessionId: 'kept' }, 'still here');
    view = render(h(ArchivedPage));
    await settle();
    const row = [...view.container.querySelectorAll<HTMLElement>('[data-testid="archived-row"]')].find((r) => r.textContent?.includes('Old plan'))!;
    click(row.querySelectorAll<HTMLButtonElement>('button')[1]!);
    await settle();
    click(view.container.querySelector<HTMLButtonElement>('[data-testid="confirm-dialog"] button.primary')!);
    await settle();
    await settle();
    expect(readDraft({ sessionId: 'gone' })).toBe('');
    expect(readDraft({ sessionId: 'kept' })).toBe('still here');
  });
});
