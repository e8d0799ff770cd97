/** Permission, question and plan prompts: which option each button sends, answers and time-outs. */

import type { PermissionOption, PermissionRequest, Question, QuestionRequest } from '../api/prompts';
import { toolKindOf, type ToolKind } from '../ui/toolKinds';

export type { PermissionOption, PermissionRequest, Question, QuestionRequest };

export type Decision = 'allow_once' | 'allow_session' | 'deny';

export interface PermissionChoice {
  decision: Decision;
  optionId: string;
}

export function optionList(request: Pick<PermissionRequest, 'options'>): PermissionOption[] {
  const raw = request.options;
  if (Array.isArray(raw)) return raw;
  if (raw && typeof raw === 'object' && Array.isArray(raw.options)) return raw.options;
  return [];
}

const idOf = (o: PermissionOption) => String(o.optionId ?? o.option_id ?? o.id ?? '');
const kindOf = (o: PermissionOption) => String(o.kind ?? '').toLowerCase();
const nameOf = (o: PermissionOption) => String(o.name ?? o.label ?? '').toLowerCase();

function firstOf(options: PermissionOption[], tests: ((o: PermissionOption) => boolean)[]): PermissionOption | undefined {
  for (const test of tests) {
    const hit = options.find((o) => idOf(o) !== '' && test(o));
    if (hit) return hit;
  }
  return undefined;
}

function allowOnceOption(options: PermissionOption[]) {
  return firstOf(options, [
    (o) => kindOf(o) === 'allow_once',
    (o) => ['allow-once', 'allow_once'].includes(idOf(o)),
    (o) => nameOf(o).includes('allow') && nameOf(o).includes('once'),
    (o) => kindOf(o).includes('allow') && !kindOf(o).includes('always'),
  ]);
}

function allowSessionOption(options: PermissionOption[]) {
  return firstOf(options, [
    (o) => /^allow[-_]always/.test(kindOf(o)),
    (o) => ['always-allow', 'allow-always', 'allow_always'].includes(idOf(o)) || /^allow[-_]always[-_]/.test(idOf(o)),
    (o) => {
      const n = nameOf(o);
      if (n.includes('reject') || n.includes('deny')) return false;
      const askAgain = n.includes("don't ask again") || n.includes('dont ask again');
      return (n.includes('allow') && (n.includes('always') || n.includes('session'))) || (askAgain && n.includes('bash'));
    },
  ]);
}

function denyOption(options: PermissionOption[]) {
  return firstOf(options, [
    (o) => ['reject_once', 'reject_always'].includes(kindOf(o)),
    (o) => ['reject-once', 'reject-always', 'reject'].includes(idOf(o)),
    (o) => nameOf(o).includes('reject') || nameOf(o).includes('deny'),
  ]);
}

/** The "allow for session" id a tool gets when the agent offered nothing to match. */
export function sessionIdForTool(toolName: string | null | undefined): string {
  const t = (toolName ?? '').toLowerCase();
  if (['terminal', 'bash', 'shell'].some((w) => t.includes(w)) || ['execute', 'run_terminal_command', 'run-terminal-command'].includes(t)) {
    return 'allow-always-command';
  }
  if (['web_fetch', 'webfetch', 'web-fetch', 'fetch'].includes(t)) return 'allow-always-domain';
  if (t.includes('mcp') || ['use_tool', 'use-tool'].includes(t) || /^mcp[-_]/.test(t)) return 'allow-always-mcp';
  if (['write', 'edit', 'replace', 'image'].some((w) => t.includes(w)) || ['read_file', 'read-file'].includes(t)) {
    return 'allow-always';
  }
  return 'always-allow';
}

/** The three buttons, in order: allow once, allow for session, deny. */
export function permissionChoices(request: PermissionRequest): [PermissionChoice, PermissionChoice, PermissionChoice] {
  const options = optionList(request);
  const once = allowOnceOption(options);
  const session = allowSessionOption(options);
  const deny = denyOption(options);
  const sessionId = session
    ? idOf(session)
    : options.length > 0 && once
      ? idOf(once)
      : sessionIdForTool(request.toolName);
  return [
    { decision: 'allow_once', optionId: once ? idOf(once) : 'allow-once' },
    { decision: 'allow_session', optionId: sessionId },
    { decision: 'deny', optionId: deny ? idOf(deny) : 'reject-once' },
  ];
}

/** The preview worth showing: none when it is the raw request record. */
export function usablePreview(preview: string | null | undefined): string | null {
  const p = (preview ?? '').trim();
  if (!p) return null;
  if (p.startsWith('{') && ['options', 'sessionId', 'toolCall'].some((w) => p.includes(w))) return null;
  return p;
}

