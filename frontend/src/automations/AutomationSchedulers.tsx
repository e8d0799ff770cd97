import { useState } from 'react';
import { schedulesLaunchAgentRevealHelper } from '../api/automations';
import type { AutomationRunnerStatus, KeepAliveStatus } from '../host/contract';
import { useFormats, useT } from '../i18n/react';

/** The app's own runner of the automations: whether it runs, its last tick, and what it can and cannot do. */
export function RunnerSection({ runner }: { runner: AutomationRunnerStatus | null }) {
  const t = useT();
  const formats = useFormats();
  return (
    <section data-testid="automation-runner">
      <h3>{t('automations.runner.title')}</h3>
      {runner && (
        <>
          <p data-testid="automation-runner-state">
            {runner.running
              ? t('automations.runner.running', {
                  count: runner.enabledCount,
                  when: runner.lastTickAt ? formats.dateTime(runner.lastTickAt) : t('automations.runner.noTick'),
                })
              : t('automations.runner.stopped')}
          </p>
          <p className="muted" data-testid="automation-runner-honesty">
            {t(runner.oneshotMode ? 'automations.runner.aboutOneshot' : 'automations.runner.about')}
          </p>
        </>
      )}
    </section>
  );
}

interface KeepAliveProps {
  keepAlive: KeepAliveStatus | null;
  onSwitch(enabled: boolean): void;
  /** Runs a call of the pane, which tells its failure and reloads after it. */
  run(work: () => Promise<unknown>): Promise<boolean>;
}

/** The keep-alive that starts the runner at sign-in: its switch, where it is installed, and its helper shown on disk. */
export function KeepAliveSection({ keepAlive, onSwitch, run }: KeepAliveProps) {
  const t = useT();
  const [helperPath, setHelperPath] = useState<string | null>(null);
  const reveal = () =>
    run(async () => {
      setHelperPath(await schedulesLaunchAgentRevealHelper());
    });
  return (
    <section data-testid="automation-keepalive">
      <h3>{t('automations.keepAlive.title')}</h3>
      {keepAlive && (
        <>
          <label>
            <input
              type="checkbox"
              role="switch"
              aria-checked={keepAlive.enabled}
              data-testid="automation-keepalive-switch"
              checked={keepAlive.enabled}
              onChange={(e) => onSwitch(e.target.checked)}
            />
            {t('automations.keepAlive.switch')}
          </label>
          <p data-testid="automation-keepalive-state">
            {keepAlive.installed && keepAlive.installedPlist
              ? t('automations.keepAlive.installed', { path: keepAlive.installedPlist })
              : t('automations.keepAlive.notInstalled')}
          </p>
          <p className="muted" data-testid="automation-keepalive-about">{t('automations.keepAlive.about')}</p>
        </>
      )}
      <button type="button" data-testid="automation-keepalive-reveal" onClick={() => void reveal()}>
        {t('automations.keepAlive.reveal')}
      </button>
      {helperPath && <p data-testid="automation-keepalive-path">{t('automations.keepAlive.revealed', { path: helperPath })}</p>}
    </section>
  );
}
