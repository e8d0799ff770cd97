import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { sessionResolveAskUser, sessionResolvePermission } from '../api/session';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { useWatchOnly } from '../mirror/watchOnly';
import {
  buildAnswers,
  canSubmit,
  chipText,
  optionList,
  permissionChoices,
  permissionSummary,
  permissionTitle,
  secondsLeft,
  usablePreview,
  type ToolKind,
  type AnswerDraft,
  type PermissionChoice,
  type PermissionRequest,
  type QuestionRequest,
} from './prompts';

/** When each request was first shown, so that time-outs survive switching sessions. */
export const firstShown = new Map<string, number>();

function shownAt(sessionId: string, rpcId: string | number): number {
  const key = `${sessionId}\u0000${rpcId}`;
  if (!firstShown.has(key)) firstShown.set(key, Date.now());
  return firstShown.get(key)!;
}

function useCountdown(timeoutSec: number, since: number): number | null {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (timeoutSec <= 0) return;
    const id = window.setInterval(() => setNow(Date.now()), 250);
    return () => window.clearInterval(id);
  }, [timeoutSec]);
  return timeoutSec > 0 ? secondsLeft(timeoutSec, since, now) : null;
}

function isTextEntry(el: Element): boolean {
  if (el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return true;
  if (el instanceof HTMLInputElement) return !['button', 'checkbox', 'radio', 'reset', 'submit', 'image', 'range', 'color', 'file'].includes(el.type);
  return el instanceof HTMLElement && el.isContentEditable;
}

/** The host's answer when the request it was given is no longer open there. */
const GONE = /^(stale permission request|no pending permission on this chat)/;

/** Said where a mirror link that may only watch is shown what it cannot answer. */
export function WatchOnlyNote() {
  const t = useT();
  return (
    <p className="muted small watch-only-note" data-testid="watch-only-note">
      {t('error.deck.MIRROR_READ_ONLY.problem')}
    </p>
  );
}

export function PermissionBar({
  request,
  timeoutSec,
  onResolved,
  onGone,
}: {
  request: PermissionRequest;
  timeoutSec: number;
  onResolved(): void;
  /** The host no longer holds the request (answered in another window, or expired): the bar gives way and this tells why. */
  onGone?(text: string): void;
}) {
  const t = useT();
  const kindWord = (kind: ToolKind) => t(`perm.kind.${kind}`);
  // a link that may only watch answers nothing, not even the denial of a time-out
  const watchOnly = useWatchOnly();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const since = shownAt(request.sessionId, request.rpcId);
  const left = useCountdown(timeoutSec, since);
  const choices = permissionChoices(request);
  const sentDenial = useRef(false);
  const barRef = useRef<HTMLElement>(null);
  const cameFrom = useRef<Element | null>(null);
  const byKeyboard = useRef(false);

  const answer = (choice: PermissionChoice) => {
    setBusy(true);
    setError(null);
    sessionResolvePermission({
      rpcId: request.rpcId,
      decision: choice.decision,
      optionId: choice.optionId,
      scopeKey: request.scopeKey ?? null,
      sessionId: request.sessionId,
      options: request.options ?? optionList(request),
      toolName: request.toolName ?? null,
    }).then(onResolved, (e: unknown) => {
      const text = errorText(e);
      if (GONE.test(text)) {
        onGone?.(t('perm.gone'));
        return onResolved();
      }
      setError(text);
      setBusy(false);
    });
  };
  const answerRef = useRef(answer);
  useLayoutEffect(() => {
    answerRef.current = answer;
  });

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || watchOnly) return;
      // Escape in a text field (the composer above all) is that field's own: it answers nothing
      const target = event.target instanceof Element ? event.target : null;
      if (target && isTextEntry(target) && !barRef.current?.contains(target)) return;
      byKeyboard.current = true;
      answerRef.current(choices[2]);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  // the focus held by the bar as it goes (or dropped to the page as its button left, after a
  // click) returns where it came from, else to the composer. A keyboard answer always hands it to
  // the composer: the control the user tabbed in from (the model select just below) would take
  // the next arrow key as a change of its own.
  useLayoutEffect(() => {
    const bar = barRef.current;
    return () => {
      const active = document.activeElement;
      const lost = !active || active === document.body;
      if (!bar?.contains(active) && !lost) return;
      const composer = document.querySelector('[data-testid="composer-input"]');
      const back = byKeyboard.current || !cameFrom.current?.isConnected ? composer : cameFrom.current;
      if (back instanceof HTMLElement) back.focus();
    };
  }, []);

  useEffect(() => {
    if (left === 0 && !sentDenial.current && !watchOnly) {
      sentDenial.current = true;
      answerRef.current(choices[2]);
    }
  }, [left, choices, watchOnly]);

  const preview = usablePreview(request.preview);
  const labels = [
    [t('perm.allowOnce'), t('perm.allowOnceHint')],
    [t('perm.allowSession'), t('perm.allowSessionHint')],
    [t('perm.deny'), t('perm.denyHint')],
  ];
  return (
    <section
      className="prompt permission-bar"
      data-testid="permission-bar"
      role="dialog"
      aria-label={t('perm.badge')}
      ref={barRef}
      onFocus={(event) => {
        const from = event.relatedTarget;
        if (from instanceof Element && !event.currentTarget.contains(from)) cameFrom.current = from;
      }}
    >
      <header>
        <span className="badge">{t('perm.badge')}</span>
        <strong>{permissionTitle(request, t('perm.fallback'), kindWord)}</strong>
        {left !== null && <span className="countdown">{t('perm.secondsLeft', { seconds: left })}</span>}
      </header>
      <div className="summary">{permissionSummary(request, t('perm.fallback'), kindWord, (tool, input) => t('perm.summary', { tool, input }))}</div>
      {preview && <pre className="preview">{preview}</pre>}
      {error && <div className="prompt-error" role="alert">{error}</div>}
      {watchOnly && <WatchOnlyNote />}
      <div className="prompt-actions">
        {choices.map((choice, i) => (
          <button
            key={choice.decision}
            type="button"
            className={i === 2 ? 'secondary' : 'primary'}
            title={labels[i]![1]}
            disabled={busy || watchOnly}
            data-option={choice.optionId}
            onClick={(event) => {
              // Enter or Space on the button clicks it without a pointer
              byKeyboard.current = event.detail === 0;
              answer(choice);
            }}
          >
            {labels[i]![0]}
          </button>
        ))}
      </div>
    </section>
  );
}

