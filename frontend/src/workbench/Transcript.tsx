import { IconAlertTriangle, IconCheck, IconClock, IconLoader2, IconTool, IconX } from '@tabler/icons-react';
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef } from 'react';
import { attachmentsOf, MessageFileReferences, MessageMedia } from '../files/MessageMedia';
import type { MessageKey } from '../i18n/en';
import { useT } from '../i18n/react';
import { Markdown } from './Markdown';
import { ShareCardButton } from '../tasks/ShareCardButton';
import type { Entry, ToolCall } from './transcriptEntry';
import { lineDiff, shownRuns } from './lineDiff';
import { toolFinished, withoutDiffHeaders } from './stream';
import { VirtualList, type VirtualListHandle } from './VirtualList';
import { RelativeMedia } from '../controls/RelativeMedia';
import { turnReasonKey } from './turnReasons';
import { useErrorMessage } from './Banners';
import { storedTurnError } from './errorDeck';
import { readLinkedPage } from './journalAhead';
import { isUnread, useHistory, wantRows, withHistory } from './journalPages';
import { planDecisionKey } from './journalRead';
import './toolCard.css';

function roleLabel(role: string): MessageKey {
  return role === 'user' ? 'chat.role.user' : role === 'system' ? 'chat.role.system' : 'chat.role.assistant';
}

function ToolIcon({ status }: { status: string }) {
  const s = status.toLowerCase();
  if (['failed', 'error'].includes(s)) return <IconX size={14} aria-hidden />;
  if (['cancelled', 'canceled'].includes(s)) return <IconAlertTriangle size={14} aria-hidden />;
  if (toolFinished(s)) return <IconCheck size={14} aria-hidden />;
  if (s === 'pending') return <IconClock size={14} aria-hidden />;
  return <IconLoader2 size={14} className="spin" aria-hidden />;
}

function runLabel(kind: 'same' | 'removed' | 'added', t: ReturnType<typeof useT>) {
  if (kind === 'same') return {};
  const label = kind === 'removed' ? t('chat.toolBefore') : t('chat.toolAfter');
  return { 'aria-label': label, title: label };
}

const ToolCard = memo(function ToolCard({ tool }: { tool: ToolCall }) {
  const t = useT();
  const failed = ['failed', 'error'].includes(tool.status.toLowerCase());
  // a call ended with its turn (a stop, a give-up) says so rather than done
  const stopped = ['cancelled', 'canceled'].includes(tool.status.toLowerCase());
  // a call not begun yet (its input still coming, or a permission not given) does not run
  const waiting = tool.status.toLowerCase() === 'pending';
  const label = failed
    ? t('chat.toolFailed')
    : stopped
      ? t('chat.turnStopped')
      : toolFinished(tool.status)
        ? t('chat.toolDone')
        : waiting
          ? t('chat.toolPending')
          : t('chat.toolRunning');
  const className = `tool-card status-${tool.status.toLowerCase()}`;
  const head = (
    <>
      <IconTool size={14} aria-hidden />
      <span className="tool-title">{tool.title}</span>
      {tool.path && <span className="tool-path muted">{tool.path}</span>}
      <span className="tool-status">
        <ToolIcon status={tool.status} /> {label}
      </span>
    </>
  );
  const changed = tool.before != null || tool.after != null;
  const shownOutput = tool.output && changed ? withoutDiffHeaders(tool.output) : tool.output;
  const output = shownOutput && shownOutput !== tool.detail ? shownOutput : null;
  // a card with nothing more to show is a plain row: it never opens onto an empty box
  if (!tool.detail && !changed && !output) {
    return (
      <div className={`${className} tool-card-plain`} data-testid="tool-card">
        <div className="tool-card-head">{head}</div>
      </div>
    );
  }
  return (
    <details className={className} data-testid="tool-card">
      <summary>{head}</summary>
      {changed && (
        <div className="tool-change" data-testid="tool-change">
          {shownRuns(lineDiff(tool.before ?? '', tool.after ?? '')).map((run, i) =>
            run.kind === 'cut' ? (
              <div key={i} className="tool-change-cut muted">
                {t('chat.toolLinesKept', { count: run.count })}
              </div>
            ) : (
              <pre key={i} className={`tool-change-${run.kind}`} {...runLabel(run.kind, t)}>
                {run.lines.join('\n')}
              </pre>
            ),
          )}
        </div>
      )}
      {tool.detail && <pre className="tool-detail">{tool.detail}</pre>}
      {output && (
        <pre className="tool-detail tool-output" aria-label={t('chat.toolOutput')}>
          {output}
        </pre>
      )}
    </details>
  );
});

