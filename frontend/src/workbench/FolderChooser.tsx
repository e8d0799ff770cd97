import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { commonStart, joinPath, listFolder, parentOf, splitTyped, type FolderListing } from './folderChooser';
import { useDialog } from './overlay';

export interface FolderChooserProps {
  title: string;
  onChoose(path: string): void;
  onCancel(): void;
}

/** The page's own folder chooser: a path field with completion and the folder list of the host. */
export function FolderChooser({ title, onChoose, onCancel }: FolderChooserProps) {
  const t = useT();
  const dialogRef = useDialog(onCancel);
  const [typed, setTyped] = useState('');
  const [listing, setListing] = useState<FolderListing | null>(null);
  const [error, setError] = useState<string | null>(null);
  const seq = useRef(0);

  const open = useCallback((path: string, fill = true) => {
    seq.current += 1;
    const mine = seq.current;
    listFolder(path).then(
      (next) => {
        if (mine !== seq.current) return;
        setListing(next);
        setError(null);
        if (fill) setTyped(next.path === '/' ? '/' : `${next.path}/`);
      },
      (e: unknown) => mine === seq.current && setError(errorText(e)),
    );
  }, []);

  useEffect(() => open('~'), [open]);

  const split = splitTyped(typed);
  // the listing shown is that of the typed folder; its names are narrowed by what follows the last "/"
  const sameFolder = listing && split && (split.folder === listing.path || (split.folder === '~' && typed.startsWith('~')));
  const prefix = sameFolder ? split.prefix.toLowerCase() : '';
  const shown = listing ? listing.folders.filter((f) => f.toLowerCase().startsWith(prefix)) : [];

  const onTyped = (value: string) => {
    setTyped(value);
    const s = splitTyped(value);
    if (s && listing && s.folder !== listing.path) open(s.folder, false);
  };

  const complete = () => {
    if (!listing || !split) return;
    const next = commonStart(shown, split.prefix);
    const full = joinPath(listing.path, next);
    if (shown.length === 1) open(full);
    else setTyped(full);
  };

  const chosen = (): string | null => {
    const text = typed.trim();
    if (!text) return listing?.path ?? null;
    return text.length > 1 ? text.replace(/\/+$/, '') : text;
  };

  return (
    <div className="modal-backdrop" role="presentation">
      <div
        className="modal folder-chooser"
        role="dialog"
        aria-label={title}
        data-testid="folder-chooser"
        ref={dialogRef}
      >
        <h3>{title}</h3>
        <label className="form-row">
          <span>{t('folder.path')}</span>
          <input
            data-testid="folder-chooser-path"
            value={typed}
            autoFocus
            spellCheck={false}
            onChange={(e) => onTyped(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Tab') {
                e.preventDefault();
                complete();
              } else if (e.key === 'Enter') {
                const path = chosen();
                if (path) onChoose(path);
              }
            }}
          />
        </label>
        {error && (
          <p className="form-error" role="alert" data-testid="folder-chooser-error">
            {error}
          </p>
        )}
        <ul className="folder-list" data-testid="folder-chooser-list">
          {listing && parentOf(listing.path) !== null && (
            <li>
              <button type="button" className="link-button" onClick={() => open(parentOf(listing.path) ?? '/')}>
                {t('folder.up')}
              </button>
            </li>
          )}
          {shown.map((name) => (
            <li key={name}>
              <button type="button" className="link-button" data-testid="folder-chooser-entry" onClick={() => listing && open(joinPath(listing.path, name))}>
                {name}/
              </button>
            </li>
          ))}
          {listing && shown.length === 0 && <li className="muted">{t('folder.empty')}</li>}
        </ul>
        <div className="prompt-actions">
          <button
            type="button"
            className="primary"
            data-testid="folder-chooser-choose"
            disabled={!chosen()}
            onClick={() => {
              const path = chosen();
              if (path) onChoose(path);
            }}
          >
            {t('folder.choose')}
          </button>
          <button type="button" className="secondary" onClick={onCancel}>
            {t('common.cancel')}
          </button>
        </div>
      </div>
    </div>
  );
}
