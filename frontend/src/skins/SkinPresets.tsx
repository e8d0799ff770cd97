import { useCallback, useEffect, useState } from 'react';
import { mediaUrl } from '../files/mediaApi';
import { useT } from '../i18n/react';
import { manifestOfLook, readLook, type InspectedPack } from './skinModel';
import { stageWallpaper } from './skinUpload';
import { skinPickSave, skinPresetDelete, skinPresetExport, skinPresetList, skinPresetMaterialize, skinPresetRename, skinPresetReplaceFromUpload, skinPresetSaveFromUpload } from '../api/skins';
import type { SkinPresetListing, SkinPresetRow } from '../host/contract';

function size(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 * 1024 * 1024) return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
  return `${(bytes / 1024 / 1024 / 1024).toFixed(2)} GB`;
}

/** The look as the page holds it now, saved through `save` with its wallpaper staged first. */
async function sendCurrentLook(name: string, save: (stagingId: string, manifest: Record<string, unknown>) => Promise<unknown>) {
  const stagingId = await stageWallpaper(readLook(localStorage));
  await save(stagingId, manifestOfLook(readLook(localStorage), name));
}

/** A row waiting for the second click of its delete or replace. */
interface Confirming {
  id: string;
  action: 'delete' | 'replace';
}

interface Props {
  busy: boolean;
  /** Runs one piece of work with the panel's busy state and error line. */
  run: (work: () => Promise<void>) => Promise<void>;
  /** Applies an inspected pack as the import dialog does (with its undo snapshot). */
  applyPack: (pack: InspectedPack) => Promise<void>;
  setStatus: (text: string) => void;
  /** Changes whenever the list may have changed elsewhere (an apply, a save from the dialog). */
  generation: number;
}