export function markerText(entry: Entry, t: ReturnType<typeof useT>): string {
  const m = (entry.marker ?? {}) as { kind?: string; tokensBefore?: number | null; tokensAfter?: number | null; path?: string; reason?: string; decision?: string };
  if (m.kind === 'plan') return t(planDecisionKey(m.decision));
  if (m.kind === 'compact') {
    return m.tokensBefore != null && m.tokensAfter != null
      ? t('chat.compactedTokens', { before: m.tokensBefore, after: m.tokensAfter })
      : t('chat.compacted');
  }
  if (m.kind === 'image') return t('chat.generatedImage', { path: m.path ?? '' });
  if (!m.reason) return t('chat.turnMarker');
  const said = turnReasonKey(m.reason);
  return said ? t(said) : t('chat.turnCancelled', { reason: m.reason });
}

export const MessageView = memo(function MessageView({
  entry,
  focused,
  onOpenLink,
  sessionId = null,
}: {
  entry: Entry;
  focused: boolean;
  onOpenLink(url: string): void;
  sessionId?: string | null;
}) {
  const t = useT();
  const errorMessage = useErrorMessage();
  if (entry.tool) return <ToolCard tool={entry.tool} />;
  if (entry.role === 'marker') {
    const marker = entry.marker as { kind?: string; plan?: string } | null;
    const plan = marker?.kind === 'plan' ? marker.plan : '';
    if (!plan) return <div className="turn-marker muted small">{markerText(entry, t)}</div>;
    // the plan as it was decided on, folded under what was decided
    return (
      <details className="plan-trace" data-testid="plan-trace">
        <summary className="turn-marker muted small">{markerText(entry, t)}</summary>
        <Markdown text={plan} streaming={false} onOpenLink={onOpenLink} />
      </details>
    );
  }
  // a failure the host wrote into the chat, in the reader's words; the host's own text under it
  const stored = entry.isError && entry.role === 'assistant' ? storedTurnError(entry.content) : null;
  return (
    <article
      id={`msg-${entry.id}`}
      className={`message role-${entry.role}${entry.isError ? ' is-error' : ''}${focused ? ' focused' : ''}`}
      data-testid="message"
    >
      <div className="message-role">{t(roleLabel(entry.role))}</div>
      {entry.thought && (
        <details className="message-thought" open={entry.streaming && !entry.content}>
          <summary>{t('chat.thinking')}</summary>
          <div className="pre">{entry.thought}</div>
        </details>
      )}
      {stored ? (
        <>
          <div className="pre">{t(`error.deck.${stored.code}.problem` as MessageKey)}</div>
          {stored.detail && <div className="pre muted small">{stored.detail}</div>}
        </>
      ) : entry.isError && entry.failedWith !== undefined ? (
        <div className="pre">{errorMessage(entry.failedWith)}</div>
      ) : entry.role === 'user' || entry.isError ? (
        <div className="pre">{entry.content}</div>
      ) : (
        <Markdown text={entry.content} streaming={!!entry.streaming} onOpenLink={onOpenLink} />
      )}
      <MessageMedia attachments={attachmentsOf(entry.attachments)} />
      {entry.role === 'assistant' && !entry.streaming && <MessageFileReferences text={entry.content} />}
      {entry.role === 'assistant' && !entry.streaming && sessionId && <RelativeMedia sessionId={sessionId} text={entry.content} />}
      {entry.streaming && <div className="muted small">{t('chat.streaming')}</div>}
      {!entry.streaming && (entry.role === 'user' || entry.role === 'assistant') && entry.content && <ShareCardButton messageId={entry.id} text={entry.content} />}
    </article>
  );
});

const LINE_PX = 22;
const CHARS_PER_LINE = 90;

/**
 * A row's height before it is measured, from its text: a chat opens at its end with the rows
 * near their places, so that measuring them moves little and mounts no rows of its own.
 */
export function estimateRow(entry: Entry): number {
  let h = estimates.get(entry);
  if (h === undefined) estimates.set(entry, (h = estimateText(entry)));
  return h;
}

// the list adds up the estimates of all its rows whenever one changes: each is reckoned once
const estimates = new WeakMap<Entry, number>();

