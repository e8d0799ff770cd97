import { IconPaperclip, IconPlayerStop, IconSend } from '@tabler/icons-react';
import type { RefObject } from 'react';
import { hostServes } from '../host';
import { useT } from '../i18n/react';
import { draftCounts, draftStatsText, sendsMessage, useComposerPrefs } from '../settings/composerPrefs';
import { withoutToken } from '../ui/slash';
import { ComposerMic } from '../voice/ComposerMic';
import type { useDraftAttaching } from './ComposerAttachments';
import type { SlashMenuState } from './SlashMenu';

interface Props {
  draft: string;
  setDraft(next: string | ((text: string) => string)): void;
  slash: SlashMenuState;
  attaching: ReturnType<typeof useDraftAttaching>;
  input: RefObject<HTMLTextAreaElement | null>;
  watchOnly: boolean;
  /** An added project's chat is being opened: the box takes nothing until it shows. */
  opening?: boolean;
  busy: boolean;
  sending: boolean;
  /** Neither words nor files to send. */
  empty: boolean;
  onSubmit(): void;
  onStop(): void;
}

/** The message box and its buttons (attach, stop, speak, send), under the user's composer preferences. */
export function MessageForm({ draft, setDraft, slash, attaching, input, watchOnly, opening = false, busy, sending, empty, onSubmit, onStop }: Props) {
  const t = useT();
  const composerPrefs = useComposerPrefs();
  return (
    <>
      <form
        className="composer"
        onDragOver={(event) => {
          if (event.dataTransfer?.types.includes('Files')) event.preventDefault();
        }}
        onDrop={attaching.onDrop}
        onSubmit={(event) => {
          event.preventDefault();
          onSubmit();
        }}
      >
        {/* the mirror reaches no files of the host: nothing to attach from there */}
        {hostServes('pick_attach_files') && !watchOnly && (
          <button type="button" className="icon-button" aria-label={t('files.attach.pick')} data-testid="attach-button" onClick={attaching.pick}>
            <IconPaperclip size={16} />
          </button>
        )}
        <textarea
          ref={input}
          aria-label={t('composer.label')}
          aria-controls={slash.chosen ? slash.menuId : undefined}
          aria-activedescendant={slash.chosenId}
          data-testid="composer-input"
          placeholder={watchOnly ? t('error.deck.MIRROR_READ_ONLY.problem') : t('composer.placeholder')}
          disabled={watchOnly || opening}
          value={draft}
          rows={composerPrefs.minRows}
          spellCheck={composerPrefs.spellcheck}
          onPaste={attaching.onPaste}
          onChange={(event) => {
            setDraft(event.target.value);
            slash.setActive(0);
          }}
          onKeyDown={(event) => {
            if (slash.onArrow(event)) return;
            if (slash.token && event.key === 'Escape') {
              setDraft(withoutToken(draft));
              return;
            }
            if (sendsMessage({ ...event, isComposing: event.nativeEvent.isComposing }, composerPrefs.sendKey)) {
              event.preventDefault();
              onSubmit();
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
        <button type="submit" className="primary" disabled={watchOnly || sending || empty}>
          <IconSend size={16} aria-hidden /> {sending ? t('composer.sending') : t('composer.send')}
        </button>
      </form>
      {composerPrefs.draftStats && draft && (
        <p className="muted small composer-stats" data-testid="composer-stats">
          {draftStatsText(t, draftCounts(draft))}
        </p>
      )}
    </>
  );
}
