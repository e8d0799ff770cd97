import { useEffect, useState } from 'react';
import { mediaUrl } from '../files/mediaApi';
import { useT } from '../i18n/react';
import type { InspectedPack } from './skinModel';
import { skinCatalogDownload, skinCatalogFetch, skinCatalogPreviewPath, skinSourcesAdd, skinSourcesList, skinSourcesRemove, skinSourcesSetEnabled } from '../api/skins';
import type { SkinCatalogPack, SkinSource } from '../host/contract';

interface Props {
  busy: boolean;
  run: (work: () => Promise<void>) => Promise<void>;
  /** Shows a downloaded pack in the import dialog. */
  onInspected: (pack: InspectedPack) => Promise<void>;
}

/** A pack's cached preview, asked of the host once the row shows. */
function Preview({ sourceId, pack }: { sourceId: string; pack: SkinCatalogPack }) {
  const t = useT();
  const [path, setPath] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    if (pack.previewUrl)
      skinCatalogPreviewPath({ sourceId, packId: pack.id }).then(
        (p) => live && setPath(p),
        () => undefined,
      );
    return () => {
      live = false;
    };
  }, [sourceId, pack.id, pack.previewUrl]);
  if (!path) return <span className="skin-preset-thumb" aria-hidden="true" />;
  return <img className="skin-preset-thumb" src={mediaUrl(path)} alt={t('skins.preview')} data-testid="skin-catalog-preview" />;
}

/** The catalogs block: sources with their switch, their packs with previews, Download. */
export function SkinCatalogs({ busy, run, onInspected }: Props) {
  const t = useT();
  const [sources, setSources] = useState<SkinSource[]>([]);
  const [open, setOpen] = useState<string | null>(null);
  const [packs, setPacks] = useState<SkinCatalogPack[] | null>(null);
  const [url, setUrl] = useState('');
  const [label, setLabel] = useState('');
  const [generation, setGeneration] = useState(0);

  useEffect(() => {
    let live = true;
    skinSourcesList().then(
      (list) => live && setSources(list),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [generation]);
  const changed = () => setGeneration((g) => g + 1);

  const browse = (sourceId: string, force: boolean) =>
    run(async () => {
      setOpen(sourceId);
      setPacks(null);
      setPacks(await skinCatalogFetch({ sourceId, force }));
    });

  const download = (sourceId: string, packId: string) =>
    run(async () => onInspected(await skinCatalogDownload({ sourceId, packId })));

  return (
    <section className="skin-catalogs" data-testid="skin-catalogs">
      <h4>{t('skinLibrary.catalogs.title')}</h4>
      <ul className="skin-preset-list">
        {sources.map((s) => (
          <li key={s.id} className="skin-preset-row" data-testid="skin-source-row" data-source-id={s.id}>
            <label className="row">
              <input
                type="checkbox"
                data-testid="skin-source-enabled"
                checked={s.enabled}
                disabled={busy}
                onChange={(e) => {
                  const enabled = e.target.checked;
                  // The switch moves at once; the list read afterwards has the last word.
                  setSources((list) => list.map((x) => (x.id === s.id ? { ...x, enabled } : x)));
                  void run(async () => {
                    try {
                      await skinSourcesSetEnabled({ id: s.id, enabled });
                    } finally {
                      changed();
                    }
                  });
                }}
              />
              <span data-testid="skin-source-name">{s.official ? t('skinLibrary.catalogs.official') : s.label || s.url}</span>
            </label>
            <span className="row">
              <button type="button" data-testid="skin-source-browse" disabled={busy} onClick={() => void browse(s.id, false)}>
                {t('skinLibrary.catalogs.browse')}
              </button>
              {open === s.id && (
                <button type="button" data-testid="skin-source-refresh" disabled={busy} onClick={() => void browse(s.id, true)}>
                  {t('skinLibrary.catalogs.refresh')}
                </button>
              )}
              {!s.official && (
                <button
                  type="button"
                  data-testid="skin-source-remove"
                  disabled={busy}
                  onClick={() =>
                    void run(async () => {
                      await skinSourcesRemove({ id: s.id });
                      if (open === s.id) setOpen(null);
                      changed();
                    })
                  }
                >
                  {t('skinLibrary.catalogs.remove')}
                </button>
              )}
            </span>
            {open === s.id && packs && (
              <ul className="skin-catalog-packs">
                {packs.length === 0 && <li className="muted small">{t('skinLibrary.catalogs.empty')}</li>}
                {packs.map((p) => (
                  <li key={p.id} className="skin-preset-row" data-testid="skin-catalog-pack">
                    <Preview sourceId={s.id} pack={p} />
                    <span data-testid="skin-catalog-pack-name">{p.name}</span>
                    {p.author && <span className="small muted">{t('skins.by', { author: p.author })}</span>}
                    <button type="button" data-testid="skin-catalog-download" disabled={busy} onClick={() => void download(s.id, p.id)}>
                      {t('skinLibrary.catalogs.download')}
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </li>
        ))}
      </ul>
      <form
        className="row"
        onSubmit={(e) => {
          e.preventDefault();
          void run(async () => {
            await skinSourcesAdd({ url: url.trim(), ...(label.trim() ? { label: label.trim() } : {}) });
            setUrl('');
            setLabel('');
            changed();
          });
        }}
      >
        <input
          data-testid="skin-source-url"
          type="url"
          placeholder="https://…/catalog.json"
          aria-label={t('skinLibrary.catalogs.urlLabel')}
          value={url}
          onChange={(e) => setUrl(e.target.value)}
        />
        <input
          data-testid="skin-source-label"
          aria-label={t('skinLibrary.catalogs.labelLabel')}
          placeholder={t('skinLibrary.catalogs.labelLabel')}
          value={label}
          onChange={(e) => setLabel(e.target.value)}
        />
        <button type="submit" data-testid="skin-source-add" disabled={busy || url.trim() === ''}>
          {t('skinLibrary.catalogs.add')}
        </button>
      </form>
    </section>
  );
}
