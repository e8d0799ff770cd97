import { IconAlertCircle, IconClockPause, IconRefresh } from '@tabler/icons-react';
import { useCallback, useState, useSyncExternalStore } from 'react';
import { hostReach, isMirrorClient, watchHostReach } from '../host';
import type { MessageKey } from '../i18n/en';
import { useT } from '../i18n/react';
import { ACTION_LABEL_OVERRIDES, ERROR_DECK, agentStderr, classifyError, type ErrorAction, type ErrorCode } from './errorDeck';
import type { StallBanner as Stall } from './sessionStore';

export function deckLabel(code: ErrorCode, action: ErrorAction): MessageKey {
  return (ACTION_LABEL_OVERRIDES[code]?.[action] ?? `error.action.${action}`) as MessageKey;
}

/** The classified text of a failure, as one line: the deck's problem and cause, or the host's own text. */
export function useErrorMessage(): (source: unknown) => string {
  const t = useT();
  return useCallback(
    (source: unknown) => {
      const { code, detail } = classifyError(source);
      if (code === null) return t('error.streamDropped');
      if (code === 'GENERIC') return detail || t('error.requestFailed');
      return `${t(`error.deck.${code}.problem` as MessageKey)} ${t(`error.deck.${code}.cause` as MessageKey, { seconds: '', host: detail })}`;
    },
    [t],
  );
}

/**
 * The failure's code and details for support, copied by a small button beside its words: the
 * reader reads the words; the code goes only where it is quoted.
 */
function DeckCode({ code, details = '' }: { code: ErrorCode; details?: string }) {
  const t = useT();
  const [copied, setCopied] = useState(false);
  const copy = () =>
    void navigator.clipboard?.writeText(details ? `${code}\n${details}` : code).then(
      () => setCopied(true),
      () => setCopied(false),
    );
  return (
    <button type="button" className="deck-code link-button" data-testid="deck-code" data-code={code} title={t('error.deck.copyHint')} onClick={copy}>
      {copied ? t('error.deck.copied') : t('error.deck.copyDetails')}
    </button>
  );
}

export function ErrorBanner({ source, onAction }: { source: unknown; onAction(action: ErrorAction): void }) {
  const t = useT();
  const { code, detail } = classifyError(source);
  const deck: ErrorCode = code ?? 'GENERIC';
  const problem = code === null ? t('error.streamDropped') : t(`error.deck.${deck}.problem` as MessageKey);
  const cause =
    code === null ? '' : code === 'GENERIC' ? detail || t('error.requestFailed') : t(`error.deck.${deck}.cause` as MessageKey, { host: detail });
  // what the agent last wrote to its standard error often names the fault (a broken config file)
  const stderr = agentStderr(source);
  return (
    <div className="error-banner deck" role="alert" data-testid="error-banner" data-code={deck}>
      <IconAlertCircle size={18} aria-hidden />
      <div className="deck-text">
        <div className="deck-problem">
          <strong>{problem}</strong> <DeckCode code={deck} details={[detail, stderr].filter(Boolean).join('\n')} />
        </div>
        {cause && <span className="deck-cause">{cause}</span>}
        {stderr && (
          <code className="deck-stderr" data-testid="error-stderr">
            {stderr}
          </code>
        )}
      </div>
      <div className="deck-actions">
        {ERROR_DECK[deck].map(
          (action) =>
            action && (
              <button key={action} type="button" className="link-button" onClick={() => onAction(action)}>
                {t(deckLabel(deck, action))}
              </button>
            ),
        )}
      </div>
    </div>
  );
}

function stallSummary(tier: string): MessageKey {
  if (tier === 'pre_first_token') return 'stall.preFirstToken';
  if (tier === 'working_tools') return 'stall.workingTools';
  if (tier === 'maybe_done') return 'stall.maybeDone';
  return 'error.deck.STREAM_STALL.problem';
}

export function StallBanner({ stall, onKeepWaiting, onEndTurn }: { stall: Stall; onKeepWaiting(): void; onEndTurn(): void }) {
  const t = useT();
  const soft = stall.tier === 'maybe_done' || stall.tier === 'post_output';
  return (
    <div className={`stall-banner${soft ? ' soft' : ''}`} role="status" data-testid="stall-banner" data-tier={stall.tier}>
      <IconClockPause size={18} aria-hidden />
      <div className="deck-text">
        <div className="deck-problem">
          <strong>{t(stallSummary(stall.tier))}</strong> <DeckCode code="STREAM_STALL" />
        </div>
        <span className="deck-cause">{t('error.deck.STREAM_STALL.cause', { seconds: stall.seconds })}</span>
      </div>
      <div className="deck-actions">
        <button type="button" className="link-button" onClick={onKeepWaiting}>
          {t('error.action.keep_waiting')}
        </button>
        <button type="button" className="link-button" onClick={onEndTurn}>
          {t('error.action.cancel_turn')}
        </button>
      </div>
    </div>
  );
}

export function RetryNotice({ attempt, max, reason }: { attempt: number; max: number; reason: string }) {
  const t = useT();
  return (
    <div className="retry-notice" role="status" data-testid="retry-notice">
      <IconRefresh size={16} aria-hidden /> {t('retry.notice', { attempt, max, reason })}
    </div>
  );
}

export function Toast({ text }: { text: string }) {
  return (
    <div className="toast" role="status" data-testid="toast">
      {text}
    </div>
  );
}

/** Asked this many times without an answer, the banner adds how to reach a restarted app. */
const HINT_AFTER_ASKS = 4;
/**
 * Asked this many times with nothing at the mirror's address (about a quarter of a minute), the
 * phone stops waiting for a quick restart: the app came back without its mirror, which starts
 * stopped, or the phone lost its way to it.
 */
const SHARING_STOPPED_AFTER_ASKS = 3;

/** While the host is gone: that the page is reconnecting, and what to do when it cannot. */
export function HostLostBanner() {
  const t = useT();
  const { reach, asked } = useSyncExternalStore(watchHostReach, hostReach);
  const stranger = reach === 'stranger';
  // a mirror's link that ended does not come back by waiting: the phone needs a new link
  if (reach === 'ended')
    return (
      <div className="host-lost-banner" role="alert" data-testid="host-lost-banner" data-reach={reach}>
        <strong>{t('mirror.linkEnded')}</strong> <span className="host-lost-hint">{t('mirror.linkEndedHint')}</span>
      </div>
    );
  if (isMirrorClient() && reach === 'silent' && asked >= SHARING_STOPPED_AFTER_ASKS) {
    const place = [t('settings.title'), t('settings.section.remote_im'), t('settings.tab.remote_im.mirror')].join(' › ');
    return (
      <div className="host-lost-banner" role="alert" data-testid="host-lost-banner" data-reach={reach} data-sharing="stopped">
        <strong>{t('mirror.sharingStopped')}</strong> <span className="host-lost-hint">{t('mirror.sharingStoppedHint', { place })}</span>
      </div>
    );
  }
  return (
    <div className="host-lost-banner" role="status" data-testid="host-lost-banner" data-reach={reach}>
      <strong>{stranger ? t('host.restartedElsewhere') : t('host.connectionLost')}</strong>
      {(stranger || asked >= HINT_AFTER_ASKS) && <span className="host-lost-hint"> {t('host.reopenHint')}</span>}
    </div>
  );
}
