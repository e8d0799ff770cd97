import { useCallback, useEffect, useRef, useState } from 'react';
import { applyAppearance } from '../appearance/prefs';
import { listen } from '../host';
import { useT } from '../i18n/react';
import { mediaUrl } from '../files/mediaApi';
import { mediaVideoPoster } from '../api/media';
import {
  lookOfPack,
  manifestOfLook,
  readLook,
  writeLook,
  type InspectedPack,
} from './skinModel';
import { skinErrorWords, type SkinErrorWords } from './skinErrors';
import { refreshWallpaper } from './wallpaperLayer';
import { SkinCatalogs } from './SkinCatalogs';
import { SkinPresets } from './SkinPresets';
import { SkinWallpapers } from './SkinWallpapers';
import { readHostBlob, sendChunks, stageWallpaper } from './skinUpload';
import { loadWallpaper, saveWallpaper } from './wallpaperStore';
import { openPageTab } from '../routes/pageWindows';
import { openThemeEditorWindow } from '../api/desktop';
import { skinCatalogDownload, skinImportTakePending, skinInspectAbort, skinPackExport, skinPackFetchUrl, skinPackInspect, skinPickOpen, skinPickSave, skinPresetSaveFromInspect, skinStagingAbort, skinUndoAbort, skinUndoAppend, skinUndoCommit, skinUndoPrepare } from '../api/skins';

// The wallpaper is drawn from the start, wherever the settings pages are loaded with the workbench.
if (typeof window !== 'undefined' && window.__VORREL_INTERNALS__) void refreshWallpaper().catch(() => undefined);
// The theme editor window changes the stored look; this window follows it.
if (
  typeof window !== 'undefined' &&
  window.__VORREL_INTERNALS__ &&
  !document.documentElement.hasAttribute('data-theme-editor-shell')
) {
  window.addEventListener('storage', (event) => {
    if (event.key !== null && !event.key.startsWith('vorrel-app.')) return;
    applyAppearance(document.documentElement, localStorage, 'workbench', new Date());
    if (event.key === null || event.key === 'vorrel-app.wallpaper') void refreshWallpaper().catch(() => undefined);
  });
}

