import { useT } from '../i18n/react';
import { CREDENTIAL_KEYS, KIND_NOTES, OPTION_FIELDS, SCAN_KINDS, fieldLabel, isSecretCredential, type OptionField } from './imApi';
import { ScanSetup } from './ScanSetup';

interface Props {
  kind: string;
  /** Whether the host keeps the bot's credentials already: the fields are then left empty, write-only. */
  stored: boolean;
  secrets: Record<string, string>;
  onSecret(key: string, value: string): void;
  /** The kind's option fields' values as typed. */
  fields: Record<string, unknown>;
  onField(key: string, value: unknown): void;
  onScanned(values: Record<string, string>, owner: string | null): void;
}

/** A bot's write-only credentials and its kind's own settings, their notes, and the QR sign-in of the kinds that have one. */
export function CredentialFields({ kind, stored, secrets, onSecret, fields, onField, onScanned }: Props) {
  const t = useT();
  const keys = CREDENTIAL_KEYS[kind] ?? ['token'];
  const notes = (KIND_NOTES[kind] ?? []).filter((n) => n.when({ secrets, options: fields, stored }));
  return (
    <fieldset>
      <legend>{t('remote_im.form.credentials')}</legend>
      {keys.map((k) => (
        <label className="settings-row" key={k}>
          <span>{fieldLabel(k)}</span>
          <input
            type={isSecretCredential(k) ? 'password' : 'text'}
            autoComplete="off"
            spellCheck={false}
            data-testid={`remote-im-secret-${k}`}
            placeholder={stored ? t('remote_im.form.stored') : ''}
            value={secrets[k] ?? ''}
            onChange={(e) => onSecret(k, e.currentTarget.value)}
          />
        </label>
      ))}
      {(OPTION_FIELDS[kind] ?? []).map((f) => (
        <OptionInput key={f.key} field={f} stored={stored} secrets={secrets} onSecret={onSecret} fields={fields} onField={onField} />
      ))}
      {notes.map((n) => (
        <p key={n.id} className={n.tone === 'warning' ? 'warning' : 'muted'} data-testid={`im-note-${n.id}`}>
          {t(n.text)}
        </p>
      ))}
      {SCAN_KINDS.includes(kind) && <ScanSetup channel={kind} onCompleted={onScanned} />}
    </fieldset>
  );
}

/** One of a kind's own settings: a switch, or a field kept with the secrets or with the options. */
function OptionInput({ field: f, stored, secrets, onSecret, fields, onField }: { field: OptionField } & Omit<Props, 'kind' | 'onScanned'>) {
  const t = useT();
  const value = fields[f.key];
  return (
    <label className="settings-row">
      {f.type === 'bool' ? (
        <input type="checkbox" data-testid={`im-setting-${f.key}`} checked={value === true} onChange={(e) => onField(f.key, e.currentTarget.checked)} />
      ) : (
        <span>{fieldLabel(f.key)}</span>
      )}
      {f.type === 'bool' && <span>{fieldLabel(f.key)}</span>}
      {f.type !== 'bool' && f.where === 'secrets' && (
        <input
          type={isSecretCredential(f.key) ? 'password' : 'text'}
          autoComplete="off"
          spellCheck={false}
          data-testid={`im-setting-${f.key}`}
          placeholder={stored ? t('remote_im.form.stored') : ''}
          value={secrets[f.key] ?? ''}
          onChange={(e) => onSecret(f.key, e.currentTarget.value)}
        />
      )}
      {f.type !== 'bool' && f.where === 'options' && (
        <input
          type={f.type === 'number' ? 'number' : 'text'}
          data-testid={`im-setting-${f.key}`}
          value={value === undefined || (typeof value === 'number' && !Number.isFinite(value)) ? '' : String(value)}
          onChange={(e) => {
            const v = e.currentTarget.value;
            onField(f.key, f.type === 'number' ? (v.trim() === '' ? undefined : Number(v)) : v);
          }}
        />
      )}
    </label>
  );
}