function estimateText(entry: Entry): number {
  if (entry.tool) return 46;
  if (entry.role === 'marker') return 34;
  let lines = 0;
  let fences = 0;
  let from = 0;
  const text = entry.content;
  while (from <= text.length) {
    let to = text.indexOf('\n', from);
    if (to < 0) to = text.length;
    const width = to - from;
    if (text.startsWith('```', from)) fences += 1;
    lines += width === 0 ? 0.6 : Math.ceil(width / CHARS_PER_LINE);
    from = to + 1;
  }
  // the role label and the row's padding (a question's box has its own), each code box's frame
  return Math.round((entry.role === 'user' ? 61 : 51) + lines * LINE_PX + Math.floor(fences / 2) * 14);
}

/** The vertical padding of a list row: a placeholder's box is its estimate less that. */
const ROW_PADDING_PX = 14;

/** The height a row not read yet is given: the mean estimate of the rows read (a bounded one). */
export function unreadHeight(rows: readonly Entry[]): number {
  let sum = 0;
  for (const e of rows) sum += estimateRow(e);
  return rows.length ? Math.min(400, Math.max(40, Math.round(sum / rows.length))) : 80;
}

/**
 * A reply with nothing in it that is no longer being written (the agent went straight on to a
 * tool or a request): a role label over nothing says nothing, and the row is left out.
 */
function isBlankReply(e: Entry): boolean {
  return e.role === 'assistant' && !e.tool && !e.streaming && !e.isError && !e.content.trim() && !e.thought?.trim() && attachmentsOf(e.attachments).length === 0;
}

/** The id of the message the user sent last when the page still shows its own copy of it (the host's has not come yet). */
function justSent(entries: Entry[]): string | null {
  for (let i = entries.length - 1; i >= 0; i -= 1) {
    const e = entries[i]!;
    if (e.role === 'user') return e.id.startsWith('local-') ? e.id : null;
  }
  return null;
}

export function Transcript({
  entries,
  focusMessageId,
  onOpenLink,
  sessionId = null,
}: {
  entries: Entry[];
  focusMessageId: string | null;
  onOpenLink(url: string): void;
  sessionId?: string | null;
}) {
  const t = useT();
  const keyOf = useCallback((e: Entry) => e.id, []);
  // a long chat's rows above those the store holds: read a page at a time as they come into view
  const history = useHistory(sessionId);
  const rows = useMemo(() => (entries.some(isBlankReply) ? entries.filter((e) => !isBlankReply(e)) : entries), [entries]);
  const items = useMemo(() => withHistory(history, sessionId, rows), [history, sessionId, rows]);
  const above = items.length - rows.length;
  const firstId = history?.firstId;
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const unread = useMemo(() => unreadHeight(entries), [sessionId, firstId]);
  const estimate = useCallback((e: Entry) => (isUnread(e) ? unread : estimateRow(e)), [unread]);
  // a message link to a row not read yet: the host finds the page that holds it
  const linkUnread = focusMessageId !== null && above > 0 && !items.some((e) => e.id === focusMessageId);
  useEffect(() => {
    if (linkUnread && sessionId !== null && focusMessageId !== null) readLinkedPage(sessionId, focusMessageId);
  }, [linkUnread, sessionId, focusMessageId]);
  const onRange = useCallback(
    (first: number, last: number) => {
      if (sessionId !== null && first < above) wantRows(sessionId, first, last);
    },
    [above, sessionId],
  );
  const render = useCallback(
    (e: Entry) =>
      isUnread(e) ? (
        <div className="message-unread" data-testid="message-unread" aria-hidden style={{ height: unread - ROW_PADDING_PX }} />
      ) : (
        <MessageView entry={e} focused={e.id === focusMessageId} onOpenLink={onOpenLink} sessionId={sessionId} />
      ),
    [focusMessageId, onOpenLink, sessionId, unread],
  );
  // A message the user sends takes the view to it, wherever they had scrolled in the chat, and
  // the view follows its reply as it streams (until they scroll away again).
  const list = useRef<VirtualListHandle>(null);
  const sent = justSent(entries);
  const seen = useRef({ sessionId, sent });
  useLayoutEffect(() => {
    const before = seen.current;
    seen.current = { sessionId, sent };
    if (sent && sent !== before.sent && sessionId === before.sessionId) list.current?.toEnd();
  }, [sessionId, sent]);
  return (
    <VirtualList
      handle={list}
      items={items}
      keyOf={keyOf}
      render={render}
      estimate={estimate}
      onRange={onRange}
      standsIn={isUnread}
      focusKey={focusMessageId}
      className="transcript"
      testId="transcript"
      jumpLabel={t('chat.jumpLatest')}
    />
  );
}
