import { useState } from 'react';
import type { PluginList } from '../host/contract';
import { useT } from '../i18n/react';
import { useLoaded } from '../ui/useLoaded';
import { useConfirm } from '../ui/Confirm';
import { noticeOf, type Notice } from './pluginsModel';
import { usePluginCalls } from './usePluginCalls';
import { marketplaceAvailable, marketplaceList, marketplacePluginMetaIndex, marketplaceRemove, pluginInstall, pluginsList, pluginUninstall, pluginUpdate } from '../api/extensions';
import { PluginTable } from './PluginTable';
import { OfferedPlugins, PluginMarkets } from './PluginMarkets';

/** Settings › Extensions › Plugins: the agent's plugins and the marketplaces that offer more. */
export function PluginsSection() {
  const t = useT();
  const plugins = useLoaded(pluginsList, {});
  const markets = useLoaded(marketplaceList, {});
  const offered = useLoaded(marketplaceAvailable, {});
  const meta = useLoaded(marketplacePluginMetaIndex, {});
  const [confirmElement, confirm] = useConfirm();
  const [source, setSource] = useState('');

  const reloadAll = () => [plugins, markets, offered, meta].forEach((read) => read.reload());

  const metaOf = (name: string) => meta.data?.plugins.find((m) => m.name.trim().toLowerCase() === name.trim().toLowerCase());
  const { calls, error, notice } = usePluginCalls(reloadAll, metaOf);
  const { busy, run } = calls;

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
      return noticeOf(answer, t('plugins.installed', { name: answer.name }));
    });
  };

  const uninstall = async (name: string) => {
    if (!(await confirm({ title: t('plugins.uninstall'), body: t('plugins.uninstallConfirm', { name }), button: t('plugins.uninstall') }))) return;
    await run(async () => noticeOf(await pluginUninstall({ name }), t('plugins.uninstalled', { name })));
  };

  const removeMarket = async (name: string) => {
    if (!(await confirm({ title: t('plugins.marketRemove'), body: t('plugins.marketRemoveConfirm', { name }), button: t('plugins.marketRemove') }))) return;
    await run(async () => noticeOf(await marketplaceRemove({ nameOrUrl: name }), t('plugins.marketRemoved', { name })));
  };

  const list = plugins.data?.plugins ?? [];

  return (
    <section className="plugins" data-testid="plugins-section">
      {confirmElement}
      <h4>{t('plugins.title')}</h4>
      <p className="muted">{t('plugins.intro')}</p>
      {notice && <NoticeLines notice={notice} />}
      <ListState error={error ?? plugins.error ?? markets.error} listed={plugins.data} readFailed={plugins.error !== null} />
      <PluginTable listed={plugins.data} calls={calls} onUninstall={(name) => void uninstall(name)} />
      <div className="form-actions">
        {list.length > 0 && (
          <button type="button" disabled={busy} data-testid="plugin-update-all" onClick={() => void run(async () => noticeOf(await pluginUpdate({ name: null }), t('plugins.updated')))}>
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

      <PluginMarkets markets={markets.data} calls={calls} onRemove={(name) => void removeMarket(name)} />
      <OfferedPlugins offered={offered.data} calls={calls} onInstall={(from) => void install(from)} />
    </section>
  );
}

/** What the last call did, with what the agent CLI printed folded under it when it says more. */
function NoticeLines({ notice }: { notice: Notice }) {
  const t = useT();
  return (
    <div className="muted" role="status" data-testid="plugins-notice">
      <p>{notice.said}</p>
      {notice.printed && notice.printed !== notice.said && (
        <details>
          <summary>{t('plugins.cliOutput')}</summary>
          <pre>{notice.printed}</pre>
        </details>
      )}
    </div>
  );
}

/** The failure of the last call or read, else how the list's reading went: still loading, the CLI's own error, or empty. */
function ListState({ error, listed, readFailed }: { error: string | null; listed: PluginList | null; readFailed: boolean }) {
  const t = useT();
  return (
    <>
      {error && (
        <p className="error" role="alert" data-testid="plugins-error">
          {error}
        </p>
      )}
      {listed?.error && (
        <p className="muted" data-testid="plugins-list-error">
          {listed.error}
        </p>
      )}
      {!listed && !readFailed && <p className="muted">{t('plugins.loading')}</p>}
      {listed && listed.plugins.length === 0 && !listed.error && <p className="muted">{t('plugins.empty')}</p>}
    </>
  );
}
