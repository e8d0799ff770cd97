import { useEffect, useState } from 'react';
import { patchSettings, readSettings } from '../api/settings';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';

/** The "reopen the last chat at start" switch of Settings › General › App. */
export function ReopenLastChat() {
  const t = useT();
  const [on, setOn] = useState<boolean | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    readSettings().then(
      (s) => live && setOn(s.reopenLastSession === true),
      (e: unknown) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, []);

  const change = async (next: boolean) => {
    setError(null);
    const before = on;
    setOn(next);
    try {
      await patchSettings({ reopenLastSession: next });
    } catch (e: unknown) {
      setOn(before);
      setError(errorText(e));
    }
  };

  return (
    <section className="reopen-last-chat" data-testid="reopen-last-chat">
      <label>
        <input
          type="checkbox"
          role="switch"
          data-testid="reopen-last-chat-switch"
          checked={on === true}
          disabled={on === null}
          onChange={(e) => void change(e.currentTarget.checked)}
        />{' '}
        {t('agenthooks.reopen.label')}
      </label>
      <p className="muted">{t('agenthooks.reopen.hint')}</p>
      {error && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
