/**
 * How a read of a chat's journal goes into the transcript the page holds: the rows the read has
 * replace the shown ones, and what the page holds that the read cannot have yet stays.
 */
import type { ChatMessageStored } from '../api/session';
import type { MessageKey } from '../i18n/en';
import type { Entry } from './transcriptEntry';
import { isDiffHeader } from './stream';

/** What was decided on a plan, and the plan: stored as "plan_decision|<decision>", the plan on the lines after it. */
export function planDecision(content: string): { kind: 'plan'; decision: string; plan: string } {
  const [head = '', ...plan] = content.split('\n');
  const decision = head.startsWith('plan_decision|') ? head.slice('plan_decision|'.length) : '';
  return { kind: 'plan', decision, plan: plan.join('\n').trim() };
}

/** The words of what was decided on a plan. */
export function planDecisionKey(decision: string | undefined): MessageKey {
  return decision === 'approved' ? 'chat.planApproved' : decision === 'cancelled' ? 'chat.planSentBack' : 'chat.planAnswered';
}

/** A journal row as the transcript shows it: tool steps become cards, compactions markers. */
export function fromJournal(row: ChatMessageStored): Entry {
  if (row.role === 'tool' && (row.marker === 'tool_step' || row.content.startsWith('tool_step|'))) {
    const [head = '', ...rest] = row.content.split('\n');
    const [, status = 'completed', name = '', headline = ''] = head.split('|');
    const output = rest.indexOf('\u0001output');
    const body = output >= 0 ? rest.slice(0, output) : rest;
    // an edit's change: a "\u0001before" and an "\u0001after" section ahead of the output
    const before = body.indexOf('\u0001before');
    const after = before >= 0 ? body.indexOf('\u0001after', before + 1) : -1;
    const changed = before >= 0 && after >= 0;
    const lines = changed ? body.slice(0, before) : body;
    const said = output >= 0 ? rest.slice(output + 1) : [];
    const detail = [...lines, ...(changed ? said.filter((line) => !isDiffHeader(line)) : said)].join('\n');
    const change = changed ? { before: body.slice(before + 1, after).join('\n'), after: body.slice(after + 1).join('\n') } : {};
    return {
      ...row,
      tool: {
        toolCallId: row.id.replace(/^tool-/, ''),
        title: headline || name || row.id,
        kind: name,
        status: status || 'completed',
        detail,
        path: null,
        ...change,
      },
    };
  }
  if (row.marker === 'context_compact') return { ...row, role: 'marker', marker: { kind: 'compact', text: row.content } };
  if (row.marker === 'plan_decision') return { ...row, role: 'marker', marker: planDecision(row.content) };
  if (row.marker === 'turn_cancelled') {
    // stored as "turn_cancelled|<reason>": shown like the live marker, never as a reply
    const reason = row.content.startsWith('turn_cancelled|') ? row.content.slice('turn_cancelled|'.length) : '';
    return { ...row, role: 'marker', marker: { marker: 'turn_cancelled', reason } };
  }
  return row;
}

/**
 * A tool card read from the journal keeps the change and output the page was sent for it live:
 * the journal's step holds neither, and the card would lose its body at the end of the turn.
 */
function withShownChange(e: Entry, shown: Entry | undefined): Entry {
  const live = shown?.tool;
  if (!e.tool || !live || (live.before == null && live.after == null && live.output == null)) return e;
  return { ...e, tool: { ...e.tool, before: e.tool.before ?? live.before, after: e.tool.after ?? live.after, output: e.tool.output ?? live.output } };
}

/** Whether a reloaded row holds exactly what the shown one does (field by field). */
function sameEntry(a: Entry, b: Entry): boolean {
  // the text decides most rows at once; the walk over the fields only confirms
  if (a.content !== b.content || a.role !== b.role) return false;
  return sameFields(a, b) && sameFields(b, a);
}

/** Whether every field of `a` has its value in `b` (false and absent count as the same). */
function sameFields(a: Entry, b: Entry): boolean {
  for (const key in a) {
    const x = a[key as keyof Entry];
    const y = b[key as keyof Entry];
    if (x === y || ((x ?? false) === false && (y ?? false) === false)) continue;
    if (typeof x !== 'object' || typeof y !== 'object' || JSON.stringify(x) !== JSON.stringify(y)) return false;
  }
  return true;
}