/** The presets block of the skin panel: saved looks with apply, rename, export, replace, delete. */
export function SkinPresets({ busy, run, applyPack, setStatus, generation }: Props) {
  const t = useT();
  const [listing, setListing] = useState<SkinPresetListing | null>(null);
  const [renaming, setRenaming] = useState<{ id: string; name: string } | null>(null);
  // A row's delete or replace waits for a second click: both lose the preset's look for good.
  const [confirming, setConfirming] = useState<Confirming | null>(null);

  const reload = useCallback(async () => setListing(await skinPresetList()), []);
  useEffect(() => {
    let live = true;
    skinPresetList().then(
      (answer) => live && setListing(answer),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [generation]);

  const act = (work: () => Promise<void>) =>
    run(async () => {
      try {
        await work();
      } finally {
        await reload().catch(() => undefined);
      }
    });

  const apply = (id: string) => act(async () => applyPack(await skinPresetMaterialize({ id })));

  const saveCurrent = () =>
    act(async () => {
      const name = t('skins.exportName');
      await sendCurrentLook(name, (stagingId, manifest) => skinPresetSaveFromUpload({ stagingId, manifest }));
      setStatus(t('skinLibrary.presets.saved', { name }));
    });

  const replace = (row: SkinPresetRow) =>
    act(async () => {
      await sendCurrentLook(row.name, (stagingId, manifest) =>
        skinPresetReplaceFromUpload({ id: row.id, stagingId, manifest }),
      );
      setConfirming(null);
      setStatus(t('skinLibrary.presets.replaced', { name: row.name }));
    });

  const exportPreset = (row: SkinPresetRow) =>
    act(async () => {
      const destPath = await skinPickSave({ defaultName: `${row.name}.vorrelskin` });
      if (!destPath) return;
      await skinPresetExport({ id: row.id, destPath });
      setStatus(t('skins.exported', { path: destPath }));
    });

  const rename = (id: string, name: string) =>
    act(async () => {
      await skinPresetRename({ id, name });
      setRenaming(null);
    });

  const remove = (row: SkinPresetRow) =>
    act(async () => {
      await skinPresetDelete({ id: row.id });
      setConfirming(null);
      setStatus(t('skinLibrary.presets.deleted', { name: row.name }));
    });

  /** A row's button whose first click asks and whose second acts, with Cancel beside it. */
  const twoStep = (row: SkinPresetRow, action: Confirming['action'], label: string, confirmLabel: string, onConfirm: () => void) =>
    confirming?.id === row.id && confirming.action === action ? (
      <>
        <button type="button" className="danger" data-testid={`skin-preset-${action}-confirm`} disabled={busy} onClick={onConfirm}>
          {confirmLabel}
        </button>
        <button type="button" onClick={() => setConfirming(null)}>
          {t('skinLibrary.presets.cancel')}
        </button>
      </>
    ) : (
      <button type="button" data-testid={`skin-preset-${action}`} disabled={busy} onClick={() => setConfirming({ id: row.id, action })}>
        {label}
      </button>
    );

  return (
    <section className="skin-presets" data-testid="skin-presets">
      <h4>{t('skinLibrary.presets.title')}</h4>
      <div className="row">
        <button type="button" data-testid="skin-preset-save-current" disabled={busy} onClick={() => void saveCurrent()}>
          {t('skinLibrary.presets.saveCurrent')}
        </button>
        {listing?.usage.hasUndo && (
          <button type="button" data-testid="skin-preset-undo" disabled={busy} onClick={() => void apply('before-last-apply')}>
            {t('skinLibrary.presets.undo')}
          </button>
        )}
      </div>
      {listing && listing.presets.length === 0 && <p className="muted small">{t('skinLibrary.presets.empty')}</p>}
      <ul className="skin-preset-list">
        {listing?.presets.map((row) => (
          <li key={row.id} className="skin-preset-row" data-testid="skin-preset-row" data-preset-id={row.id}>
            {row.thumbPath ? (
              <img
                className="skin-preset-thumb"
                src={mediaUrl(row.thumbPath)}
                alt={t('skinLibrary.presets.thumb', { name: row.name })}
                data-testid="skin-preset-thumb"
              />
            ) : (
              <span className="skin-preset-thumb" aria-hidden="true" />
            )}
            {renaming?.id === row.id ? (
              <form
                className="row"
                onSubmit={(e) => {
                  e.preventDefault();
                  void rename(row.id, renaming.name);
                }}
              >
                <input
                  data-testid="skin-preset-rename-input"
                  aria-label={t('skinLibrary.presets.renameLabel', { name: row.name })}
                  value={renaming.name}
                  onChange={(e) => setRenaming({ id: row.id, name: e.target.value })}
                />
                <button type="submit" data-testid="skin-preset-rename-save" disabled={busy}>
                  {t('skinLibrary.presets.renameSave')}
                </button>
                <button type="button" onClick={() => setRenaming(null)}>
                  {t('skinLibrary.presets.cancel')}
                </button>
              </form>
            ) : (
              <span className="skin-preset-name" data-testid="skin-preset-name">
                {row.name}
              </span>
            )}
            <span className="small muted">
              {t('skinLibrary.presets.meta', { skin: t(`skins.name.${row.skin}` as never), size: size(row.bytes) })}
            </span>
            <span className="row">
              <button type="button" data-testid="skin-preset-apply" disabled={busy} onClick={() => void apply(row.id)}>
                {t('skins.apply')}
              </button>
              <button type="button" data-testid="skin-preset-rename" disabled={busy} onClick={() => setRenaming({ id: row.id, name: row.name })}>
                {t('skinLibrary.presets.rename')}
              </button>
              <button type="button" data-testid="skin-preset-export" disabled={busy} onClick={() => void exportPreset(row)}>
                {t('skins.export')}
              </button>
              {twoStep(row, 'replace', t('skinLibrary.presets.replace'), t('skinLibrary.presets.replaceConfirm'), () => void replace(row))}
              {twoStep(row, 'delete', t('skinLibrary.presets.delete'), t('skinLibrary.presets.deleteConfirm'), () => void remove(row))}
            </span>
          </li>
        ))}
      </ul>
      {listing && (
        <p className="small muted" data-testid="skin-preset-usage">
          {t('skinLibrary.presets.usage', { used: size(listing.usage.bytes), budget: size(listing.usage.budget) })}
        </p>
      )}
    </section>
  );
}
