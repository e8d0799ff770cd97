import { useState } from 'react';
import { useT } from '../i18n/react';
import { isDialogUnavailable } from '../ui/folderChooser';
import { pickDirectory } from '../api/files';

/** Beside a typed folder path: the system's folder dialog, where the shell has one; else it steps aside. */
export function FolderPickButton({ onPicked, report }: { onPicked(path: string): void; report(error: unknown): void }) {
  const t = useT();
  const [gone, setGone] = useState(false);
  if (gone) return null;
  const pick = () =>
    void pickDirectory().then(
      (path) => path && onPicked(path),
      (e: unknown) => (isDialogUnavailable(e) ? setGone(true) : report(e)),
    );
  return (
    <button type="button" className="icon-button small" data-testid="folder-pick" title={t('controls.chooseFolder')} onClick={pick}>
      …
    </button>
  );
}
