import { errorText } from '../host/errors';
import { useState } from 'react';
import { desktopNotifyShow } from '../api/session';
import { useT } from '../i18n/react';

type Outcome = { kind: 'sent'; path: string } | { kind: 'failed'; error: string } | null;

/** The desktop-notification test of Settings › General › App: its click opens `sessionId`. */
export function NotifyTest({ sessionId }: { sessionId: string | null }) {
  const t = useT();
  const [outcome, setOutcome] = useState<Outcome>(null);
  const [sending, setSending] = useState(false);
  const send = async () => {
    setSending(true);
    try {
      const path = await desktopNotifyShow(t('desktop.notifyTest.title'), t('desktop.notifyTest.body'), sessionId);
      setOutcome({ kind: 'sent', path: String(path) });
    } catch (error) {
      setOutcome({ kind: 'failed', error: errorText(error) });
    } finally {
      setSending(false);
    }
  };
  return (
    <div className="notify-test">
      <button type="button" data-testid="notify-test" disabled={sending} onClick={() => void send()}>
        {t('desktop.notifyTest.button')}
      </button>
      {outcome?.kind === 'sent' && (
        <p className="muted" data-testid="notify-test-result">
          {t('desktop.notifyTest.sent', { path: outcome.path })}
        </p>
      )}
      {outcome?.kind === 'failed' && (
        <p className="error" role="alert" data-testid="notify-test-error">
          {t('desktop.notifyTest.failed', { error: outcome.error })}
        </p>
      )}
    </div>
  );
}
