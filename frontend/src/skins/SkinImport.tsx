import { useState } from 'react';
import { openThemeEditorWindow } from '../api/desktop';
import { skinPickOpen } from '../api/skins';
import { useT } from '../i18n/react';
import { openPageTab } from '../routes/pageWindows';
import { exportLookInUse } from './lookPacks';
import type { InspectedPack } from './skinModel';

interface FilesProps {
  busy: boolean;
  run(work: () => Promise<void>): Promise<void>;
  onInspectFile(path: string): Promise<void>;
  onStatus(text: string): void;
}

/** The look's files: a pack file to look at, the look in use exported as one, and the theme editor. */
export function LookFiles({ busy, run, onInspectFile, onStatus }: FilesProps) {
  const t = useT();
  const pickFile = () =>
    run(async () => {
      const path = await skinPickOpen();
      if (path) await onInspectFile(path);
    });
  const exportLook = () =>
    run(async () => {
      const done = await exportLookInUse(t('skins.exportName'));
      if (done) onStatus(done.warning ? t('skins.exportedWarning', { path: done.path }) : t('skins.exported', { path: done.path }));
    });
  return (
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
  );
}

/** A pack's link to fetch and look at. */
export function LinkImport({ busy, onFetch }: { busy: boolean; onFetch(href: string): void }) {
  const t = useT();
  const [link, setLink] = useState('');
  return (
    <form
      className="row"
      onSubmit={(e) => {
        e.preventDefault();
        const href = link.trim();
        if (href) onFetch(href);
      }}
    >
      <input data-testid="skin-import-url" type="url" placeholder={t('skins.linkPlaceholder')} aria-label={t('skins.linkLabel')} value={link} onChange={(e) => setLink(e.target.value)} />
      <button type="submit" data-testid="skin-import-url-go" disabled={busy || link.trim() === ''}>
        {t('skins.fetch')}
      </button>
    </form>
  );
}

interface DialogProps {
  pack: InspectedPack;
  previewUrl: string | null;
  posterUrl: string | null;
  busy: boolean;
  onApply(): void;
  onSaveAsPreset(): void;
  onDiscard(): void;
}

/** The pack looked at: who made it, its preview, what it changes and its warnings, and whether to apply, keep or drop it. */
export function ImportDialog({ pack, previewUrl, posterUrl, busy, onApply, onSaveAsPreset, onDiscard }: DialogProps) {
  const t = useT();
  return (
    <div className="skin-import-dialog" role="dialog" aria-label={pack.name} data-testid="skin-import-dialog">
      <h4 data-testid="skin-import-name">{pack.name}</h4>
      {pack.author && <p className="small">{t('skins.by', { author: pack.author })}</p>}
      {pack.description && <p className="pre small">{pack.description}</p>}
      {previewUrl && <img className="skin-preview" src={previewUrl} alt={t('skins.preview')} data-testid="skin-import-preview" />}
      {posterUrl && <img className="skin-preview" src={posterUrl} alt={t('skins.videoPoster')} data-testid="skin-import-video-poster" />}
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
        <button type="button" className="primary" data-testid="skin-import-apply" disabled={busy} onClick={onApply}>
          {t('skins.apply')}
        </button>
        {pack.source !== 'preset' && (
          <button type="button" data-testid="skin-import-save-preset" disabled={busy} onClick={onSaveAsPreset}>
            {t('skinLibrary.presets.saveAsPreset')}
          </button>
        )}
        <button type="button" data-testid="skin-import-discard" disabled={busy} onClick={onDiscard}>
          {t('skins.discard')}
        </button>
      </div>
    </div>
  );
}
