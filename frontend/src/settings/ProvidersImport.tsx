import { errorText } from '../host/errors';
import { useState } from 'react';
import {
  canImport, defaultPicks, importRequest,
  type ImportConflict, type ImportOutcome, type ImportScanResult, type ProvidersApi, type ProvidersView,
} from './providers';
import { useT } from '../i18n/react';
import type { MessageKey } from '../i18n/en';

/** The import from the other tool: a preview of its providers, the picks, the conflict rule and the outcome. */
export function ProvidersImport({ api, disabled, onView }: {
  api: ProvidersApi;
  disabled: boolean;
  onView: (view: ProvidersView) => void;
}) {
  const t = useT();
  const [scan, setScan] = useState<ImportScanResult | null>(null);
  const [picks, setPicks] = useState<Set<string>>(new Set());
  const [conflict, setConflict] = useState<ImportConflict>('overwrite');
  const [activate, setActivate] = useState('');
  const [working, setWorking] = useState<'scan' | 'import' | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [outcome, setOutcome] = useState<ImportOutcome | null>(null);

  const look = async (keepOutcome = false) => {
    setWorking('scan');
    setError(null);
    if (!keepOutcome) setOutcome(null);
    try {
      const result = await api.importScan();
      setScan(result);
      setPicks(defaultPicks(result.items));
      setActivate('');
    } catch (e) {
      setError(errorText(e));
    } finally {
      setWorking(null);
    }
  };

  const run = async () => {
    if (!scan) return;
    setWorking('import');
    setError(null);
    try {
      const result = await api.importRun(importRequest(scan.items, picks, conflict, activate));
      setOutcome(result);
      if (result.providers) onView(result.providers);
    } catch (e) {
      setError(errorText(e));
      setWorking(null);
      return;
    }
    // The preview again, so that what now exists reads as such.
    await look(true);
  };

  const toggle = (id: string, on: boolean) => {
    const next = new Set(picks);
    if (on) next.add(id);
    else next.delete(id);
    setPicks(next);
    if (!on && scan?.items.find((i) => i.sourceId === id)?.suggestedId === activate) setActivate('');
  };

  const picked = scan ? importRequest(scan.items, picks, conflict, activate).sourceIds : [];
  const pickedItems = scan ? scan.items.filter((i) => picked.includes(i.sourceId)) : [];
  const off = disabled || working !== null;

  return (
    <section className="providers-import" data-testid="providers-import">
      <h3>{t('providers.import.title')}</h3>
      <p className="muted">{t('providers.import.intro')}</p>
      <button type="button" disabled={off} onClick={() => void look()} data-testid="providers-import-scan">
        {working === 'scan' ? t('providers.import.scanning') : t('providers.import.scan')}
      </button>
      {error && <p className="error" role="alert" data-testid="providers-import-error">{error}</p>}
      {scan?.status === 'not_found' && (
        <div data-testid="providers-import-not-found">
          <p className="muted">{t('providers.import.notFound')}</p>
          <details>
            <summary>{t('providers.import.lookedIn')}</summary>
            <ul>{scan.triedPaths.map((p) => <li key={p}><code>{p}</code></li>)}</ul>
          </details>
        </div>
      )}
      {scan?.status === 'error' && <p className="error" role="alert" data-testid="providers-import-error">{scan.error}</p>}
      {scan?.status === 'ok' && (
        <div data-testid="providers-import-preview">
          <p className="muted">{t('providers.import.from', { path: scan.dbPath ?? '' })}</p>
          {scan.items.length === 0 && <p className="muted">{t('providers.import.none')}</p>}
          <ul className="providers-list">
            {scan.items.map((item) => (
              <li key={item.sourceId} data-testid={`import-item-${item.sourceId}`} data-status={item.status}>
                <label>
                  <input
                    type="checkbox"
                    disabled={off || !canImport(item)}
                    checked={canImport(item) && picks.has(item.sourceId)}
                    onChange={(e) => toggle(item.sourceId, e.target.checked)}
                    data-testid={`import-pick-${item.sourceId}`}
                  />
                  <strong>{item.name}</strong>
                </label>{' '}
                <code>{item.suggestedId}</code>{' '}
                {item.isCurrent && <span className="badge">{t('providers.import.current')}</span>}
                <div className="muted">
                  {[item.baseUrl, item.model, item.apiBackend, item.keyHint ?? t('providers.import.noKey')].filter((part) => part !== '').join(' · ')}
                </div>
                <div className={canImport(item) ? 'muted' : 'error'}>
                  {importStatusText(t, item.status)}
                  {item.statusDetail ? `: ${item.statusDetail}` : ''}
                </div>
              </li>
            ))}
          </ul>
          {scan.items.some(canImport) && (
            <div className="provider-actions">
              <div>
                <label>
                  {t('providers.import.conflict')}{' '}
                  <select value={conflict} disabled={off} onChange={(e) => setConflict(e.target.value as ImportConflict)} data-testid="providers-import-conflict">
                    <option value="overwrite">{t('providers.import.overwrite')}</option>
                    <option value="rename">{t('providers.import.rename')}</option>
                    <option value="skip">{t('providers.import.skip')}</option>
                  </select>
                </label>
              </div>
              <div>
                <label>
                  {t('providers.import.activate')}{' '}
                  <select value={activate} disabled={off} onChange={(e) => setActivate(e.target.value)} data-testid="providers-import-activate">
                    <option value="">{t('providers.import.activateNone')}</option>
                    {[...new Set(pickedItems.map((i) => i.suggestedId))].map((id) => <option key={id} value={id}>{id}</option>)}
                  </select>
                </label>
              </div>
              <button type="button" disabled={off || picked.length === 0} onClick={() => void run()} data-testid="providers-import-run">
                {working === 'import' ? t('providers.import.running') : t('providers.import.run', { count: picked.length })}
              </button>
            </div>
          )}
        </div>
      )}
      {outcome && (
        <div data-testid="providers-import-result" role="status">
          <p>{t('providers.import.done', { imported: outcome.imported, skipped: outcome.skipped, failed: outcome.failed.length })}</p>
          {outcome.failed.length > 0 && (
            <ul>{outcome.failed.map((f, i) => <li key={i} className="error"><code>{f.sourceId}</code>: {f.reason}</li>)}</ul>
          )}
        </div>
      )}
    </section>
  );
}

const IMPORT_STATUS: Record<string, MessageKey> = {
  official: 'providers.importStatus.official',
  invalid: 'providers.importStatus.invalid',
  missing_key: 'providers.importStatus.missing_key',
  proxy_managed: 'providers.importStatus.proxy_managed',
  exists: 'providers.importStatus.exists',
  importable: 'providers.importStatus.importable',
};

/** A found provider's import status in words; a status this page does not know is shown as it came. */
function importStatusText(t: (key: MessageKey) => string, status: string): string {
  const key = IMPORT_STATUS[status];
  return key ? t(key) : status;
}
