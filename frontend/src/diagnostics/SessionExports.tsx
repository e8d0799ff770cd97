import { IconFileZip, IconMarkdown, IconTimeline } from '@tabler/icons-react';
import { useState } from 'react';
import { exportBytesSave, exportSessionBundle, sessionCliExport, sessionTraceExport } from '../api/diagnostics';
import { hostServes } from '../host';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { base64Utf8, downloadText } from '../ui/download';
import { isDialogUnavailable } from '../ui/folderChooser';
import { hostDownloadOf, startHostDownload } from './hostDownload';
import type { ExportBytesSaved, ExportSaved } from '../host/contract';

/**
 * The session menu's exports made by the host and the CLI: the diagnostic ZIP, the CLI's Markdown
 * and the trace archive. The mirror runs no CLI: it offers the other two.
 */
export function SessionExportItems({ sessionId }: { sessionId: string }) {
  const t = useT();
  const [state, setState] = useState<{ text: string; failed: boolean } | 'running' | null>(null);
  const run = (work: () => Promise<string>) => {
    setState('running');
    work().then(
      (text) => setState({ text, failed: false }),
      (e: unknown) => setState({ text: isDialogUnavailable(e) ? t('sessionExport.noSaveDialog') : errorText(e), failed: true }),
    );
  };
  const savedText = (out: ExportSaved | ExportBytesSaved) => {
    // A page without a save dialog gets the host's file through the browser's download.
    const download = hostDownloadOf(out);
    if (download) {
      startHostDownload(download);
      return t('sessionExport.downloaded', { name: download.name });
    }
    return out.path ? t('sessionExport.saved', { path: out.path }) : t('sessionExport.cancelled');
  };
  const busy = state === 'running';
  return (
    <>
      <button
        type="button"
        role="menuitem"
        data-testid="session-export-bundle"
        disabled={busy}
        onClick={() => run(async () => savedText(await exportSessionBundle({ sessionId })))}
      >
        <IconFileZip size={14} /> {t('sessionExport.bundle')}
      </button>
      {hostServes('session_cli_export') && (
        <button
          type="button"
          role="menuitem"
          data-testid="session-export-cli"
          disabled={busy}
          onClick={() =>
            run(async () => {
              const out = await sessionCliExport({ sessionId });
              const name = `vorrel-cli-export-${out.agentSessionId.slice(0, 8)}.md`;
              try {
                const saved = await exportBytesSave({
                  bytesBase64: base64Utf8(out.markdown),
                  defaultName: name,
                  dialogTitle: t('sessionExport.cliTitle'),
                  filterName: 'Markdown',
                  extensions: ['md'],
                });
                return savedText(saved);
              } catch (error) {
                // A browser on the page server has no save dialog: it downloads the file.
                if (!isDialogUnavailable(error)) throw error;
                downloadText(name, out.markdown);
                return t('sessionExport.downloaded', { name });
              }
            })
          }
        >
          <IconMarkdown size={14} /> {t('sessionExport.cli')}
        </button>
      )}
      <button
        type="button"
        role="menuitem"
        data-testid="session-export-trace"
        disabled={busy}
        onClick={() => run(async () => savedText(await sessionTraceExport({ sessionId, localOnly: true })))}
      >
        <IconTimeline size={14} /> {t('sessionExport.trace')}
      </button>
      {/* the line wraps inside the menu's width: a long path would widen the menu, and the menu
          narrowing again under the pointer as the next export starts would close it */}
      {busy && (
        <p className="muted menu-outcome" role="status" data-testid="session-export-outcome">
          {t('sessionExport.running')}
        </p>
      )}
      {state && state !== 'running' && (
        <p role={state.failed ? 'alert' : 'status'} className={`${state.failed ? 'error' : 'muted'} menu-outcome`} data-testid="session-export-outcome">
          {state.text}
        </p>
      )}
    </>
  );
}
