/** Which of the workbench's dialogs are open. The palette's keys (Ctrl+K unless remapped) are the palette's own. */
import { useCallback, useState } from 'react';

export interface FolderPick {
  title: string;
  answer(path: string | null): void;
  /** Checks a chosen folder before the chooser closes: a text keeps it open, shown. */
  accept?: (path: string) => Promise<string | null>;
}

export function useDialogs() {
  const [searchOpen, setSearchOpen] = useState(false);
  const [compactOpen, setCompactOpen] = useState(false);
  const [cliOpen, setCliOpen] = useState(false);
  const [rewindOf, setRewindOf] = useState<string | null>(null);
  const [optionsOf, setOptionsOf] = useState<string | null>(null);
  const [folderPick, setFolderPick] = useState<FolderPick | null>(null);

  /** The page's own folder chooser, for shells without a folder dialog. */
  const pickFolder = useCallback(
    (title: string, accept?: (path: string) => Promise<string | null>) =>
      new Promise<string | null>((resolve) =>
        setFolderPick({
          title,
          accept,
          answer: (path) => {
            setFolderPick(null);
            resolve(path);
          },
        }),
      ),
    [],
  );

  const openSearch = useCallback(() => setSearchOpen(true), []);
  const openCompact = useCallback(() => setCompactOpen(true), []);
  const openCli = useCallback(() => setCliOpen(true), []);
  const openRewind = useCallback((id: string) => setRewindOf(id), []);
  const openOptions = useCallback((id: string) => setOptionsOf(id), []);

  return {
    searchOpen,
    compactOpen,
    cliOpen,
    rewindOf,
    optionsOf,
    folderPick,
    pickFolder,
    openSearch,
    openCompact,
    openCli,
    openRewind,
    openOptions,
    closeSearch: useCallback(() => setSearchOpen(false), []),
    closeCompact: useCallback(() => setCompactOpen(false), []),
    closeCli: useCallback(() => setCliOpen(false), []),
    closeRewind: useCallback(() => setRewindOf(null), []),
    closeOptions: useCallback(() => setOptionsOf(null), []),
  };
}

export type Dialogs = ReturnType<typeof useDialogs>;
