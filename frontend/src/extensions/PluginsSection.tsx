import { useState } from 'react';
import { useT } from '../i18n/react';
import { errorMessage } from '../ui/agentOptions';
import { useLoaded } from '../ui/useLoaded';
import { useConfirm } from '../ui/Confirm';
import type { PluginValidateReport } from '../host/contract';
import { providesText } from './pluginsModel';
import { marketplaceAdd, marketplaceAvailable, marketplaceList, marketplacePluginMetaIndex, marketplaceRemove, marketplaceUpdate, pluginDetails, pluginDisable, pluginEnable, pluginInstall, pluginsList, pluginUninstall, pluginUpdate, pluginValidate } from '../api/extensions';
import { hintSize } from '../ui/hintSize';

interface Notice {
  said: string;
  printed: string;
}

/** Settings › Extensions › Plugins: the agent's plugins and the marketplaces that offer more. */
export function PluginsSection() {
  const t = useT();
  const plugins = useLoaded(pluginsList, {});
  const markets = useLoaded(marketplaceList, {});
  const offered = useLoaded(marketplaceAvailable, {});
  const meta = useLoaded(marketplacePluginMetaIndex, {});
  const [confirmElement, confirm] = useConfirm();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // what was done in the reader's words, and what the agent CLI printed (its own English) under it
  const [notice, setNotice] = useState<Notice | null>(null);
  // a switch turned until the list read again says so: the list read before the turn is stale
  const [turned, setTurned] = useState<{ of: unknown; name: string; on: boolean } | null>(null);
  const [details, setDetails] = useState<{ name: string; text: string } | null>(null);
  const [report, setReport] = useState<PluginValidateReport | null>(null);
  const [source, setSource] = useState('');
  const [marketSource, setMarketSource] = useState('');

  const reloadAll = () => {
    plugins.reload();
    markets.reload();
    offered.reload();
    meta.reload();
  };

  const run = async (work: () => Promise<Notice | null>, reload = true) => {
    setBusy(true);
    setError(null);
    setNotice(null);
    try {
      setNotice(await work());
      if (reload) reloadAll();
    } catch (e: unknown) {
      setError(errorMessage(e));
    } finally {
      setBusy(false);
    }
  };

  const message = (answer: { message?: string } | null, said: string): Notice => ({ said, printed: answer?.message?.trim() ?? '' });
  const switchedOn = (p: { name: string; enabled: boolean }) => (turned && turned.of === plugins.data && turned.name === p.name ? turned.on : p.enabled);

  // A plugin's code is installed only once the user trusts it.
  const install = async (from: string) => {
    const trusted = await confirm({
      title: t('plugins.trustTitle'),
      body: t('plugins.trustBody', { source: from }),
      button: t('plugins.trustConfirm'),
      testId: 'plugin-install-dialog',
      buttonTestId: 'plugin-install-trust',
    });
    if (!trusted) return;
    await run(async () => {
      const answer = await pluginInstall({ source: from, trust: true });
      setSource('');
      return message(answer, t('plugins.installed', { name: answer.name }));
    });
  };

  const uninstall = async (name: string) => {
    if (!(await confirm({ title: t('plugins.uninstall'), body: t('plugins.uninstallConfirm', { name }), button: t('plugins.uninstall') }))) return;
    await run(async () => message(await pluginUninstall({ name }), t('plugins.uninstalled', { name })));
  };

  const removeMarket = async (name: string) => {
    if (!(await confirm({ title: t('plugins.marketRemove'), body: t('plugins.marketRemoveConfirm', { name }), button: t('plugins.marketRemove') }))) return;
    await run(async () => message(await marketplaceRemove({ nameOrUrl: name }), t('plugins.marketRemoved', { name })));
  };

  const metaOf = (name: string) => meta.data?.plugins.find((m) => m.name.trim().toLowerCase() === name.trim().toLowerCase());
  const list = plugins.data?.plugins ?? [];
  const loadError = plugins.error ?? markets.error;

  return (
    <section className="plugins" data-testid="plugins-section">
      {confirmElement}
      <h4>{t('plugins.title')}</h4>
      <p className="muted">{t('plugins.intro')}</p>
      {notice && (
        <div className="muted" role="status" data-testid="plugins-notice">
          <p>{notice.said}</p>
          {notice.printed && notice.printed !== notice.said && (
            <details>
              <summary>{t('plugins.cliOutput')}</summary>
              <pre>{notice.printed}</pre>
            </details>
          )}
        </div>
      )}
      {(error ?? loadError) && (
        <p className="error" role="alert" data-testid="plugins-error">
          {error ?? loadError}
        </p>
      )}
      {plugins.data?.error && (
        <p className="muted" data-testid="plugins-list-error">
          {plugins.data.error}
        </p>
      )}
      {!plugins.data && !plugins.error && <p className="muted">{t('plugins.loading')}</p>}
      {plugins.data && list.length === 0 && !plugins.data.error && <p className="muted">{t('plugins.empty')}</p>}
      {list.length > 0 && (
        <table className="mcp-table" data-testid="plugins-list">
          <thead>
            <tr>
              <th>{t('plugins.col.name')}</th>
              <th>{t('plugins.col.scope')}</th>
              <th>{t('plugins.col.provides')}</th>
              <th>{t('plugins.col.on')}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {list.map((p, i) => (
              <tr key={`${p.name}-${i}`} data-testid="plugin-row" data-name={p.name}>
                <td>
                  <strong>{metaOf(p.name)?.displayName ?? p.name}</strong> {p.version && <span className="muted">{p.version}</span>}
                  {p.status !== 'installed' && <span className="muted"> · {p.status}</span>}
                  {metaOf(p.name)?.description && <div className="muted small">{metaOf(p.name)?.description}</div>}
                </td>
                <td>{p.scope ?? ''}</td>
                <td>{providesText(p.provides, t)}</td>
                <td>
                  <input
                    type="checkbox"
                    role="switch"
                    aria-label={p.name}
                    data-testid="plugin-switch"
                    checked={switchedOn(p)}
                    disabled={busy}
                    onChange={(e) => {
                      const on = e.currentTarget.checked;
                      setTurned({ of: plugins.data, name: p.name, on });
                      void run(async () => {
                        try {
                          return message(await (on ? pluginEnable({ name: p.name }) : pluginDisable({ name: p.name })), t(on ? 'plugins.enabled' : 'plugins.disabled', { name: p.name }));
                        } catch (failure) {
                          setTurned(null);
                          throw failure;
                        }
                      });
                    }}
                  />
                </td>
                <td className="prompt-actions">
                  <button type="button" disabled={busy} data-testid="plugin-update" onClick={() => void run(async () => message(await pluginUpdate({ name: p.name }), t('plugins.updated')))}>
                    {t('plugins.update')}
                  </button>
                  <button
                    type="button"
                    disabled={busy}
                    data-testid="plugin-details"
                    onClick={() =>
                      void run(async () => {
                        const answer = await pluginDetails({ name: p.name });
                        setDetails({ name: answer.name, text: answer.details });
                        return null;
                      }, false)
                    }
                  >
                    {t('plugins.details')}
                  </button>
                  <button
                    type="button"
                    disabled={busy}
                    data-testid="plugin-validate"
                    onClick={() =>
                      void run(async () => {
                        setReport(await pluginValidate({ pathOrName: p.path ?? p.name }));
                        return null;
                      }, false)
                    }
                  >
                    {t('plugins.validate')}
                  </button>
                  <button type="button" className="danger" disabled={busy} data-testid="plugin-uninstall" onClick={() => void uninstall(p.name)}>
                    {t('plugins.uninstall')}
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {details && (
        <div className="form-note" data-testid="plugin-details-text">
          <strong>{details.name}</strong>
          <pre>{details.text || t('plugins.noDetails')}</pre>
        </div>
      )}
      {report && (
        <div className={report.ok ? 'form-note' : 'form-error'} data-testid="plugin-validate-report">
          {report.messages.map((line, i) => (
            <div key={i}>{line}</div>
          ))}
        </div>
      )}
      <div className="form-actions">
        {list.length > 0 && (
          <button type="button" disabled={busy} data-testid="plugin-update-all" onClick={() => void run(async () => message(await pluginUpdate({ name: null }), t('plugins.updated')))}>
            {t('plugins.updateAll')}
          </button>
        )}
        <input
          className="form-field"
          data-testid="plugin-install-source"
          aria-label={t('plugins.source')}
          placeholder={t('plugins.sourcePlaceholder')}
          value={source}
          onChange={(e) => setSource(e.target.value)}
        />
        <button type="button" className="primary" disabled={busy || !source.trim()} data-testid="plugin-install" onClick={() => void install(source.trim())}>
          {t('plugins.install')}
        </button>
      </div>

      <h4>{t('plugins.markets')}</h4>
      {markets.data?.error && <p className="muted">{markets.data.error}</p>}
      {(markets.data?.sources ?? []).length === 0 && markets.data && !markets.data.error && <p className="muted">{t('plugins.marketsEmpty')}</p>}
      <ul className="plain-list" data-testid="marketplace-list">
        {(markets.data?.sources ?? []).map((m) => (
          <li key={m.name} data-testid="marketplace-row" data-name={m.name}>
            <strong>{m.name}</strong> <span className="muted">{m.url ?? m.path ?? m.kind}</span>{' '}
            <button type="button" disabled={busy} onClick={() => void run(async () => message(await marketplaceUpdate({ name: m.name }), t('plugins.updated')))}>
              {t('plugins.update')}
            </button>
            <button type="button" className="danger" disabled={busy} data-testid="marketplace-remove" onClick={() => void removeMarket(m.name)}>
              {t('plugins.marketRemove')}
            </button>
          </li>
        ))}
      </ul>
      <div className="form-actions">
        <input
          className="form-field"
          data-testid="marketplace-source"
          aria-label={t('plugins.marketSource')}
          placeholder={t('plugins.marketSourcePlaceholder')}
          size={hintSize(t('plugins.marketSourcePlaceholder'))}
          value={marketSource}
          onChange={(e) => setMarketSource(e.target.value)}
        />
        <button
          type="button"
          disabled={busy || !marketSource.trim()}
          data-testid="marketplace-add"
          onClick={() =>
            void run(async () => {
              const answer = await marketplaceAdd({ source: marketSource.trim() });
              setMarketSource('');
              return message(answer, t('plugins.marketAdded'));
            })
          }
        >
          {t('plugins.marketAdd')}
        </button>
        {(markets.data?.sources ?? []).length > 0 && (
          <button type="button" disabled={busy} onClick={() => void run(async () => message(await marketplaceUpdate({ name: null }), t('plugins.updated')))}>
            {t('plugins.marketUpdateAll')}
          </button>
        )}
      </div>

      {(offered.data?.plugins ?? []).length > 0 && (
        <>
          <h4>{t('plugins.offered')}</h4>
          <ul className="plain-list" data-testid="marketplace-offered">
            {(offered.data?.plugins ?? []).map((p) => (
              <li key={`${p.marketplace ?? ''}/${p.name}`} data-testid="offered-row" data-name={p.name}>
                <strong>{metaOf(p.name)?.displayName ?? p.name}</strong> {p.marketplace && <span className="muted">{p.marketplace}</span>}
                {(p.description ?? metaOf(p.name)?.description) && <div className="muted small">{p.description ?? metaOf(p.name)?.description}</div>}
                <button type="button" disabled={busy} data-testid="offered-install" onClick={() => void install(p.marketplace ? `${p.name}@${p.marketplace}` : p.name)}>
                  {t('plugins.install')}
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
      {offered.data?.error && <p className="muted">{offered.data.error}</p>}
    </section>
  );
}
