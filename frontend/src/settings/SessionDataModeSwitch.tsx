import { useEffect, useState } from 'react';
import { settingsGet, settingsSet } from '../api/session';
import { errorText } from '../host/errors';

type Mode = 'shared' | 'independent';

const MODES: { mode: Mode; label: string; line: string }[] = [
  {
    mode: 'shared',
    label: 'Shared',
    line: 'Chats use the agent CLI’s own home (~/.vorrel): its sign-in, configuration and history, as in a terminal. Its options are edited with the CLI.',
  },
  {
    mode: 'independent',
    label: 'Independent',
    line: 'Chats use the app’s own agent home: the options on these pages apply, and custom providers work. The CLI’s sign-in is copied in.',
  },
];

/** The session data mode (`sessionDataMode`), with what each mode means; `onChanged` follows a switch. */
export function SessionDataModeSwitch({ onChanged }: { onChanged(): void }) {
  const [mode, setMode] = useState<Mode | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    settingsGet().then(
      (s) => setMode(s.sessionDataMode === 'independent' ? 'independent' : 'shared'),
      (e: unknown) => setError(errorText(e)),
    );
  }, []);

  const choose = async (next: Mode) => {
    setBusy(true);
    setError(null);
    try {
      const current = await settingsGet();
      await settingsSet({ ...current, sessionDataMode: next });
      setMode(next);
      onChanged();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <fieldset className="data-mode" data-testid="session-data-mode" disabled={busy || mode === null}>
      <legend>Session data mode</legend>
      {MODES.map((m) => (
        <label key={m.mode} className="form-row inline">
          <input
            type="radio"
            name="session-data-mode"
            data-testid={`session-data-mode-${m.mode}`}
            checked={mode === m.mode}
            onChange={() => void choose(m.mode)}
          />
          <span>
            <strong>{m.label}</strong> — {m.line}
          </span>
        </label>
      ))}
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
    </fieldset>
  );
}