/** Settings › Appearance › Theme: the skin panel (import, apply with undo, export). */
export function ThemeSection() {
  const t = useT();
  const [pack, setPack] = useState<InspectedPack | null>(null);
  const [previewUrl, setPreviewUrl] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<SkinErrorWords | null>(null);
  const errorLine = useRef<HTMLParagraphElement>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [link, setLink] = useState('');
  const [look, setLook] = useState(() => readLook(localStorage));
  const [posterUrl, setPosterUrl] = useState<string | null>(null);
  const [generation, setGeneration] = useState(0);

  // The refusal sits below every block of the panel: it is brought into view where the user acted.
  useEffect(() => {
    if (error) errorLine.current?.scrollIntoView?.({ block: 'nearest' });
  }, [error]);

  const run = useCallback(async (work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    setStatus(null);
    try {
      await work();
    } catch (e: unknown) {
      setError(skinErrorWords(e, t));
    } finally {
      setBusy(false);
    }
  }, [t]);

  const show = useCallback(async (inspected: InspectedPack) => {
    setPack(inspected);
    setPreviewUrl(inspected.previewPath ? mediaUrl(inspected.previewPath) : null);
    setPosterUrl(null);
    // A video wallpaper is previewed by its poster frame (made once, then cached by the host).
    if (inspected.wallpaper?.kind === 'video') {
      try {
        setPosterUrl(mediaUrl((await mediaVideoPoster(inspected.wallpaper.path)).posterPath));
      } catch {
        setPosterUrl(null);
      }
    }
  }, []);

  const inspectFile = useCallback(
    async (path: string) => show(await skinPackInspect({ path })),
    [show],
  );
  const fetchLink = useCallback(
    async (href: string) => show(await skinPackFetchUrl({ href })),
    [show],
  );

  const takePending = useCallback(
    () =>
      run(async () => {
        const waiting = await skinImportTakePending();
        if (!waiting) return;
        if (waiting.kind === 'url' && waiting.href) await fetchLink(waiting.href);
        else if (waiting.kind === 'file' && waiting.path) await inspectFile(waiting.path);
        else if (waiting.kind === 'official' && waiting.id)
          await show(await skinCatalogDownload({ sourceId: 'official', packId: waiting.id }));
      }),
    [run, fetchLink, inspectFile, show],
  );

  useEffect(() => {
    // An import parked before this page opened is taken as soon as it shows.
    const first = window.setTimeout(() => void takePending(), 0);
    const stop = listen('skin://import-pending', () => void takePending());
    return () => {
      window.clearTimeout(first);
      stop();
    };
  }, [takePending]);

  const pickFile = () =>
    run(async () => {
      const path = await skinPickOpen();
      if (path) await inspectFile(path);
    });

  const discard = () =>
    run(async () => {
      if (pack) await skinInspectAbort({ inspectId: pack.id });
      setPack(null);
      setPreviewUrl(null);
      setPosterUrl(null);
    });

  /** Applies a pack: the look before it is kept as the undo snapshot first. */
  const applyPack = useCallback(
    async (inspected: InspectedPack) => {
      const before = readLook(localStorage);
      const snapshotId = await skinUndoPrepare();
      let wallpaper: Blob | null = null;
      try {
        const current = before.wallpaper ? await loadWallpaper() : null;
        if (current) await sendChunks(current, (chunkBase64) => skinUndoAppend({ snapshotId, chunkBase64 }));
        if (inspected.wallpaper) wallpaper = await readHostBlob(inspected.wallpaper.path, inspected.wallpaper.mime);
      } catch (e: unknown) {
        await skinUndoAbort({ snapshotId }).catch(() => undefined);
        throw e;
      }
      await skinUndoCommit({
        snapshotId,
        manifest: manifestOfLook(before, t('skins.beforeName')),
      });
      const next = lookOfPack(inspected);
      await saveWallpaper(wallpaper);
      writeLook(localStorage, next);
      applyAppearance(document.documentElement, localStorage, 'workbench', new Date());
      await refreshWallpaper();
      setLook(next);
      setPack(null);
      setPreviewUrl(null);
      setPosterUrl(null);
      setGeneration((g) => g + 1);
      setStatus(t('skins.applied', { name: inspected.name }));
    },
    [t],
  );

  const apply = () =>
    run(async () => {
      if (pack) await applyPack(pack);
    });

  const saveAsPreset = () =>
    run(async () => {
      if (!pack) return;
      await skinPresetSaveFromInspect({ inspectId: pack.id });
      setPack(null);
      setPreviewUrl(null);
      setPosterUrl(null);
      setGeneration((g) => g + 1);
      setStatus(t('skinLibrary.presets.saved', { name: pack.name }));
    });

  const exportLook = () =>
    run(async () => {
      const current = readLook(localStorage);
      const stagingId = (await stageWallpaper(current)) || null;
      const destPath = await skinPickSave({ defaultName: 'my-look.vorrelskin' }).catch(
        async (e: unknown) => {
          if (stagingId) await skinStagingAbort({ stagingId }).catch(() => undefined);
          throw e;
        },
      );
      if (!destPath) {
        if (stagingId) await skinStagingAbort({ stagingId });
        return;
      }
      const manifest = manifestOfLook(current, t('skins.exportName'), window.innerWidth / window.innerHeight);
      const answer = await skinPackExport({ destPath, stagingId, manifest });
      setStatus(answer.warning ? t('skins.exportedWarning', { path: destPath }) : t('skins.exported', { path: destPath }));
    });

  return (
    <section className="skin-panel" data-testid="skin-panel">
      <h3>{t('skins.title')}</h3>
      <p className="muted">{t('skins.intro')}</p>
      <p className="small" data-testid="skin-current" data-skin={look.skin}>
        {t('skins.current', { skin: t(`skins.name.${look.skin}` as never) })}
      </p>
      <div className="row">
        <button type="button" data-testid="skin-import-file" disabled={busy} onClick={() => void pickFile()}>
          {t('skins.importFile')}
        </button>
        <button type="button" data-testid="skin-export" disabled={busy} onClick={() => void exportLook()}>
          {t('skins.export')}
        </button>
        <button
          type="button"
          data-testid="skin-open-editor"
          onClick={() => {
            openPageTab('#/theme-editor');
            void run(async () => void (await openThemeEditorWindow()));
          }}
        >
          {t('skinLibrary.editor.open')}
        </button>
      </div>
      <form
        className="row"
        onSubmit={(e) => {
          e.preventDefault();
          const href = link.trim();
          if (href) void run(() => fetchLink(href));
        }}
      >
        <input
          data-testid="skin-import-url"
          type="url"
          placeholder={t('skins.linkPlaceholder')}
          aria-label={t('skins.linkLabel')}
          value={link}
          onChange={(e) => setLink(e.target.value)}
        />
        <button type="submit" data-testid="skin-import-url-go" disabled={busy || link.trim() === ''}>
          {t('skins.fetch')}
        </button>
      </form>
      <SkinPresets busy={busy} run={run} applyPack={applyPack} setStatus={setStatus} generation={generation} />
      <SkinCatalogs busy={busy} run={run} onInspected={show} />
      <SkinWallpapers busy={busy} run={run} setStatus={setStatus} />
      {busy && <p className="form-note">{t('skins.working')}</p>}
      {error && (
        <p className="form-error" data-testid="skin-error" role="alert" ref={errorLine}>
          {error.words}
          {error.detail && (
            <span className="small muted skin-error-detail" data-testid="skin-error-detail">
              {t('skins.error.detail', { detail: error.detail })}
            </span>
          )}
        </p>
      )}
      {status && (
        <p className="form-note" data-testid="skin-status">
          {status}
        </p>
      )}
      {pack && (
        <div className="skin-import-dialog" role="dialog" aria-label={pack.name} data-testid="skin-import-dialog">
          <h4 data-testid="skin-import-name">{pack.name}</h4>
          {pack.author && <p className="small">{t('skins.by', { author: pack.author })}</p>}
          {pack.description && <p className="pre small">{pack.description}</p>}
          {previewUrl && <img className="skin-preview" src={previewUrl} alt={t('skins.preview')} data-testid="skin-import-preview" />}
          {posterUrl && (
            <img className="skin-preview" src={posterUrl} alt={t('skins.videoPoster')} data-testid="skin-import-video-poster" />
          )}
          <p className="small">
            {t('skins.summary', {
              skin: t(`skins.name.${pack.skin}` as never),
              scrim: pack.scrim,
              wallpaper: pack.wallpaper ? pack.wallpaper.name : t('skins.noWallpaper'),
            })}
          </p>
          {pack.warnings.length > 0 && (
            <ul className="small" data-testid="skin-import-warnings">
              {pack.warnings.map((w) => (
                <li key={w}>{w === 'unknown_skin' ? t('skins.warn.unknownSkin', { skin: pack.requestedSkin }) : w === 'will_clear_wallpaper' ? t('skins.warn.clearWallpaper') : w}</li>
              ))}
            </ul>
          )}
          <div className="form-actions">
            <button type="button" className="primary" data-testid="skin-import-apply" disabled={busy} onClick={() => void apply()}>
              {t('skins.apply')}
            </button>
            {pack.source !== 'preset' && (
              <button type="button" data-testid="skin-import-save-preset" disabled={busy} onClick={() => void saveAsPreset()}>
                {t('skinLibrary.presets.saveAsPreset')}
              </button>
            )}
            <button type="button" data-testid="skin-import-discard" disabled={busy} onClick={() => void discard()}>
              {t('skins.discard')}
            </button>
          </div>
        </div>
      )}
    </section>
  );
}
