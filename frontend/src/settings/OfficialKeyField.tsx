import { useT } from '../i18n/react';
import { useEffect, useState } from 'react';
import { errorText } from '../host/errors';
import { secretsGetMasked, secretsSet } from '../api/settings';
import type { MaskedSecrets } from '../host/contract';
import { hintSize } from '../ui/hintSize';

/** The official API key: written through the host, never read back; the page only learns whether one is stored. */
export function OfficialKeyField() {
  const t = useT();
  const [masked, setMasked] = useState<MaskedSecrets | null>(null);
  const [draft, setDraft] = useState('');
  const [note, setNote] = useState<{ kind: 'ok' | 'error'; text: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const hint = masked?.hasOfficialKey ? `•••••••• (${t('official.storedShort')})` : t('official.paste');

  const reload = () =>
    secretsGetMasked().then(setMasked, (e: unknown) => setNote({ kind: 'error', text: errorText(e) }));
  useEffect(() => {
    void reload();
  }, []);

  const save = async (value: string) => {
    setBusy(true);
    setNote(null);
    try {
      await secretsSet({ officialApiKey: value });
      setDraft('');
      await reload();
      setNote({ kind: 'ok', text: value.trim() ? t('official.saved') : t('official.removed') });
    } catch (e) {
      setNote({ kind: 'error', text: errorText(e) });
    } finally {
      setBusy(false);
    }
  };

  return (
    <section data-testid="official-key">
      <h3>{t('account.channel.official_key')}</h3>
      <p className="form-note">
        {t('official.intro')} {masked && (masked.secretsBackend === 'keychain' ? t('official.inKeychain') : t('official.inSecretsFile'))}
      </p>
      <form
        className="form-actions"
        onSubmit={(e) => {
          e.preventDefault();
          if (draft.trim()) void save(draft);
        }}
      >
        <input
          type="password"
          className="form-field"
          autoComplete="off"
          aria-label={t('account.channel.official_key')}
          data-testid="official-key-input"
          placeholder={hint}
          size={hintSize(hint)}
          value={draft}
          disabled={busy}
          onChange={(e) => setDraft(e.target.value)}
        />
        <button type="submit" className="primary" data-testid="official-key-save" disabled={busy || !draft.trim()}>
          {t('official.save')}
        </button>
        {masked?.hasOfficialKey && (
          <button type="button" className="secondary" data-testid="official-key-remove" disabled={busy} onClick={() => void save('')}>
            {t('official.remove')}
          </button>
        )}
      </form>
      {masked && (
        <p className="form-note" data-testid="official-key-state">
          {masked.hasOfficialKey ? t('official.stored') : t('official.none')}
        </p>
      )}
      {note && (
        <p className={note.kind === 'error' ? 'form-error' : 'form-note'} role={note.kind === 'error' ? 'alert' : 'status'} data-testid="official-key-note">
          {note.text}
        </p>
      )}
    </section>
  );
}