export function QuestionForm({
  request,
  timeoutSec,
  onClosed,
  onFailed,
}: {
  request: QuestionRequest;
  timeoutSec: number;
  onClosed(): void;
  onFailed(text: string, request: QuestionRequest): void;
}) {
  const t = useT();
  const watchOnly = useWatchOnly();
  const [draft, setDraft] = useState<AnswerDraft>({ selected: {}, free: {} });
  const [collapsed, setCollapsed] = useState(false);
  const sending = useRef(false);
  const since = shownAt(request.sessionId, request.rpcId ?? '');
  const left = useCountdown(timeoutSec, since);
  const single = request.questions.length === 1;

  const send = (decision: 'accepted' | 'cancelled', answers: Record<string, string> | null) => {
    if (sending.current) return;
    sending.current = true;
    onClosed();
    sessionResolveAskUser({ decision, answers, rpcId: request.rpcId!, sessionId: request.sessionId }).catch((e: unknown) =>
      onFailed(errorText(e), request),
    );
  };
  const submit = (d: AnswerDraft = draft) => {
    if (canSubmit(request.questions, d)) send('accepted', buildAnswers(request.questions, d));
  };

  useEffect(() => {
    if (left === 0 && !sending.current && !watchOnly) send('cancelled', null);
  });

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setCollapsed(true);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  if (collapsed) {
    return (
      <button type="button" className="question-chip" data-testid="question-chip" onClick={() => setCollapsed(false)}>
        {chipText(request.questions, t('askUser.chipFallback'))}
      </button>
    );
  }

  const choose = (qi: number, id: string, multi: boolean) => {
    const before = draft.selected[qi] ?? [];
    const selected = multi ? (before.includes(id) ? before.filter((x) => x !== id) : [...before, id]) : [id];
    const next = { selected: { ...draft.selected, [qi]: selected }, free: { ...draft.free, [qi]: '' } };
    setDraft(next);
    if (single && !multi) submit(next);
  };

  return (
    <section className="prompt question-form" data-testid="question-form" role="dialog">
      <header>
        {single && request.questions[0]!.header && <span className="question-header">{request.questions[0]!.header}</span>}
        <strong>{single ? request.questions[0]!.question : t('askUser.title')}</strong>
        {left !== null && <span className="countdown">{t('askUser.autoDismiss', { seconds: left })}</span>}
      </header>
      {request.questions.map((q, qi) => (
        <fieldset key={q.id ?? qi} className="question" disabled={watchOnly}>
          {!single && (
            <legend>
              {q.header && <span className="question-header">{q.header}</span>}
              {q.question}
            </legend>
          )}
          {q.multiSelect && <div className="muted small">{t('askUser.selectMany')}</div>}
          <div className="options">
            {(q.options ?? []).map((o) => {
              const id = String(o.id ?? o.label ?? '');
              const on = (draft.selected[qi] ?? []).includes(id);
              return (
                <button
                  key={id}
                  type="button"
                  className={on ? 'option selected' : 'option'}
                  aria-pressed={on}
                  onClick={() => choose(qi, id, q.multiSelect === true)}
                >
                  <span className="option-label">{o.label ?? id}</span>
                  {o.description && <span className="option-description">{o.description}</span>}
                </button>
              );
            })}
          </div>
          <input
            type="text"
            placeholder={t('askUser.placeholder')}
            title={t('askUser.hint')}
            value={draft.free[qi] ?? ''}
            onChange={(e) =>
              setDraft({ selected: { ...draft.selected, [qi]: [] }, free: { ...draft.free, [qi]: e.target.value } })
            }
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.shiftKey && !e.altKey && !e.metaKey && !e.ctrlKey && !e.nativeEvent.isComposing) {
                e.preventDefault();
                submit();
              }
            }}
          />
        </fieldset>
      ))}
      {watchOnly && <WatchOnlyNote />}
      <div className="prompt-actions">
        <button type="button" className="primary" disabled={watchOnly || !canSubmit(request.questions, draft)} onClick={() => submit()}>
          {t('askUser.submit')}
        </button>
        <button type="button" className="secondary" disabled={watchOnly} onClick={() => send('cancelled', null)}>
          {t('askUser.dismiss')}
        </button>
      </div>
    </section>
  );
}
