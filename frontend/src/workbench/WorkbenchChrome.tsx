/** The workbench's notices and the marks the sidebar shows beside its chats. */
import { useMemo } from 'react';
import type { SessionRow } from '../api/session';
import { useT } from '../i18n/react';
import { isBusy, type StoreState } from './sessionStore';
import type { Notice } from './useNotices';

export function NoticeBanners({ notices, dismiss }: { notices: Notice[]; dismiss(id: number): void }) {
  const t = useT();
  if (notices.length === 0) return null;
  return (
    <div className="banners">
      {notices.map((e) => (
        <div key={e.id} className="error-banner" role="alert" data-testid="notice-banner" data-code={e.code}>
          {/* a command a mirror page cannot run is said in words; its code and name stay in the tooltip */}
          <span title={e.code === 'UNSUPPORTED' ? e.text : undefined}>
            {e.words ? t(e.words.key, e.words.params) : e.code === 'UNSUPPORTED' ? t('notice.unsupportedHere') : e.text}
          </span>
          <button type="button" className="link-button" onClick={() => dismiss(e.id)}>
            {t('common.dismiss')}
          </button>
        </div>
      ))}
    </div>
  );
}

/** A chat running a turn: at work, or waiting for the user to answer a permission or a question. */
export type TurnMark = 'working' | 'waiting';

/** The mark of each chat running a turn: one that waits for the user tells so beside its title. */
export function turnMarks(store: Pick<StoreState, 'live' | 'permission' | 'question'>): Record<string, TurnMark> {
  const out: Record<string, TurnMark> = {};
  for (const [id, l] of Object.entries(store.live)) {
    if (!isBusy(l.state)) continue;
    out[id] = l.state === 'awaiting_permission' || store.permission[id] || store.question[id] ? 'waiting' : 'working';
  }
  return out;
}

/** The chats running a turn and those with a plan waiting; the sidebar renders again only when these change, not on every streamed chunk. */
export function useSidebarMarks(store: StoreState, sessions: SessionRow[]) {
  const busyKey = Object.entries(turnMarks(store))
    .map(([id, mark]) => `${id} ${mark}`)
    .sort()
    .join('\n');
  const busy = useMemo(
    () => Object.fromEntries(busyKey ? busyKey.split('\n').map((line) => line.split(' ') as [string, TurnMark]) : []) as Record<string, TurnMark>,
    [busyKey],
  );
  const planPending = useMemo(() => {
    const out: Record<string, boolean> = {};
    for (const [id, p] of Object.entries(store.plan)) if (p.waiting && p.rpcId != null) out[id] = true;
    return out;
  }, [store.plan]);
  const hasSessions = useMemo(() => sessions.some((s) => !s.archived), [sessions]);
  return { busy, planPending, hasSessions };
}
