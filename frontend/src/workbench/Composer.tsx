import { IconArrowDown, IconArrowUp, IconPaperclip, IconPlayerStop, IconSend, IconTrash, IconX } from '@tabler/icons-react';
import { memo, useCallback, useEffect, useId, useMemo, useRef, useState, type ClipboardEvent, type DragEvent } from 'react';
import { AttachmentThumb } from '../files/AttachmentThumb';
import { attachBlob, attachFailureWords, onWindowDrop, withMentions, type Attachment } from '../files/mediaApi';
import { clipboardPasteImage, pathsClassify } from '../api/media';
import type { ClassifiedPath } from '../host/contract';
import type { MessageKey } from '../i18n/en';
import { hostServes } from '../host';
import { useFormats, useT } from '../i18n/react';
import { useWatchOnly } from '../mirror/watchOnly';
import { attachmentsOf, draftAttachments, draftKey, setDraftAttachments, writeDraftText } from '../ui/composerDrafts';
import { useStoreState } from '../ui/externalStore';
import { pickFilesToAttach } from './pageChooser';
import * as prefs from '../ui/prefs';
import type { QueueItem } from './sendQueue';
import { BUILTIN_COMMANDS, COMPOSER_PICKERS, insertChatReference, insertReference, matchSlash, slashToken, withoutToken, type SlashEntry, type SlashKind } from '../ui/slash';
import { ComposerPicker, type ComposerPickerKind } from './SearchDialog';
import { ComposerMic } from '../voice/ComposerMic';
import { draftCounts, draftStatsText, sendsMessage, useComposerPrefs } from '../settings/composerPrefs';

export interface QueueControls {
  items: QueueItem[];
  held: boolean;
  midTurn: boolean;
  onRemove(id: string): void;
  onMove(id: string, to: number): void;
  onEdit(id: string, text: string): string | null;
  onSendNow(id: string): void;
  onSteer(id: string): void;
  onClearAll(): void;
  onRetry(): void;
}

interface Props {
  /** The viewed chat, none for a new one. */
  sessionId?: string | null;
  /** The project a new chat is made in: a draft typed before the chat exists is kept for it. */
  projectId?: string | null;
  mode: 'agent' | 'plan';
  goal: boolean;
  busy: boolean;
  sending: boolean;
  skills: SlashEntry[];
  skillsLoading: boolean;
  queue: QueueControls;
  /** Answers false when the message was refused and must stay in the composer. */
  onSend(text: string, attachments: Attachment[]): boolean;
  onStop(): void;
  onCommand(name: string, rest: string): void;
  /** Told when the slash menu opens, so that skills made meanwhile are listed. */
  onSlashOpen?(): void;
}

const TAKES_ARGUMENT = new Set(['model']);

const KINDS: (SlashKind | null)[] = [null, 'mode', 'action', 'prompt', 'skill', 'plugin'];

export function useBuiltinEntries(): SlashEntry[] {
  const t = useT();
  return useMemo(
    () =>
      BUILTIN_COMMANDS.map(([name, kind, aliases]) => {
        const title = t(`slash.cmd.${name}.title` as MessageKey);
        return { id: name, kind, name, title, catalogueTitle: title, description: t(`slash.cmd.${name}.desc` as MessageKey), aliases };
      }),
    [t],
  );
}

/**
 * The draft of the chat shown: each chat (and a new chat of each project) keeps its own, its text
 * in the store as it is typed, so that it outlives a switch to another chat, a reload and a host
 * that went away, and its attachments in memory (see composerDrafts.ts).
 */
function useDraft(sessionId: string | null, projectId: string | null) {
  const owner: prefs.DraftOwner = sessionId ? { sessionId } : { projectId };
  const key = draftKey(owner);
  const [kept, setKept] = useState(() => ({ key, owner, text: prefs.readDraft(owner) }));
  if (kept.key !== key) setKept({ key, owner, text: prefs.readDraft(owner) });
  const setDraft = useCallback((next: string | ((text: string) => string)) => {
    setKept((k) => {
      const text = typeof next === 'function' ? next(k.text) : next;
      // written for the chat the text was typed in, even when another chat is shown in the same update
      writeDraftText(k.owner, text);
      return { ...k, text };
    });
  }, []);
  const attachments = attachmentsOf(useStoreState(draftAttachments), key);
  return { key, draft: kept.key === key ? kept.text : '', setDraft, attachments };
}

