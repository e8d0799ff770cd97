import { useCallback, useEffect, useState } from 'react';
import { listen } from '../host';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { isDialogUnavailable } from '../ui/folderChooser';
import { cliVerdict, settingsAfterSetup, type CliProbeAnswer, type InstallProgress } from './setup';
import { cliInstallLatest, pickCliBinary, probeCli } from '../api/cli';
import { readSettings, saveSettingsChanges } from '../api/settings';

export type Install = { kind: 'idle' } | { kind: 'running'; progress: InstallProgress | null } | { kind: 'failed'; message: string };

/** A CLI the user may confirm: the one found, and the path they chose (null when it was found by itself). */
export interface Candidate {
  probe: CliProbeAnswer;
  manualPath: string | null;
}

/**
 * The set-up screen's work: the install with its progress, the searches for a CLI (found by itself,
 * typed or picked) that offer one the user may confirm, and the settings stored once they confirm
 * it or skip.
 */
export function useCliSetup(probe: CliProbeAnswer, onDone: (how: 'done' | 'skipped') => void) {
  const t = useT();
  const [candidate, setCandidate] = useState<Candidate | null>(null);
  // a stored path that is not the agent is passed over at start-up: the screen says why
  const [note, setNote] = useState<string | null>(probe.manualRefusal ?? null);
  const [path, setPath] = useState('');
  const [busy, setBusy] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);

  const offer = useCallback(
    (answer: CliProbeAnswer, manualPath: string | null, missingText: string) => {
      if (cliVerdict(answer) === 'usable') {
        setCandidate({ probe: answer, manualPath });
        setNote(null);
      } else {
        setCandidate(null);
        setNote(missingText);
      }
    },
    [],
  );

  const check = useCallback(
    async (manualPath: string | null) => {
      setBusy(true);
      try {
        const answer = await probeCli({ manualPath });
        if (manualPath !== null && answer.manualRefusal) {
          // any program answers --version: only the agent's own answer makes the file usable (a
          // refused file is passed over, so the answer may name another CLI: it is not offered)
          setCandidate(null);
          setNote(answer.manualRefusal);
          return;
        }
        const places = (answer.candidatesTried ?? []).slice(0, 6).join(', ');
        // a manual path that does not work must not be confirmed through another candidate
        const usedManual = manualPath !== null && answer.source !== 'manual' ? { ...answer, found: false } : answer;
        offer(usedManual, manualPath, manualPath ? t('setup.pathNotUsable', { path: manualPath }) : t('setup.stillMissing', { places: places || '—' }));
      } catch (e) {
        setNote(errorText(e));
      } finally {
        setBusy(false);
      }
    },
    [offer, t],
  );

  const installed = useCallback((answer: CliProbeAnswer) => offer(answer, null, t('setup.stillMissing', { places: answer.path ?? '—' })), [offer, t]);
  const { install, runInstall } = useCliInstall(installed, setNote);

  // where the shell has no file dialog (the page in a browser), the page's own chooser picks it
  const [choosing, setChoosing] = useState(false);
  const pick = useCallback(async () => {
    try {
      const chosen = await pickCliBinary();
      if (typeof chosen === 'string' && chosen) {
        setPath(chosen);
        await check(chosen);
      }
    } catch (e) {
      if (isDialogUnavailable(e)) setChoosing(true);
      else setNote(errorText(e));
    }
  }, [check]);
  /** The program picked in the page's chooser (the first ticked), or none when it was closed. */
  const picked = useCallback(
    async (paths: string[] | null) => {
      setChoosing(false);
      const chosen = paths?.[0];
      if (!chosen) return;
      setPath(chosen);
      await check(chosen);
    },
    [check],
  );

  const finish = useCallback(
    async (outcome: Parameters<typeof settingsAfterSetup>[1]) => {
      setBusy(true);
      setSaveError(null);
      try {
        const current = await readSettings();
        await saveSettingsChanges(current, settingsAfterSetup(current, outcome));
        onDone(outcome.kind);
      } catch (e) {
        setSaveError(t('setup.saveFailed', { message: errorText(e) }));
        setBusy(false);
      }
    },
    [onDone, t],
  );

  return { install, candidate, note, path, setPath, busy, saveError, check, runInstall, pick, choosing, picked, finish };
}

/**
 * The install of the latest CLI with its progress as the host reports it; once it is over, the
 * CLI is looked for again and `installed` is told what was found.
 */
function useCliInstall(installed: (answer: CliProbeAnswer) => void, setNote: (note: string | null) => void) {
  const [install, setInstall] = useState<Install>({ kind: 'idle' });
  const running = install.kind === 'running';
  useEffect(() => {
    if (!running) return;
    return listen('setup://cli-install-progress', (progress) =>
      setInstall((now) => (now.kind === 'running' ? { kind: 'running', progress } : now)),
    );
  }, [running]);
  const runInstall = useCallback(async () => {
    setInstall({ kind: 'running', progress: null });
    setNote(null);
    try {
      await cliInstallLatest({ allowUnverified: null });
      const answer = await probeCli({ manualPath: null });
      setInstall({ kind: 'idle' });
      installed(answer);
    } catch (e) {
      setInstall({ kind: 'failed', message: errorText(e) });
    }
  }, [installed, setNote]);
  return { install, runInstall };
}
