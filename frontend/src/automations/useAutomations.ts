import { errorText } from '../host/errors';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { automationRunnerStatus, automationsList, schedulesLaunchAgentSetEnabled, schedulesLaunchAgentStatus } from '../api/automations';
import { projectsList, type Project } from '../api/session';
import { listen } from '../host';
import type { Automation, AutomationRunnerStatus, KeepAliveStatus } from '../host/contract';

/**
 * The automations pane's reads: the list, the projects, the runner and the keep-alive, read again
 * after each change and each run the host tells of, and the error of the last call that failed.
 */
export function useAutomations() {
  const [list, setList] = useState<Automation[]>([]);
  const [projects, setProjects] = useState<Project[]>([]);
  const [runner, setRunner] = useState<AutomationRunnerStatus | null>(null);
  const [keepAlive, setKeepAlive] = useState<KeepAliveStatus | null>(null);
  const [lastErrors, setLastErrors] = useState<Record<string, string>>({});
  const [error, setError] = useState<string | null>(null);

  const reload = useCallback(() => {
    automationsList().then(setList, (e: unknown) => setError(errorText(e)));
    automationRunnerStatus().then(setRunner, () => setRunner(null));
    schedulesLaunchAgentStatus().then(setKeepAlive, () => setKeepAlive(null));
  }, []);

  useEffect(() => {
    reload();
    projectsList().then(setProjects, () => setProjects([]));
  }, [reload]);
  useEffect(() => listen('automation://ran', () => reload()), [reload]);
  useEffect(
    () =>
      listen('automation://error', (p) => {
        setLastErrors((prev) => ({ ...prev, [p.automationId]: p.error }));
        reload();
      }),
    [reload],
  );

  const trusted = useMemo(() => projects.filter((p) => p.trusted === true), [projects]);
  const projectName = (id: string | null) => (id ? projects.find((p) => p.id === id)?.name ?? id : null);

  const run = async (work: () => Promise<unknown>) => {
    setError(null);
    try {
      await work();
      reload();
      return true;
    } catch (e) {
      setError(errorText(e));
      return false;
    }
  };

  const setKeepAliveEnabled = async (enabled: boolean) => {
    setError(null);
    try {
      setKeepAlive(await schedulesLaunchAgentSetEnabled({ enabled }));
    } catch (e) {
      setError(errorText(e));
      reload();
    }
  };
  return { list, trusted, projectName, runner, keepAlive, setKeepAliveEnabled, lastErrors, error, reload, run };
}
