import { useState } from 'react';
import type { MessageKey } from '../i18n/en';
import { useT } from '../i18n/react';
import { useDialog } from '../ui/overlay';

const PRESETS = ['light', 'standard', 'aggressive'] as const;
const CHIPS = ['decisions', 'errors', 'files', 'todos'] as const;
const MODES = ['summary', 'segments', 'transcript'] as const;
const DETAILS = ['verbose', 'balanced', 'minimal', 'none'] as const;

/** The message that asks the agent to compact its context. */
export function compactMessage(note: string): string {
  const trimmed = note.trim();
  return trimmed ? `/compact ${trimmed}` : '/compact';
}

interface Props {
  busy: boolean;
  mode: string;
  detail: string;
  onSetting(key: 'compactionMode' | 'compactionDetail', value: string): void;
  onConfirm(note: string): Promise<string | null>;
  onClose(): void;
}

export function CompactDialog({ busy, mode, detail, onSetting, onConfirm, onClose }: Props) {
  const t = useT();
  const [note, setNote] = useState(() => t('compact.template.standard'));
  const [error, setError] = useState<string | null>(null);
  const dialogRef = useDialog(onClose);
  const confirm = () => {
    void onConfirm(note).then((failure) => (failure ? setError(failure) : onClose()));
  };
  return (
    <div className="modal-backdrop" role="presentation" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={dialogRef} className="modal compact-dialog" role="dialog" aria-label={t('compact.title')} data-testid="compact-dialog">
        <h3>{t('compact.title')}</h3>
        {busy && <p className="notice">{t('compact.busy')}</p>}
        <div className="chips">
          {PRESETS.map((p) => (
            <button key={p} type="button" className="chip" onClick={() => setNote(t(`compact.template.${p}` as MessageKey))}>
              {t(`compact.preset.${p}` as MessageKey)}
            </button>
          ))}
        </div>
        <div className="chips">
          {CHIPS.map((c) => {
            const text = t(`compact.chip.${c}` as MessageKey);
            return (
              <button key={c} type="button" className={note === text ? 'chip active' : 'chip'} onClick={() => setNote(note === text ? '' : text)}>
                {text}
              </button>
            );
          })}
        </div>
        <textarea rows={3} value={note} placeholder={t('compact.placeholder')} onChange={(e) => setNote(e.target.value)} />
        <div className="settings-row">
          <label>
            {t('compact.mode')}{' '}
            <select value={mode} onChange={(e) => onSetting('compactionMode', e.target.value)}>
              {MODES.map((m) => (
                <option key={m} value={m}>
                  {t(`compact.modeOption.${m}` as MessageKey)}
                </option>
              ))}
            </select>
          </label>
          <label>
            {t('compact.detail')}{' '}
            <select value={detail} onChange={(e) => onSetting('compactionDetail', e.target.value)}>
              {DETAILS.map((d) => (
                <option key={d} value={d}>
                  {t(`compact.detailOption.${d}` as MessageKey)}
                </option>
              ))}
            </select>
          </label>
        </div>
        {error && <div className="prompt-error" role="alert">{error}</div>}
        <div className="prompt-actions">
          <button type="button" className="primary" disabled={busy} onClick={confirm}>
            {t('compact.confirm')}
          </button>
          <button type="button" className="secondary" onClick={onClose}>
            {t('compact.cancel')}
          </button>
        </div>
      </div>
    </div>
  );
}