export function lastIndexOfId(list: readonly Entry[], id: string): number {
  for (let i = list.length - 1; i >= 0; i -= 1) if (list[i]!.id === id) return i;
  return -1;
}

export interface JournalRead {
  rows: ChatMessageStored[];
  keepStreaming?: boolean;
  /** The read is the journal's tail from this row on (when its first row has that id). */
  from?: string;
  /**
   * The transcript as the page held it when it asked for the read. A row the page added or changed
   * since (not one another read brought) is newer than the read; without it the read's copy of
   * every row wins.
   */
  since?: readonly Entry[];
  /** A message of the chat was on its way to the host when the read was asked for. */
  sending?: boolean;
}

/** The rows made from a journal read: a later read has its own copy of them, never an older one. */
const readRows = new WeakSet<Entry>();

/** A tool card the page made from the agent's events (one read from the journal goes with it). */
function liveCard(e: Entry): boolean {
  return e.tool !== undefined && e.marker !== 'tool_step' && !e.content.startsWith('tool_step|');
}

/** Whether the page's echo of a sent message has its stored copy in the rows the read brought. */
function carried(echo: Entry, rows: readonly ChatMessageStored[], after: number, held: ReadonlySet<string>): boolean {
  for (let i = rows.length - 1; i > after; i -= 1) {
    const r = rows[i]!;
    if (r.role === 'user' && r.content === echo.content && !held.has(r.id)) return true;
  }
  return false;
}

/**
 * A streaming reply's copy on the page against its journal copy: "past" when the page has all the
 * journal has and more (the host snapshots a reply at most twice a second, so the journal is behind
 * the parts the page was sent); the end of the journal's copy the page lacks when the journal is
 * ahead (parts the host snapshotted before it sent them); otherwise null.
 */
function streamedAgainst(shown: Entry, row: ChatMessageStored): 'past' | NonNullable<Entry['ahead']> | null {
  if (!shown.streaming || row.role !== shown.role) return null;
  const page = [shown.content, shown.thought ?? ''] as const;
  const stored = [row.content, row.thought ?? ''] as const;
  if (page[0].startsWith(stored[0]) && page[1].startsWith(stored[1]))
    return page[0].length > stored[0].length || page[1].length > stored[1].length ? 'past' : null;
  if (!stored[0].startsWith(page[0]) || !stored[1].startsWith(page[1])) return null;
  return { content: stored[0].slice(page[0].length), thought: stored[1].slice(page[1].length) };
}

/**
 * The journal's copy of a text and the parts heard of it from its middle on, as one: the parts
 * heard after the journal's copy, the end they both hold said once; where the journal's copy holds
 * them all (the host stores parts before it sends them), that copy, with the end the page has not
 * heard yet as `ahead`.
 */
export function joinHeard(stored: string, heard: string): { text: string; ahead: string } {
  const inside = heard ? stored.lastIndexOf(heard) : -1;
  if (inside >= 0) return { text: stored, ahead: stored.slice(inside + heard.length) };
  for (let at = Math.max(0, stored.length - heard.length); at < stored.length; at += 1) {
    if (heard.startsWith(stored.slice(at))) return { text: stored.slice(0, at) + heard, ahead: '' };
  }
  return { text: stored + heard, ahead: '' };
}

/**
 * `text` with a streamed part put at the place the host gave it: a part the text holds already (a
 * journal read brought it) is not added again, and one that differs from what the text holds there
 * replaces it; a part beyond the text's end (the page never heard what lies between) goes after it.
 */
export function placePart(text: string, part: string, at: number): string {
  if (at < 0 || at > text.length) return text + part;
  return text.startsWith(part, at) ? text : text.slice(0, at) + part;
}

/** Whether neither copy of a text or a thought begins the other: the page heard the reply from its middle on. */
function apart(shown: Entry, row: ChatMessageStored): boolean {
  const differ = (a: string, b: string) => !a.startsWith(b) && !b.startsWith(a);
  return differ(shown.content, row.content) || differ(shown.thought ?? '', row.thought ?? '');
}

/**
 * A reply heard from its middle on (or with a stretch the page never heard), put after the
 * journal's copy of its start. Where the host told the place of the text heard the join is exact;
 * a copy that ends before that place leaves the stretch between marked for a later read.
 */
