import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { commonStart, filesNote, joinPath, listFolder, listingError, parentOf, splitTyped, type ChooserFiles, type FolderListing } from './folderChooser';
import { useDialog } from './overlay';

export interface FolderChooserProps {
  title: string;
  onChoose(path: string): void;
  onCancel(): void;
  /**
   * Checks the chosen folder before the chooser closes: a text keeps the chooser open, with what
   * was typed, and shows it.
   */
  accept?(path: string): Promise<string | null>;
  /**
   * A file chooser instead: the folder's files are listed too (`kind`: those of a trusted
   * project's folder, the default, or the programs of any folder), and the chosen ones are
   * answered; `chooseLabel` names its button for the count ticked.
   */
  files?: { onChoose(paths: string[]): void; kind?: ChooserFiles; chooseLabel?(count: number): string };
  /** The folder shown first (the home folder when it is not given or cannot be listed). */
  startAt?: string | null;
}

/**
 * The page's own chooser (where the shell has no dialog): a path field with completion and the
 * folder list of the host; as a file chooser it also lists the files, to be ticked and chosen.
 */
export function FolderChooser({ title, onChoose, onCancel, accept, files, startAt }: FolderChooserProps) {
  const t = useT();
  const withFiles = files !== undefined;
  const fileKind = files ? (files.kind ?? 'all') : undefined;
  const [picked, setPicked] = useState<string[]>([]);
  const dialogRef = useDialog(onCancel);
  const [typed, setTyped] = useState('');
  const [listing, setListing] = useState<FolderListing | null>(null);
  const [error, setError] = useState<string | null>(null);
  const seq = useRef(0);
  // a path typed before the first folder is listed is the user's: that listing does not replace it
  const touched = useRef(false);
  // read as a listing fails, so that a change of language does not list the first folder again
  const words = useRef(t);
  useEffect(() => {
    words.current = t;
  }, [t]);

  const open = useCallback((path: string, fill = true, first = false) => {
    seq.current += 1;
    const mine = seq.current;
    listFolder(path, fileKind).then(
      (next) => {
        if (mine !== seq.current) return;
        setListing(next);
        setError(null);
        if (fill && !(first && touched.current)) setTyped(next.path === '/' ? '/' : `${next.path}/`);
      },
      (e: unknown) => mine === seq.current && setError(listingError(words.current, path, e)),
    );
  }, [fileKind]);

  // a start folder that cannot be listed (moved, unreadable) gives way to the home folder
  const firstFolder = useRef(startAt?.trim() || '~');
  useEffect(() => {
    const first = firstFolder.current;
    if (first === '~') return open('~', true, true);
    let live = true;
    listFolder(first).then(
      () => live && open(first, true, true),
      () => live && open('~', true, true),
    );
    return () => {
      live = false;
    };
  }, [open]);

  const split = splitTyped(typed);
  // the listing shown is that of the typed folder; its names are narrowed by what follows the last "/"
  const sameFolder = listing && split && (split.folder === listing.path || (split.folder === '~' && typed.startsWith('~')));
  const prefix = sameFolder ? split.prefix.toLowerCase() : '';
  const shown = listing ? listing.folders.filter((f) => f.toLowerCase().startsWith(prefix)) : [];
  const shownFiles = listing?.files ? listing.files.filter((f) => f.toLowerCase().startsWith(prefix)) : [];
  const toggle = (path: string) => setPicked((p) => (p.includes(path) ? p.filter((x) => x !== path) : [...p, path]));

  const onTyped = (value: string) => {
    touched.current = true;
    setTyped(value);
    const s = splitTyped(value);
    // until a folder is listed (the first one could not be), every typed folder is asked for
    if (s && (!listing || s.folder !== listing.path)) open(s.folder, false);
    else if (s && listing) {
      // back in the folder listed: what was said of another path (mistyped on the way) is past
      seq.current += 1;
      setError(null);
    }
  };

  /** Completes the name begun after the last "/"; answers false when there was none to complete. */
  const complete = (): boolean => {
    if (!listing || !split || !sameFolder || !split.prefix || shown.length === 0) return false;
    const next = commonStart(shown, split.prefix);
    const full = joinPath(listing.path, next);
    if (shown.length === 1) open(full);
    else if (next.length > split.prefix.length) setTyped(full);
    else return false;
    return true;
  };

  const [checking, setChecking] = useState(false);
  const choose = (path: string) => {
    if (!accept) return onChoose(path);
    if (checking) return;
    setChecking(true);
    // a refusal wins over the listing's own answers, which come only once the text changes again
    seq.current += 1;
    accept(path).then(
      (refusal) => {
        setChecking(false);
        if (refusal) setError(refusal);
        else onChoose(path);
      },
      (e: unknown) => {
        setChecking(false);
        setError(errorText(e));
      },
    );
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
              // Tab completes a name; with nothing to complete it moves on, as it does everywhere
              if (e.key === 'Tab' && !e.shiftKey) {
                if (complete()) e.preventDefault();
              } else if (e.key === 'Enter') {
                // the key is spent here: as the chooser closes, the focus goes back to the button
                // that opened it, and the same Enter must not press that button again
                e.preventDefault();
                if (files) {
                  if (picked.length > 0) files.onChoose(picked);
                  return;
                }
                const path = chosen();
                if (path) choose(path);
              }
            }}
          />
        </label>
        {error && (
          <p className="form-error" role="alert" data-testid="folder-chooser-error">
            {error}
          </p>
        )}
        {filesNote(t, listing) && (
          <p className="muted" data-testid="file-chooser-note">
            {filesNote(t, listing)}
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
          {shownFiles.map((name) => {
            const path = joinPath(listing?.path ?? '/', name);
            return (
              <li key={`file:${name}`}>
                <label className="folder-chooser-file" data-testid="file-chooser-entry">
                  <input type="checkbox" checked={picked.includes(path)} onChange={() => toggle(path)} /> {name}
                </label>
              </li>
            );
          })}
          {listing && shown.length === 0 && shownFiles.length === 0 && (
            <li className="muted">{t(withFiles ? 'fileChooser.empty' : 'folder.empty')}</li>
          )}
        </ul>
        <div className="prompt-actions">
          {files ? (
            <button
              type="button"
              className="primary"
              data-testid="file-chooser-choose"
              disabled={picked.length === 0}
              onClick={() => files.onChoose(picked)}
            >
              {files.chooseLabel ? files.chooseLabel(picked.length) : t('fileChooser.choose', { count: picked.length })}
            </button>
          ) : (
            <button
              type="button"
              className="primary"
              data-testid="folder-chooser-choose"
              disabled={!chosen() || checking}
              onClick={() => {
                const path = chosen();
                if (path) choose(path);
              }}
            >
              {t('folder.choose')}
            </button>
          )}
          <button type="button" className="secondary" onClick={onCancel}>
            {t('common.cancel')}
          </button>
        </div>
      </div>
    </div>
  );
}