export type { ToolKind };

/** The title the host gives a request whose agent gave none. */
export const HOST_PERMISSION_TITLE = 'Tool permission';

function ownTitle(request: PermissionRequest): string {
  return request.title === HOST_PERMISSION_TITLE ? '' : (request.title ?? '');
}

function toolWord(request: PermissionRequest, kindWord: (kind: ToolKind) => string): string {
  const name = request.toolName === 'tool' ? '' : (request.toolName ?? '');
  const kind = toolKindOf(name);
  return kind ? kindWord(kind) : name;
}

/** A request's title: the agent's own, else its tool (a kind in words), else `fallback`. */
export function permissionTitle(request: PermissionRequest, fallback: string, kindWord: (kind: ToolKind) => string = (kind) => kind): string {
  return ownTitle(request) || toolWord(request, kindWord) || fallback;
}

/**
 * The line under a request's title: the tool and what it is given, joined as the reader's language
 * joins them (`joined`: French puts a space before the colon). A kind of tool is said in the
 * reader's words (`kindWord`), not as the protocol's code; the host's word for a tool it knows
 * nothing of ("tool") gives way to the title.
 */
export function permissionSummary(
  request: PermissionRequest,
  fallback: string,
  kindWord: (kind: ToolKind) => string = (kind) => kind,
  joined: (tool: string, input: string) => string = (tool, input) => `${tool}: ${input}`,
): string {
  const preview = usablePreview(request.preview);
  const head = toolWord(request, kindWord) || ownTitle(request);
  if (preview) {
    const cut = preview.length > 96 ? `${preview.slice(0, 96)}…` : preview;
    return joined(head, cut);
  }
  return head || fallback;
}

/** Seconds left of a time-out counted from when the request was first shown. */
export function secondsLeft(timeoutSec: number, shownAtMs: number, nowMs: number): number {
  return Math.max(0, Math.ceil(timeoutSec - (nowMs - shownAtMs) / 1000));
}

export function isAskable(req: Partial<QuestionRequest> | null | undefined): req is QuestionRequest {
  return !!req && req.rpcId != null && req.rpcId !== '' && Array.isArray(req.questions) && req.questions.length > 0;
}

export interface AnswerDraft {
  /** Chosen option ids per question index. */
  selected: Record<number, string[]>;
  /** Free text per question index. */
  free: Record<number, string>;
}

export function questionKey(q: Question, index: number): string {
  return q.question?.trim() || q.id?.trim() || String(index);
}

export function canSubmit(questions: Question[], draft: AnswerDraft): boolean {
  return questions.every((_, i) => (draft.free[i] ?? '').trim() !== '' || (draft.selected[i] ?? []).length > 0);
}

export function buildAnswers(questions: Question[], draft: AnswerDraft): Record<string, string> {
  const answers: Record<string, string> = {};
  questions.forEach((q, i) => {
    const free = (draft.free[i] ?? '').trim();
    if (free) {
      answers[questionKey(q, i)] = free;
      return;
    }
    const chosen = draft.selected[i] ?? [];
    const labels = (q.options ?? [])
      .filter((o) => chosen.includes(String(o.id ?? '')))
      .map((o) => o.label ?? String(o.id ?? ''));
    answers[questionKey(q, i)] = labels.join(', ');
  });
  return answers;
}

/** The collapsed question chip: the first question cut to 42 characters. */
export function chipText(questions: Question[], fallback: string): string {
  const first = questions[0]?.question?.trim();
  if (!first) return fallback;
  return first.length > 42 ? `${first.slice(0, 41)}…` : first;
}

export const PLAN_REVISION_FALLBACK = 'Please revise the plan based on user feedback.';

export function planFeedback(text: string): string {
  return text.trim() || PLAN_REVISION_FALLBACK;
}

/**
 * The sessions whose open gates the host declared void: named as ids or as `{sessionId, ...}`
 * entries under `sessions` (agent exit, recycling) or as `{sessionId, rpcId}` under `gates` (a
 * stop). Empty when it names none (then every gate goes).
 */
export function invalidatedSessions(payload: Record<string, unknown> | null | undefined): string[] {
  const entries = [payload?.sessions, payload?.gates].flatMap((x) => (Array.isArray(x) ? (x as unknown[]) : []));
  const ids = entries.map((x) => {
    const id = typeof x === 'string' ? x : (x as { sessionId?: unknown } | null)?.sessionId;
    return typeof id === 'string' && id !== '' ? id : null;
  });
  return [...new Set(ids.filter((x): x is string => x !== null))];
}
