/** Settings › About: the version, the update and its preparation, and the components' licences. */
import { useState } from 'react';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { RELEASE_VERSION } from '../onboarding/version';
import { useConfirm } from '../ui/Confirm';
import { AppUpdate } from './AppUpdate';
import { NATIVE_COMPONENTS, PAGE_COMPONENTS, type Component } from './licences';
import { prepareForAppUpdate } from '../api/app';

/** Stops what the app runs beside its window before an update replaces it, and says what happened. */
export function PrepareForUpdate() {
  const t = useT();
  const [confirmElement, ask] = useConfirm();
  const [state, setState] = useState<{ kind: 'busy' | 'done' | 'error'; text?: string } | null>(null);
  const prepare = async () => {
    const ok = await ask({ title: t('controls.about.prepareTitle'), body: t('controls.about.prepareBody'), button: t('controls.about.prepare') });
    if (!ok) return;
    setState({ kind: 'busy' });
    try {
      await prepareForAppUpdate();
      setState({ kind: 'done' });
    } catch (e) {
      setState({ kind: 'error', text: errorText(e) });
    }
  };
  return (
    <div className="prepare-update" data-testid="about-prepare">
      {confirmElement}
      <p className="muted small">{t('controls.about.prepareHint')}</p>
      <div className="form-actions">
        <button
          type="button"
          className="secondary"
          data-testid="about-prepare-button"
          disabled={state?.kind === 'busy' || state?.kind === 'done'}
          onClick={() => void prepare()}
        >
          {state?.kind === 'busy' ? t('controls.about.preparing') : t('controls.about.prepare')}
        </button>
      </div>
      {state?.kind === 'done' && (
        <p className="form-note" role="status" data-testid="about-prepare-note">
          {t('controls.about.prepared')}
        </p>
      )}
      {state?.kind === 'error' && (
        <p className="form-error" role="alert" data-testid="about-prepare-note">
          {t('controls.about.prepareFailed', { error: state.text ?? '' })}
        </p>
      )}
    </div>
  );
}

function ComponentTable({ rows, testId }: { rows: readonly Component[]; testId: string }) {
  return (
    <table className="ledger-table" data-testid={testId}>
      <tbody>
        {rows.map((c) => (
          <tr key={c.name}>
            <td>{c.name}</td>
            <td className="muted">{c.licence}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function AboutPage() {
  const t = useT();
  return (
    <section className="settings-page about" data-testid="about-page">
      <h3>{t('controls.about.title')}</h3>
      <p data-testid="about-version">{t('controls.about.version', { version: RELEASE_VERSION })}</p>
      <h4>{t('controls.about.updates')}</h4>
      <AppUpdate />
      <PrepareForUpdate />
      <h4>{t('controls.about.licences')}</h4>
      <p className="muted small">{t('controls.about.licencesHint')}</p>
      <h5>{t('controls.about.pageComponents')}</h5>
      <ComponentTable rows={PAGE_COMPONENTS} testId="about-page-components" />
      <h5>{t('controls.about.nativeComponents')}</h5>
      <ComponentTable rows={NATIVE_COMPONENTS} testId="about-native-components" />
    </section>
  );
}
