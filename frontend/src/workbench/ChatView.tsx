import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import type { SessionState } from '../api/session';
import type { MessageKey } from '../i18n/en';
import { useWatchOnly } from '../mirror/watchOnly';
import { useT } from '../i18n/react';
import type { Usage } from './sessionStore';
import type { Entry } from './transcriptEntry';
import { markerText, Transcript } from './Transcript';
import { announcement, lastReasonMarker, type Heard } from './announce';
import { shownTitle } from '../ui/chatTitle';

interface Props {
  sessionId: string | null;
  hasSessions: boolean;
  entries: Entry[];
  loading: boolean;
  focusMessageId: string | null;
  title: string | null;
  state: SessionState | null;
  /** The tool call the answered turn still waits for, when the host says it does. */
  waitingOnTool?: string | null;
  /** Whether the turn waits for the user: a permission, a question or a plan to answer. */
  waitingForUser?: boolean;
  /** A stop or rewind the agent has not carried out yet. */
  holding?: Holding;
  turnStartedAt: number | null;
  usage: Usage | undefined;
  onOpenLink(url: string): void;
  /** Banners, prompts and the composer, shown below the transcript. */
  children: ReactNode;
}

function contextPercent(usage: Usage | undefined): number | null {
  if (!usage) return null;
  if (usage.percentage != null) return Math.round(usage.percentage);
  if (usage.totalTokens != null && usage.contextWindow) return Math.round((usage.totalTokens / usage.contextWindow) * 100);
  return null;
}

function TurnClock({ since }: { since: number }) {
  const t = useT();
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const id = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(id);
  }, []);
  return <span className="turn-clock">{t('chat.turnClock', { seconds: Math.max(0, Math.floor((now - since) / 1000)) })}</span>;
}

function HeaderState({ state, waitingOnTool, waitingForUser, holding }: { state: SessionState; waitingOnTool: string | null; waitingForUser: boolean; holding: Holding }) {
  const t = useT();
  const { shown, key, tool } = headerState(state, waitingOnTool, waitingForUser, holding);
  return (
    <span className={`state state-${shown}`} data-testid="chat-state">
      {t(key, tool === undefined ? undefined : { tool })}
    </span>
  );
}

// read by a screen reader, not drawn
const UNSEEN: CSSProperties = { position: 'absolute', width: 1, height: 1, margin: -1, padding: 0, overflow: 'hidden', clip: 'rect(0 0 0 0)', whiteSpace: 'nowrap', border: 0 };

/** The chat's live region: what `announcement` says of the viewed chat's turn, in words. */
function TurnAnnouncer({ state, entries }: { state: SessionState | null; entries: Entry[] }) {
  const t = useT();
  const markerId = lastReasonMarker(entries);
  const heard = useRef<Heard>({ state, markerId });
  // what was last said, kept as what it was (not as text), so that it reads in the page's
  // language of the moment, a language chosen since included
  const [said, setSaid] = useState<{ what: string; marker: Entry | undefined } | null>(null);
  useEffect(() => {
    const now = { state, markerId };
    const what = announcement(heard.current, now);
    heard.current = now;
    if (what === null) return;
    setSaid({ what, marker: what === 'marker' ? entries.find((e) => e.id === markerId) : undefined });
  }, [state, markerId, entries]);
  const text = !said ? '' : said.marker ? markerText(said.marker, t) : t(`chat.announce.${said.what as 'replying' | 'permission' | 'replied'}`);
  return (
    <div role="status" aria-live="polite" data-testid="chat-announcer" style={UNSEEN}>
      {text}
    </div>
  );
}

/** What the chat waits on that the user asked for: a stop the agent has not taken in, a rewind it has not answered. */
export type Holding = 'stopping' | 'rewinding' | null;

/**
 * The header's word for the chat's state: a turn that waits for the user (a permission, a
 * question or a plan to answer) says so, whichever of them it waits on; one that waits for a tool it left
 * running names the tool.
 */
export function headerState(
  state: SessionState,
  waitingOnTool: string | null,
  waitingForUser: boolean,
  holding: Holding = null,
): { shown: SessionState | Exclude<Holding, null>; key: MessageKey; tool?: string } {
  // what the user asked for last and the agent has not done yet comes first
  if (holding === 'rewinding') return { shown: holding, key: 'chat.state.rewinding' };
  if (holding === 'stopping') return { shown: holding, key: 'chat.state.stopping' };
  if (waitingForUser && (state === 'streaming' || state === 'awaiting_permission')) return { shown: 'awaiting_permission', key: 'chat.state.awaiting_permission' };
  if (state === 'streaming' && waitingOnTool) return { shown: state, key: 'chat.state.waitingOnTool', tool: waitingOnTool };
  return { shown: state, key: `chat.state.${state}` as MessageKey };
}

export function ChatView(props: Props) {
  const { sessionId, hasSessions, entries, loading, focusMessageId, title, state, waitingOnTool, waitingForUser = false, holding = null, turnStartedAt, usage, onOpenLink, children } = props;
  const t = useT();
  // a link that may only watch starts nothing: the words do not invite it to
  const watchOnly = useWatchOnly();
  let body;
  if (!sessionId && !hasSessions && entries.length === 0) {
    body = (
      <div className="chat-empty" data-testid="chat-empty">
        <h2>{t('empty.title')}</h2>
        <p className="muted">{t(watchOnly ? 'empty.subtitleWatch' : 'empty.subtitle')}</p>
      </div>
    );
  } else if (!sessionId && entries.length === 0) {
    body = (
      <div className="chat-empty" data-testid="chat-empty">
        <p className="muted">{t(watchOnly ? 'empty.pickSessionWatch' : 'empty.pickSession')}</p>
      </div>
    );
  } else if (loading) {
    body = <p className="muted center">{t('chat.loading')}</p>;
  } else if (entries.length === 0) {
    body = <p className="muted center">{t('chat.noMessages')}</p>;
  } else {
    body = <Transcript entries={entries} focusMessageId={focusMessageId} onOpenLink={onOpenLink} sessionId={sessionId} />;
  }
  const percent = contextPercent(usage);
  const heading = shownTitle(title, t('sidebar.untitledSession'), t('sidebar.newChat'));
  return (
    <main className="chat" data-testid="chat">
      {/* a chat shown anew starts silent: only what happens in it afterwards is told */}
      <TurnAnnouncer key={sessionId ?? ''} state={state} entries={entries} />
      {sessionId && (
        <header className="chat-header" data-testid="chat-header">
          {/* cut to its line in a narrow pane: the whole title where the pointer rests */}
          <h2 title={heading}>{heading}</h2>
          {state && <HeaderState state={state} waitingOnTool={waitingOnTool ?? null} waitingForUser={waitingForUser} holding={holding} />}
          {turnStartedAt !== null && <TurnClock since={turnStartedAt} />}
        </header>
      )}
      <div className="chat-body">{body}</div>
      {usage?.totalTokens != null && (
        <div className="context-meter muted small" data-testid="context-meter">
          {t('chat.usage', { tokens: usage.totalTokens })}
          {percent !== null && ` · ${t('chat.context', { percent })}`}
        </div>
      )}
      <div className="chat-bottom">{children}</div>
    </main>
  );
}
