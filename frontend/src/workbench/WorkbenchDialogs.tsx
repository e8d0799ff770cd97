/** The workbench's dialogs, each drawn while it is open. */
import type { SessionRow } from '../api/session';
import { useT } from '../i18n/react';
import { CliSessionsDialog } from './CliSessionsDialog';
import { CompactDialog } from './CompactDialog';
import type { ConfirmRequest } from '../ui/Confirm';
import type { Dialogs } from './useDialogs';
import { FolderChooser } from '../ui/FolderChooser';
import { RewindDialog } from './RewindDialog';
import { SearchDialog } from './SearchDialog';
import { SessionOptionsDialog } from './SessionOptionsDialog';
import { isBusy, type StoreState } from './sessionStore';
import type { SetSetting, Settings } from './useAppSettings';

interface Props {
  dialogs: Dialogs;
  state: StoreState;
  sessions: SessionRow[];
  settings: Settings;
  setSetting: SetSetting;
  confirmCompact(note: string): Promise<string | null>;
  ask(request: ConfirmRequest): Promise<boolean>;
  select(id: string | null): void;
  reloadSessions(): Promise<void>;
  showToast(text: string, ms: number): void;
  /** Reads the chat's journal again when it is the one shown. */
  reloadShown(id: string): void;
}

export function WorkbenchDialogs({ dialogs: d, state, sessions, settings, setSetting, confirmCompact, ask, select, reloadSessions, showToast, reloadShown }: Props) {
  const t = useT();
  const viewedState = state.viewed ? (state.live[state.viewed]?.state ?? null) : null;
  const rewindOf = d.rewindOf;
  const options = d.optionsOf ? sessions.find((x) => x.id === d.optionsOf) : undefined;
  return (
    <>
      {d.compactOpen && (
        <CompactDialog
          busy={isBusy(viewedState)}
          mode={settings.compactionMode ?? 'summary'}
          detail={settings.compactionDetail ?? 'verbose'}
          onSetting={setSetting}
          onConfirm={confirmCompact}
          onClose={d.closeCompact}
        />
      )}
      {d.cliOpen && (
        <CliSessionsDialog
          ask={(body, button) => ask({ body, button })}
          onImported={() => void reloadSessions()}
          onOpen={(id) => {
            d.closeCli();
            void reloadSessions();
            select(id);
          }}
          onClose={d.closeCli}
        />
      )}
      {options && <SessionOptionsDialog session={options} onSaved={() => void reloadSessions()} onClose={d.closeOptions} />}
      {rewindOf && (
        <RewindDialog
          sessionId={rewindOf}
          live={!!state.live[rewindOf] && !['idle', 'disconnected'].includes(String(state.live[rewindOf]?.state))}
          ask={(body, button) => ask({ body, button })}
          onDone={() => {
            d.closeRewind();
            showToast(t('rewind.done'), 2400);
            reloadShown(rewindOf);
            void reloadSessions();
          }}
          onClose={d.closeRewind}
        />
      )}
    </>
  );
}

/** The dialogs drawn above the confirmation prompt: search and the page's folder chooser. */
export function WorkbenchPickers({ dialogs: d, select }: Pick<Props, 'dialogs' | 'select'>) {
  return (
    <>
      {d.searchOpen && (
        <SearchDialog
          onOpen={(id) => {
            d.closeSearch();
            select(id);
          }}
          onClose={d.closeSearch}
        />
      )}
      {d.folderPick && <FolderChooser title={d.folderPick.title} accept={d.folderPick.accept} onChoose={(p) => d.folderPick?.answer(p)} onCancel={() => d.folderPick?.answer(null)} />}
    </>
  );
}
