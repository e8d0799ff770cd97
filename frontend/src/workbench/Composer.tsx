import { IconX } from '@tabler/icons-react';
import { memo, useCallback, useRef, useState } from 'react';
import { withMentions, type Attachment } from '../files/mediaApi';
import { useT } from '../i18n/react';
import { useWatchOnly } from '../mirror/watchOnly';
import { attachmentsOf, draftAttachments, draftKey, setDraftAttachments, writeDraftText } from '../ui/composerDrafts';
import { useStoreState } from '../ui/externalStore';
import * as prefs from '../ui/prefs';
import { COMPOSER_PICKERS, insertChatReference, insertReference, withoutToken, type SlashEntry } from '../ui/slash';
import { ComposerPicker, type ComposerPickerKind } from './SearchDialog';
import { AttachmentChips, useDraftAttaching } from './ComposerAttachments';
import { QueuePanel, type QueueControls } from './QueuePanel';
import { SlashMenu, useSlashMenu } from './SlashMenu';
import { MessageForm } from './MessageForm';

interface Props {
  /** The viewed chat, none for a new one. */
  sessionId?: string | null;
  /** The project a new chat is made in: a draft typed before the chat exists is kept for it. */
  projectId?: string | null;
  mode: 'agent' | 'plan';
  goal: boolean;
  busy: boolean;
  sending: boolean;
  /** An added project's chat is being opened: the composer takes nothing until it shows. */
  opening?: boolean;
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

export const Composer = memo(function Composer({ sessionId = null, projectId = null, mode, goal, busy, sending, opening = false, skills, skillsLoading, queue, onSend, onStop, onCommand, onSlashOpen }: Props) {
  // a mirror link that may only watch sends, stops and records nothing: the host refuses each
  const watchOnly = useWatchOnly();
  const { key: draftOf, draft, setDraft, attachments } = useDraft(sessionId, projectId);
  const slash = useSlashMenu(draft, skills, skillsLoading, onSlashOpen);
  const attaching = useDraftAttaching(draftOf, projectId);
  const [picker, setPicker] = useState<ComposerPickerKind | null>(null);
  const input = useRef<HTMLTextAreaElement | null>(null);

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
    if (slash.chosen) {
      choose(slash.chosen);
      return;
    }
    const text = draft.trim();
    if ((!text && attachments.length === 0) || sending || opening || watchOnly) return;
    if (onSend(withMentions(text, attachments), attachments)) {
      setDraft('');
      setDraftAttachments(draftOf, []);
      attaching.clearError();
    }
  };

  return (
    <div className="composer-wrap">
      <QueuePanel queue={queue} />
      {slash.token && <SlashMenu menu={slash} onChoose={choose} />}
      <ComposerModes mode={mode} goal={goal} onLeavePlan={() => onCommand('plan', '')} />
      {picker && (
        <ComposerPicker
          kind={picker}
          sessionId={sessionId}
          onPrompt={(text) => setDraft(text)}
          onChat={(id) => setDraft((d) => insertChatReference(d, id))}
          onClose={() => setPicker(null)}
        />
      )}
      <AttachmentChips
        attachments={attachments}
        error={attaching.error}
        onRemove={(path) => {
          // the chip goes with its button: the focus goes back to the message box
          input.current?.focus();
          setDraftAttachments(draftOf, (list) => list.filter((x) => x.path !== path));
        }}
      />
      {watchOnly && <WatchOnlyNote />}
      <MessageForm
        draft={draft}
        setDraft={setDraft}
        slash={slash}
        attaching={attaching}
        input={input}
        watchOnly={watchOnly}
        opening={opening}
        busy={busy}
        sending={sending}
        empty={draft.trim() === '' && attachments.length === 0}
        onSubmit={submit}
        onStop={onStop}
      />
    </div>
  );
});

/** The chips of the modes the next message goes in: plan mode (pressed to leave it) and a goal. */
function ComposerModes({ mode, goal, onLeavePlan }: { mode: 'agent' | 'plan'; goal: boolean; onLeavePlan(): void }) {
  const t = useT();
  if (mode !== 'plan' && !goal) return null;
  return (
    <div className="composer-modes" data-testid="composer-modes">
      {mode === 'plan' && (
        <button type="button" className="chip active" data-testid="plan-chip" aria-pressed="true" title={t('composer.leavePlan')} onClick={onLeavePlan}>
          {t('slash.cmd.plan.title')} <IconX size={12} aria-hidden />
        </button>
      )}
      {goal && <span className="chip active">{t('slash.cmd.goal.title')}</span>}
    </div>
  );
}

/** Why a mirror link that may only watch has no message box to write in. */
function WatchOnlyNote() {
  const t = useT();
  return (
    <p className="muted small watch-only-note" data-testid="composer-watch-only" role="status">
      <strong>{t('error.deck.MIRROR_READ_ONLY.problem')}</strong> {t('error.deck.MIRROR_READ_ONLY.cause')}
    </p>
  );
}
