import { useRef, useState } from 'react';
import { mirrorCommand } from '../api/mirror';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { clampClients, type MirrorStatus } from './status';

interface Props {
  status: MirrorStatus | null;
  /** Takes the status the host answered. */
  onStatus(status: MirrorStatus): void;
  onProblem(text: string | null): void;
}

/**
 * The device limit as typed: kept while the field is being edited, so that a key that leaves it
 * empty or on its way to a second digit neither sends a limit nor is overwritten by the host's.
 * The limits are sent one after the other, the last one typed winning.
 */
export function MaxClientsField({ status, onStatus, onProblem }: Props) {
  const t = useT();
  const [draft, setDraft] = useState<string | null>(null);
  const wanted = useRef<number | null>(null);
  const sending = useRef(false);
  const send = (value: number) => {
    wanted.current = value;
    if (sending.current) return;
    sending.current = true;
    onProblem(null);
    const next = (): Promise<void> => {
      const asked = wanted.current;
      wanted.current = null;
      if (asked === null) return Promise.resolve();
      return mirrorCommand('mirror_set_max_clients', { maxClients: asked }).then(
        (s) => {
          onStatus(s);
          return next();
        },
        (e: unknown) => {
          onProblem(errorText(e));
          return next();
        },
      );
    };
    void next().finally(() => {
      sending.current = false;
    });
  };
  const typed = (text: string) => {
    setDraft(text);
    const value = Number(text);
    if (text.trim() !== '' && Number.isInteger(value) && value >= 1 && value <= 16) send(value);
  };
  const leave = () => {
    const text = draft;
    setDraft(null);
    const value = Number(text);
    if (text === null || text.trim() === '' || !Number.isFinite(value)) return;
    const clamped = clampClients(value);
    if (clamped !== status?.maxClients || clamped !== value) send(clamped);
  };
  return (
    <label className="settings-row">
      <span>{t('mirror.maxClients')}</span>{' '}
      <input
        type="number"
        min={1}
        max={16}
        data-testid="mirror-max-clients"
        value={draft ?? String(status?.maxClients ?? 4)}
        disabled={!status}
        onChange={(e) => typed(e.currentTarget.value)}
        onBlur={leave}
        onKeyDown={(e) => {
          if (e.key === 'Enter') leave();
        }}
      />
    </label>
  );
}