export const Composer = memo(function Composer({ sessionId = null, projectId = null, mode, goal, busy, sending, skills, skillsLoading, queue, onSend, onStop, onCommand, onSlashOpen }: Props) {
  const t = useT();
  const formats = useFormats();
  // a mirror link that may only watch sends, stops and records nothing: the host refuses each
  const watchOnly = useWatchOnly();
  const composerPrefs = useComposerPrefs();
  const { key: draftOf, draft, setDraft, attachments } = useDraft(sessionId, projectId);
  const [kind, setKind] = useState<SlashKind | null>(null);
  const [active, setActive] = useState(0);
  const [editing, setEditing] = useState<{ id: string; text: string; error: string | null } | null>(null);
  const commands = useBuiltinEntries();
  const [picker, setPicker] = useState<ComposerPickerKind | null>(null);
  // a failed attachment is told in the chat it was meant for
  const [failed, setFailed] = useState<{ of: string; error: string } | null>(null);
  const attachError = failed?.of === draftOf ? failed.error : null;
  const token = slashToken(draft);
  const menuOpen = token !== null;
  // the slash menu's list and its entries, which the message box points a screen reader at
  const menuId = useId();
  const input = useRef<HTMLTextAreaElement | null>(null);
  useEffect(() => {
    if (menuOpen) onSlashOpen?.();
  }, [menuOpen, onSlashOpen]);

  // Files go to the draft of the chat shown when they were given, also when the host answers
  // after another chat is shown.
  const attachTo = useCallback((of: string) => {
    const added = (entries: ClassifiedPath[]) => {
      const usable = entries.filter((e) => e.exists);
      if (usable.length === 0) return;
      setDraftAttachments(of, (list) => {
        const next = [...list];
        for (const e of usable) if (!next.some((a) => a.path === e.path)) next.push({ path: e.path, name: e.name, isDir: e.isDir });
        return next;
      });
    };
    const fail = (e: unknown) => setFailed({ of, error: attachFailureWords(t, formats.number, e) });
    return {
      added,
      fail,
      paths(paths: string[]) {
        if (paths.length > 0) pathsClassify(paths).then(added, fail);
      },
      blobs(files: File[]) {
        for (const f of files) attachBlob(f, f.name || null).then((saved) => added([saved]), fail);
      },
    };
  }, [t, formats]);
  const shownDraft = useRef(draftOf);
  useEffect(() => {
    shownDraft.current = draftOf;
  }, [draftOf]);
  // files dropped anywhere on the window arrive as the desktop's list of paths
  useEffect(() => onWindowDrop((paths) => attachTo(shownDraft.current).paths(paths)), [attachTo]);

  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const to = attachTo(draftOf);
    const files = Array.from(event.clipboardData?.files ?? []);
    const images = files.filter((f) => f.type.startsWith('image/'));
    if (images.length > 0) {
      event.preventDefault();
      setFailed(null);
      to.blobs(images);
      return;
    }
    // an image the page cannot read as bytes is read by the host from the pasteboard
    const types = Array.from(event.clipboardData?.types ?? []);
    if (types.some((t) => t.startsWith('image/')) && files.length === 0) {
      event.preventDefault();
      clipboardPasteImage().then((saved) => saved && to.added([saved]), to.fail);
    }
  };
  const onDrop = (event: DragEvent<HTMLFormElement>) => {
    const files = Array.from(event.dataTransfer?.files ?? []);
    if (files.length === 0) return;
    event.preventDefault();
    setFailed(null);
    attachTo(draftOf).blobs(files);
  };
  const pick = () => {
    const to = attachTo(draftOf);
    setFailed(null);
    pickFilesToAttach(t('fileChooser.attachTitle'), projectId).then((paths) => paths && to.paths(paths), to.fail);
  };
  const matches = useMemo(
    () => (token ? matchSlash(commands, skills, token.query, kind) : []),
    [token, commands, skills, kind],
  );
  // the entry the arrows moved to stays in sight in the menu, which scrolls in itself
  const slashMenu = useRef<HTMLDivElement>(null);
  useEffect(() => {
    slashMenu.current?.querySelector('[role="option"][aria-selected="true"]')?.scrollIntoView?.({ block: 'nearest' });
  }, [active, matches]);

  const choose = (entry: SlashEntry) => {
    if (entry.kind === 'skill' || entry.kind === 'plugin') {
      setDraft(insertReference(draft, entry.kind, entry.name));
      return;
    }
    const rest = withoutToken(draft);
    if ((COMPOSER_PICKERS as readonly string[]).includes(entry.name)) {
      setDraft(rest);
      setPicker(entry.name as ComposerPickerKind);
      return;
    }
    // a command that takes the rest of the text as its argument leaves the composer empty
    setDraft(TAKES_ARGUMENT.has(entry.name) ? '' : rest);
    onCommand(entry.name, rest.trim());
  };

  const submit = () => {
    if (token && matches.length > 0) {
      choose(matches[Math.min(active, matches.length - 1)]!);
      return;
    }
    const text = draft.trim();
    if ((!text && attachments.length === 0) || sending || watchOnly) return;
    if (onSend(withMentions(text, attachments), attachments)) {
      setDraft('');
      setDraftAttachments(draftOf, []);
      setFailed(null);
    }
  };

  const saveEdit = (id: string) => {
    if (!editing) return;
    const error = queue.onEdit(id, editing.text);
    setEditing(error ? { ...editing, error } : null);
  };

  let empty: string | null = null;
  if (token && matches.length === 0) {
    if (skillsLoading && skills.length === 0) empty = t('slash.loading');
    else if (commands.length + skills.length === 0) empty = t('slash.none');
    else if (kind) empty = t('slash.noKind');
    else empty = t('slash.noMatch');
  }

  return (
    <div className="composer-wrap">
      {queue.items.length > 0 && (
        <section className="queue-panel" data-testid="queue-panel">
          <header>
            <span>{t('queue.count', { n: queue.items.length })}</span>
            {queue.held && (
              <span className="queue-held">
                {t('queue.paused')}{' '}
                <button type="button" className="link-button" onClick={queue.onRetry}>
                  {t('queue.retry')}
                </button>
              </span>
            )}
            <button type="button" className="link-button" onClick={queue.onClearAll}>
              {t('queue.clearAll')}
            </button>
          </header>
          <ol>
            {queue.items.map((item, i) => (
              <li key={item.id} className={item.source === 'external' ? 'external' : undefined}>
                {editing?.id === item.id ? (
                  <span className="queue-edit">
                    <input
                      autoFocus
                      aria-label={t('queue.edit')}
                      value={editing.text}
                      onChange={(e) => setEditing({ ...editing, text: e.target.value })}
                      // Enter saves as the button does, Escape leaves the words as they were
                      onKeyDown={(e) => {
                        if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
                          e.preventDefault();
                          saveEdit(item.id);
                        } else if (e.key === 'Escape') {
                          e.preventDefault();
                          e.stopPropagation();
                          setEditing(null);
                        }
                      }}
                    />
                    <button type="button" className="link-button" onClick={() => saveEdit(item.id)}>
                      {t('queue.save')}
                    </button>
                    {editing.error && <span className="prompt-error">{editing.error}</span>}
                  </span>
                ) : (
                  <button type="button" className="queue-text" title={t('queue.edit')} onClick={() => setEditing({ id: item.id, text: item.storedDisplay, error: null })}>
                    {item.storedDisplay}
                  </button>
                )}
                <span className="queue-actions">
                  <button type="button" className="icon-button" aria-label={t('queue.up')} onClick={() => queue.onMove(item.id, i - 1)}>
                    <IconArrowUp size={14} />
                  </button>
                  <button type="button" className="icon-button" aria-label={t('queue.down')} onClick={() => queue.onMove(item.id, i + 1)}>
                    <IconArrowDown size={14} />
                  </button>
                  <button type="button" className="link-button" onClick={() => queue.onSendNow(item.id)}>
                    {t('queue.sendNow')}
                  </button>
                  <button
                    type="button"
                    className="link-button"
                    disabled={!queue.midTurn}
                    title={queue.midTurn ? undefined : t('queue.steerOnlyMidTurn')}
                    onClick={() => queue.onSteer(item.id)}
                  >
                    {t('queue.steer')}
                  </button>
                  <button type="button" className="icon-button" aria-label={t('queue.remove')} onClick={() => queue.onRemove(item.id)}>
                    <IconTrash size={14} />
                  </button>
                </span>
              </li>
            ))}
          </ol>
        </section>
      )}
      {token && (
        <div className="slash-menu" data-testid="slash-menu" ref={slashMenu}>
          <div className="slash-kinds" role="group" aria-label={t('slash.filterLabel')}>
            {KINDS.map((k) => (
              <button key={k ?? 'all'} type="button" className={k === kind ? 'chip active' : 'chip'} onClick={() => setKind(k)}>
                {t(`slash.filter.${k ?? 'all'}` as MessageKey)}
              </button>
            ))}
          </div>
          {empty ? (
            <div className="muted small slash-empty">
              {empty}
              {kind && (
                <button type="button" className="link-button" onClick={() => setKind(null)}>
                  {t('slash.clearFilters')}
                </button>
              )}
            </div>
          ) : (
            <ul role="listbox" id={menuId} aria-label={t('slash.menuLabel')}>
              {matches.map((e, i) => (
                <li key={e.id} role="none">
                  <button
                    type="button"
                    role="option"
                    id={`${menuId}-${i}`}
                    aria-selected={i === active}
                    className={i === active ? 'slash-item active' : 'slash-item'}
                    onMouseDown={(ev) => ev.preventDefault()}
                    onClick={() => choose(e)}
                  >
                    <span className="slash-name">/{e.name}</span>
                    <span className="slash-title">{e.title}</span>
                    <span className="slash-desc muted">{e.description}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
      {(mode === 'plan' || goal) && (
        <div className="composer-modes" data-testid="composer-modes">
          {mode === 'plan' && (
            <button
              type="button"
              className="chip active"
              data-testid="plan-chip"
              aria-pressed="true"
              title={t('composer.leavePlan')}
              onClick={() => onCommand('plan', '')}
            >
              {t('slash.cmd.plan.title')} <IconX size={12} aria-hidden />
            </button>
          )}
          {goal && <span className="chip active">{t('slash.cmd.goal.title')}</span>}
        </div>
      )}
      {picker && (
        <ComposerPicker
          kind={picker}
          sessionId={sessionId}
          onPrompt={(text) => setDraft(text)}
          onChat={(id) => setDraft((d) => insertChatReference(d, id))}
          onClose={() => setPicker(null)}
        />
      )}
      {(attachments.length > 0 || attachError) && (
        <div className="composer-attachments" data-testid="composer-attachments">
          {attachments.map((a) => (
            <span key={a.path} className="chip attachment-chip" data-testid="attachment-chip" title={a.path}>
              <AttachmentThumb path={a.path} isDir={a.isDir} />
              <span className="attachment-name">{a.name}</span>
              <button
                type="button"
                className="icon-button"
                aria-label={t('files.attach.remove', { name: a.name })}
                onClick={() => {
                  // the chip goes with its button: the focus goes back to the message box
                  input.current?.focus();
                  setDraftAttachments(draftOf, (list) => list.filter((x) => x.path !== a.path));
                }}
              >
                <IconX size={12} />
              </button>
            </span>
          ))}
          {attachError && <span className="prompt-error">{t('files.attach.failed', { error: attachError })}</span>}
        </div>
      )}
      {watchOnly && (
        <p className="muted small watch-only-note" data-testid="composer-watch-only" role="status">
          <strong>{t('error.deck.MIRROR_READ_ONLY.problem')}</strong> {t('error.deck.MIRROR_READ_ONLY.cause')}
        </p>
      )}
      <form
        className="composer"
        onDragOver={(event) => {
          if (event.dataTransfer?.types.includes('Files')) event.preventDefault();
        }}
        onDrop={onDrop}
        onSubmit={(event) => {
          event.preventDefault();
          submit();
        }}
      >
        {/* the mirror reaches no files of the host: nothing to attach from there */}
        {hostServes('pick_attach_files') && !watchOnly && (
          <button type="button" className="icon-button" aria-label={t('files.attach.pick')} data-testid="attach-button" onClick={pick}>
            <IconPaperclip size={16} />
          </button>
        )}
        <textarea
          ref={input}
          aria-label={t('composer.label')}
          aria-controls={token && matches.length > 0 ? menuId : undefined}
          aria-activedescendant={token && matches.length > 0 ? `${menuId}-${Math.min(active, matches.length - 1)}` : undefined}
          data-testid="composer-input"
          placeholder={watchOnly ? t('error.deck.MIRROR_READ_ONLY.problem') : t('composer.placeholder')}
          disabled={watchOnly}
          value={draft}
          rows={composerPrefs.minRows}
          spellCheck={composerPrefs.spellcheck}
          onPaste={onPaste}
          onChange={(event) => {
            setDraft(event.target.value);
            setActive(0);
          }}
          onKeyDown={(event) => {
            if (token && matches.length > 0 && (event.key === 'ArrowDown' || event.key === 'ArrowUp')) {
              event.preventDefault();
              const step = event.key === 'ArrowDown' ? 1 : -1;
              setActive((a) => (a + step + matches.length) % matches.length);
              return;
            }
            if (token && event.key === 'Escape') {
              setDraft(withoutToken(draft));
              return;
            }
            if (sendsMessage({ ...event, isComposing: event.nativeEvent.isComposing }, composerPrefs.sendKey)) {
              event.preventDefault();
              submit();
            }
          }}
        />
        {busy && !watchOnly && (
          <button
            type="button"
            className="secondary"
            data-testid="stop-button"
            onClick={() => {
              // the button goes with the turn: the focus stays in the message box, not on nothing
              input.current?.focus();
              onStop();
            }}
          >
            <IconPlayerStop size={16} aria-hidden /> {t('chat.stop')}
          </button>
        )}
        {!watchOnly && <ComposerMic onText={(text) => setDraft((d) => (d.trim() ? `${d.trimEnd()} ${text}` : text))} />}
        <button type="submit" className="primary" disabled={watchOnly || sending || (draft.trim() === '' && attachments.length === 0)}>
          <IconSend size={16} aria-hidden /> {sending ? t('composer.sending') : t('composer.send')}
        </button>
      </form>
      {composerPrefs.draftStats && draft && (
        <p className="muted small composer-stats" data-testid="composer-stats">
          {draftStatsText(t, draftCounts(draft))}
        </p>
      )}
    </div>
  );
});
