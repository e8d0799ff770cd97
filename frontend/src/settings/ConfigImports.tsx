/** Bringing an existing set-up into the app: the sister app's relay key or the agent CLI's own sign-in. */
import { useState } from 'react';
import { configImport, type ConfigImportCommand } from '../api/diagnostics';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';

/** The two imports with the outcome in words; `testPrefix` names the page they are on. */
export function ConfigImports({ testPrefix }: { testPrefix: string }) {
  const t = useT();
  const [imported, setImported] = useState<{ text: string; failed: boolean } | null>(null);
  const [busy, setBusy] = useState(false);
  const importFrom = async (command: ConfigImportCommand) => {
    setImported(null);
    setBusy(true);
    try {
      const out = await configImport(command);
      setImported({ text: 'message' in out ? out.message : out.messages.join(' · '), failed: false });
    } catch (e: unknown) {
      setImported({ text: errorText(e), failed: true });
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <h3>{t('doctor.import.title')}</h3>
      <button onClick={() => void importFrom('import_tamsel_config')} disabled={busy} data-testid={`${testPrefix}-import-tamsel`}>
        {t('doctor.import.tamsel')}
      </button>{' '}
      <button onClick={() => void importFrom('import_vorrel_cli_config')} disabled={busy} data-testid={`${testPrefix}-import-cli`}>
        {t('doctor.import.cli')}
      </button>
      {imported && (
        <p role={imported.failed ? 'alert' : 'status'} className={imported.failed ? 'error' : 'muted'} data-testid={`${testPrefix}-import-outcome`}>
          {imported.text}
        </p>
      )}
    </>
  );
}
