import { useState } from 'react';
import { marketplaceAdd, marketplaceUpdate } from '../api/extensions';
import type { AvailablePluginList, MarketplaceList } from '../host/contract';
import { useT } from '../i18n/react';
import { hintSize } from '../ui/hintSize';
import { noticeOf, type PluginCalls } from './pluginsModel';

interface Props {
  markets: MarketplaceList | null;
  calls: PluginCalls;
  onRemove(name: string): void;
}

/** The marketplaces the agent takes plugins from: each with its update and removal, and a field to add one. */
export function PluginMarkets({ markets, calls, onRemove }: Props) {
  const t = useT();
  const [source, setSource] = useState('');
  const { busy, run } = calls;
  const sources = markets?.sources ?? [];
  return (
    <>
      <h4>{t('plugins.markets')}</h4>
      {markets?.error && <p className="muted">{markets.error}</p>}
      {sources.length === 0 && markets && !markets.error && <p className="muted">{t('plugins.marketsEmpty')}</p>}
      <ul className="plain-list" data-testid="marketplace-list">
        {sources.map((m) => (
          <li key={m.name} data-testid="marketplace-row" data-name={m.name}>
            <strong>{m.name}</strong> <span className="muted">{m.url ?? m.path ?? m.kind}</span>{' '}
            <button type="button" disabled={busy} onClick={() => void run(async () => noticeOf(await marketplaceUpdate({ name: m.name }), t('plugins.updated')))}>
              {t('plugins.update')}
            </button>
            <button type="button" className="danger" disabled={busy} data-testid="marketplace-remove" onClick={() => onRemove(m.name)}>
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
          value={source}
          onChange={(e) => setSource(e.target.value)}
        />
        <button
          type="button"
          disabled={busy || !source.trim()}
          data-testid="marketplace-add"
          onClick={() =>
            void run(async () => {
              const answer = await marketplaceAdd({ source: source.trim() });
              setSource('');
              return noticeOf(answer, t('plugins.marketAdded'));
            })
          }
        >
          {t('plugins.marketAdd')}
        </button>
        {sources.length > 0 && (
          <button type="button" disabled={busy} onClick={() => void run(async () => noticeOf(await marketplaceUpdate({ name: null }), t('plugins.updated')))}>
            {t('plugins.marketUpdateAll')}
          </button>
        )}
      </div>
    </>
  );
}

/** The plugins the marketplaces offer, each with its install. */
export function OfferedPlugins({ offered, calls, onInstall }: { offered: AvailablePluginList | null; calls: PluginCalls; onInstall(source: string): void }) {
  const t = useT();
  const plugins = offered?.plugins ?? [];
  return (
    <>
      {plugins.length > 0 && (
        <>
          <h4>{t('plugins.offered')}</h4>
          <ul className="plain-list" data-testid="marketplace-offered">
            {plugins.map((p) => {
              const meta = calls.metaOf(p.name);
              return (
                <li key={`${p.marketplace ?? ''}/${p.name}`} data-testid="offered-row" data-name={p.name}>
                  <strong>{meta?.displayName ?? p.name}</strong> {p.marketplace && <span className="muted">{p.marketplace}</span>}
                  {(p.description ?? meta?.description) && <div className="muted small">{p.description ?? meta?.description}</div>}
                  <button type="button" disabled={calls.busy} data-testid="offered-install" onClick={() => onInstall(p.marketplace ? `${p.name}@${p.marketplace}` : p.name)}>
                    {t('plugins.install')}
                  </button>
                </li>
              );
            })}
          </ul>
        </>
      )}
      {offered?.error && <p className="muted">{offered.error}</p>}
    </>
  );
}