function withStart(shown: Entry, row: ChatMessageStored): Entry {
  const heard: Entry = { ...shown };
  delete heard.partial;
  delete heard.ahead;
  delete heard.heardFrom;
  delete heard.heardAt;
  const from = shown.heardFrom;
  const said = shown.content.slice(shown.heardAt ?? 0);
  const content = from === undefined ? joinHeard(row.content, said) : { text: placePart(row.content, said, from), ahead: '' };
  const unheard = from !== undefined && from > row.content.length ? { partial: true, heardFrom: from, heardAt: row.content.length } : {};
  const thought = joinHeard(row.thought ?? '', shown.thought ?? '');
  const ahead = content.ahead || thought.ahead ? { ahead: { content: content.ahead, thought: thought.ahead } } : {};
  return { ...fromJournal(row), ...heard, content: content.text, thought: thought.text || null, ...ahead, ...unheard };
}

/** The transcript with the read in it, or null when the rows the tail goes after are gone. */
export function mergeRead(held: Entry[], a: JournalRead): Entry[] | null {
  // a tail replaces the held rows from its first one on; the rows before it stay as they are
  let kept = 0;
  if (a.from !== undefined && a.rows.length > 0 && a.rows[0]!.id === a.from) {
    kept = lastIndexOfId(held, a.from);
    if (kept < 0) return null;
  }
  const live = kept > 0 ? held.slice(kept) : held;
  const since = a.since;
  let before: Set<Entry> | null = null;
  // rows are appended far more often than moved: the row at the same place is looked at first
  const newer = (e: Entry, i: number) =>
    since !== undefined && since[kept + i] !== e && !readRows.has(e) && !(before ??= new Set(since)).has(e);
  const streamingIds = a.keepStreaming ? new Set(live.filter((m) => m.streaming).map((m) => m.id)) : null;
  // the journal comes back in the order shown: a row is looked up by id only out of place
  let byId: Map<string, number> | null = null;
  const rows: Entry[] = new Array<Entry>(a.rows.length);
  for (let i = 0; i < a.rows.length; i += 1) {
    const m = a.rows[i]!;
    let at = i;
    if (live[i]?.id !== m.id) at = (byId ??= new Map(live.map((x, j) => [x.id, j]))).get(m.id) ?? -1;
    const shown = at >= 0 ? live[at] : undefined;
    const against = shown ? streamedAgainst(shown, m) : null;
    // the start of a reply the page heard from its middle on is the journal's, and so is a stretch
    // of it the page never heard
    if (shown?.partial && shown.streaming && shown.role === m.role && apart(shown, m)) {
      readRows.add((rows[i] = withStart(shown, m)));
      continue;
    }
    // a row streamed or updated while the read was on its way is newer than the read's copy, and
    // so is a reply the page streamed past the journal's snapshot of it
    if (shown && (newer(shown, at) || against === 'past')) {
      rows[i] = shown;
      continue;
    }
    const e = withShownChange(fromJournal(m), shown);
    const ahead = against === 'past' ? null : against;
    const marked = ahead ? { ...e, ahead } : e;
    const next = streamingIds?.has(m.id) ? { ...marked, streaming: true } : marked;
    // a reload after each turn must not re-render the thousands of rows it did not change
    if (shown && sameEntry(shown, next)) rows[i] = shown;
    else readRows.add((rows[i] = next));
  }
  // rows the journal does not have yet stay after it, in the order shown: live replies and tool
  // cards, rows that arrived while the read was on its way, and the echo of a message on its way
  let known: Map<string, number> | null = null;
  const indexOf = (id: string, i: number) =>
    a.rows[i]?.id === id ? i : ((known ??= new Map(a.rows.map((r, j) => [r.id, j]))).get(id) ?? -1);
  const extra: Entry[] = [];
  for (let i = 0; i < live.length; i += 1) {
    const m = live[i]!;
    if (!m.id.startsWith('local-')) {
      if ((m.streaming || liveCard(m) || newer(m, i)) && indexOf(m.id, i) < 0) extra.push(m);
      continue;
    }
    if (since === undefined || !(a.sending || newer(m, i))) continue;
    // its stored copy comes after the last row shown before it that the read has
    let after = -1;
    for (let j = i - 1; j >= 0 && after < 0; j -= 1) after = indexOf(live[j]!.id, j);
    if (!carried(m, a.rows, after, new Set(live.map((x) => x.id)))) extra.push(m);
  }
  return kept > 0 ? held.slice(0, kept).concat(rows, extra) : extra.length ? [...rows, ...extra] : rows;
}
