import { useCallback, useEffect, useRef, useState } from 'react';
import { applyAppearance } from '../appearance/prefs';
import { useT } from '../i18n/react';
import { readLook, type InspectedPack } from './skinModel';
import { type SkinErrorWords } from './skinErrors';
import { useSkinWork } from './useSkinWork';
import { refreshWallpaper } from './wallpaperLayer';
import { SkinCatalogs } from './SkinCatalogs';
import { SkinPresets } from './SkinPresets';
import { SkinWallpapers } from './SkinWallpapers';
import { skinInspectAbort, skinPresetSaveFromInspect } from '../api/skins';
import { applyPackWithUndo } from './lookPacks';
import { ImportDialog, LinkImport, LookFiles } from './SkinImport';
import { useInspectedPack } from './useInspectedPack';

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
  const { busy, error, status, setStatus, run } = useSkinWork();
  const [look, setLook] = useState(() => readLook(localStorage));
  const [generation, setGeneration] = useState(0);
  const { pack, previewUrl, posterUrl, show, clear, inspectFile, fetchLink } = useInspectedPack(run);

  const discard = () =>
    run(async () => {
      if (pack) await skinInspectAbort({ inspectId: pack.id });
      clear();
    });

  /** Applies a pack: the look before it is kept as the undo snapshot first. */
  const applyPack = useCallback(
    async (inspected: InspectedPack) => {
      setLook(await applyPackWithUndo(inspected, t('skins.beforeName')));
      clear();
      setGeneration((g) => g + 1);
      setStatus(t('skins.applied', { name: inspected.name }));
    },
    [t, clear, setStatus],
  );

  const saveAsPreset = () =>
    run(async () => {
      if (!pack) return;
      await skinPresetSaveFromInspect({ inspectId: pack.id });
      clear();
      setGeneration((g) => g + 1);
      setStatus(t('skinLibrary.presets.saved', { name: pack.name }));
    });

  return (
    <section className="skin-panel" data-testid="skin-panel">
      <h3>{t('skins.title')}</h3>
      <p className="muted">{t('skins.intro')}</p>
      <p className="small" data-testid="skin-current" data-skin={look.skin}>
        {t('skins.current', { skin: t(`skins.name.${look.skin}` as never) })}
      </p>
      <LookFiles busy={busy} run={run} onInspectFile={inspectFile} onStatus={setStatus} />
      <LinkImport busy={busy} onFetch={(href) => void run(() => fetchLink(href))} />
      <SkinPresets busy={busy} run={run} applyPack={applyPack} setStatus={setStatus} generation={generation} />
      <SkinCatalogs busy={busy} run={run} onInspected={show} />
      <SkinWallpapers busy={busy} run={run} setStatus={setStatus} />
      {busy && <p className="form-note">{t('skins.working')}</p>}
      {error && <SkinErrorLine error={error} />}
      {status && (
        <p className="form-note" data-testid="skin-status">
          {status}
        </p>
      )}
      {pack && (
        <ImportDialog
          pack={pack}
          previewUrl={previewUrl}
          posterUrl={posterUrl}
          busy={busy}
          onApply={() => void run(() => applyPack(pack))}
          onSaveAsPreset={() => void saveAsPreset()}
          onDiscard={() => void discard()}
        />
      )}
    </section>
  );
}

/** The panel's refusal: it sits below every block, so it is brought into view where the user acted. */
function SkinErrorLine({ error }: { error: SkinErrorWords }) {
  const t = useT();
  const line = useRef<HTMLParagraphElement>(null);
  useEffect(() => {
    line.current?.scrollIntoView?.({ block: 'nearest' });
  }, [error]);
  return (
    <p className="form-error" data-testid="skin-error" role="alert" ref={line}>
      {error.words}
      {error.detail && (
        <span className="small muted skin-error-detail" data-testid="skin-error-detail">
          {t('skins.error.detail', { detail: error.detail })}
        </span>
      )}
    </p>
  );
}
