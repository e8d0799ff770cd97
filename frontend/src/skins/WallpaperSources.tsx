import { useState } from 'react';
import { mediaUrl } from '../files/mediaApi';
import type { MessageKey } from '../i18n/en';
import { useT } from '../i18n/react';
import { wallpaperAgoraSearch, wallpaperFetchMedia, wallpaperImagine } from '../api/skins';
import type { WallpaperFetched, WallpaperMediaItem, WallpaperMediaResult } from '../host/contract';
import { skinErrorWords } from './skinErrors';
import { hintSize } from '../ui/hintSize';

const REASONS: Record<string, MessageKey> = {
  cli_missing: 'skinLibrary.sources.reason.cliMissing',
  auth_required: 'skinLibrary.sources.reason.authRequired',
  timeout: 'skinLibrary.sources.reason.timeout',
};

function thumbOf(item: WallpaperMediaItem): string {
  if (item.thumbUrl.startsWith('file://')) return mediaUrl(item.localPath ?? item.thumbUrl.slice(7));
  return item.thumbUrl;
}

interface Props {
  busy: boolean;
  /** Makes a fetched file the wallpaper (and refreshes the library). */
  applyMedia: (media: WallpaperFetched) => Promise<void>;
}

/** Imagine (the agent draws) and the Agora search: candidate tiles, each usable as the wallpaper. */
export function WallpaperSources({ busy, applyMedia }: Props) {
  const t = useT();
  const [prompt, setPrompt] = useState('');
  const [aspect, setAspect] = useState('16:9');
  const [query, setQuery] = useState('');
  const [sort, setSort] = useState<'top' | 'latest'>('top');
  const [working, setWorking] = useState<'imagine' | 'agora' | null>(null);
  const [items, setItems] = useState<WallpaperMediaItem[]>([]);
  const [reason, setReason] = useState<string | null>(null);

  const explain = (r: WallpaperMediaResult) => {
    const key = r.errorCode ? REASONS[r.errorCode] : undefined;
    return key ? t(key) : r.message ?? r.errorCode ?? '';
  };
  /** A call the host refused, in the panel's words for its refusals. */
  const refused = (e: unknown) => t('skinLibrary.sources.failed', { reason: skinErrorWords(e, t).words });

  const ask = async (which: 'imagine' | 'agora') => {
    setWorking(which);
    setReason(null);
    setItems([]);
    try {
      const r =
        which === 'imagine'
          ? await wallpaperImagine({ prompt, aspectRatio: aspect })
          : await wallpaperAgoraSearch({ query, sort });
      if (r.errorCode) setReason(t('skinLibrary.sources.failed', { reason: explain(r) }));
      setItems(r.items);
    } catch (e) {
      setReason(refused(e));
    } finally {
      setWorking(null);
    }
  };

  const take = async (item: WallpaperMediaItem) => {
    setWorking('imagine');
    setReason(null);
    try {
      const media = await wallpaperFetchMedia({ url: item.localPath ?? item.fullUrl, source: item.source });
      await applyMedia(media);
    } catch (e) {
      // Told beside the tiles, where the user chose one.
      setReason(refused(e));
    } finally {
      setWorking(null);
    }
  };

  const idle = !busy && working === null;
  return (
    <div className="skin-wallpaper-sources">
      <div className="row" data-testid="skin-imagine">
        <input
          type="text"
          data-testid="skin-imagine-prompt"
          aria-label={t('skinLibrary.imagine.prompt')}
          placeholder={t('skinLibrary.imagine.prompt')}
          size={hintSize(t('skinLibrary.imagine.prompt'))}
          value={prompt}
          onChange={(e) => setPrompt(e.target.value)}
        />
        <select data-testid="skin-imagine-aspect" aria-label={t('skinLibrary.imagine.aspect')} value={aspect} onChange={(e) => setAspect(e.target.value)}>
          {['16:9', '9:16', '1:1', '21:9'].map((a) => (
            <option key={a} value={a}>
              {a}
            </option>
          ))}
        </select>
        <button type="button" data-testid="skin-imagine-run" disabled={!idle || prompt.trim() === ''} onClick={() => void ask('imagine')}>
          {t('skinLibrary.imagine.run')}
        </button>
      </div>
      <div className="row" data-testid="skin-agora">
        <input
          type="text"
          data-testid="skin-agora-query"
          aria-label={t('skinLibrary.agora.query')}
          placeholder={t('skinLibrary.agora.query')}
          size={hintSize(t('skinLibrary.agora.query'))}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        <select data-testid="skin-agora-sort" aria-label={t('skinLibrary.agora.sort')} value={sort} onChange={(e) => setSort(e.target.value as 'top' | 'latest')}>
          <option value="top">{t('skinLibrary.agora.top')}</option>
          <option value="latest">{t('skinLibrary.agora.latest')}</option>
        </select>
        <button type="button" data-testid="skin-agora-search" disabled={!idle || query.trim() === ''} onClick={() => void ask('agora')}>
          {t('skinLibrary.agora.search')}
        </button>
      </div>
      {working === 'imagine' && <p className="muted small" data-testid="skin-sources-working">{t('skinLibrary.imagine.running')}</p>}
      {working === 'agora' && <p className="muted small" data-testid="skin-sources-working">{t('skinLibrary.agora.running')}</p>}
      {reason && (
        <p className="muted small" role="status" data-testid="skin-sources-reason">
          {reason}
        </p>
      )}
      {items.length > 0 && (
        <ul className="skin-preset-list" data-testid="skin-source-tiles">
          {items.map((item) => (
            <li key={item.id} className="skin-preset-row" data-testid="skin-source-tile">
              {item.kind === 'video' ? (
                <span className="skin-preset-thumb" aria-hidden="true" />
              ) : (
                <img className="skin-preset-thumb" data-testid="skin-source-thumb" src={thumbOf(item)} alt={item.prompt ?? item.textPreview ?? ''} />
              )}
              <span className="small">
                {item.username ? `@${item.username}` : item.prompt ?? ''}
                {item.source === 'x' && !item.postUrl && ` · ${t('skinLibrary.agora.unverified')}`}
              </span>
              <button type="button" data-testid="skin-source-use" disabled={!idle} onClick={() => void take(item)}>
                {t('skinLibrary.wallpapers.use')}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
