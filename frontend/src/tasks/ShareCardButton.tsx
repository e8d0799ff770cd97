import { IconPhoto } from '@tabler/icons-react';
import { useLayoutEffect, useRef, useState } from 'react';
import { errorText } from '../host/errors';
import { useFormats, useT } from '../i18n/react';
import { renderCard, saveCard, shareCardName } from './shareCard';
import { clipExcerpt, messageExcerpt, moveRoving, rovingRoot, scheduleRoving, takeRoving } from './shareRoving';
import { plainText } from '../ui/plainText';

/**
 * A message's "share card" action: the message drawn on a card with the app's name and the date,
 * saved as a PNG. The buttons of a chat are one Tab stop (shareRoving), each named with the
 * start of its message.
 */
export function ShareCardButton({ messageId, text }: { messageId: string; /** The message's Markdown, which names the button in words. */ text?: string }) {
  const t = useT();
  const formats = useFormats();
  const [state, setState] = useState<{ text: string; failed: boolean } | 'running' | null>(null);
  const ref = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => {
    const root = rovingRoot(ref.current);
    scheduleRoving(root);
    return () => scheduleRoving(root);
  }, []);
  // the name says which message: read from the drawn message, after every render of the button
  useLayoutEffect(() => {
    // from the message's words, not from its drawing (which shows the raw text until the renderer has come)
    const excerpt = text !== undefined ? clipExcerpt(plainText(text)) : messageExcerpt(document.getElementById(`msg-${messageId}`));
    if (excerpt) ref.current?.setAttribute('aria-label', t('tasks.share.labelFor', { excerpt }));
    else ref.current?.removeAttribute('aria-label');
  });
  const make = async () => {
    const source = document.getElementById(`msg-${messageId}`);
    if (!source) return;
    setState('running');
    const now = new Date();
    const card = document.createElement('div');
    card.className = 'share-card';
    const copy = source.cloneNode(true) as HTMLElement;
    copy.removeAttribute('id');
    copy.querySelectorAll('[data-share-skip]').forEach((n) => n.remove());
    const footer = document.createElement('div');
    footer.className = 'share-card-footer';
    footer.textContent = t('tasks.share.footer', { date: formats.date(now) });
    card.append(copy, footer);
    document.body.append(card);
    try {
      const png = await renderCard(card);
      const out = await saveCard(png, shareCardName(messageId, now), t('tasks.share.dialogTitle'));
      const text = out.kind === 'saved' ? t('tasks.share.saved', { path: out.path }) : out.kind === 'downloaded' ? t('tasks.share.downloaded') : t('tasks.share.cancelled');
      setState({ text, failed: false });
    } catch (e: unknown) {
      setState({ text: t('tasks.share.failed', { message: errorText(e) }), failed: true });
    } finally {
      card.remove();
    }
  };
  return (
    <div className="message-share" data-share-skip>
      <button
        type="button"
        ref={ref}
        className="link-button small"
        data-testid="message-share-card"
        tabIndex={-1}
        aria-keyshortcuts="ArrowUp ArrowDown"
        disabled={state === 'running'}
        onFocus={(e) => takeRoving(e.currentTarget)}
        onKeyDown={(e) => {
          if (moveRoving(e.currentTarget, e.key)) e.preventDefault();
        }}
        onClick={() => void make()}
      >
        <IconPhoto size={12} aria-hidden /> {t('tasks.share.action')}
      </button>
      {state === 'running' && <span className="muted share-card-outcome"> {t('tasks.share.running')}</span>}
      {state && state !== 'running' && (
        <span role={state.failed ? 'alert' : 'status'} className={`share-card-outcome ${state.failed ? 'error' : 'muted'}`} data-testid="share-card-outcome">
          {' '}
          {state.text}
        </span>
      )}
    </div>
  );
}
