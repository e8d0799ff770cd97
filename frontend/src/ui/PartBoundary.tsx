import { errorText } from '../host/errors';
import { Component, type ReactNode } from 'react';
import { useT } from '../i18n/react';

/** What a window shows when a part of it could not load or render, in place of an empty page. */
function PartFailed({ error }: { error: unknown }) {
  const t = useT();
  const message = errorText(error);
  return (
    <div className="error-banner part-failed" role="alert" data-testid="part-failed">
      <p>{t('error.banner', { message })}</p>
      <button type="button" onClick={() => window.location.reload()}>
        {t('common.reloadPage')}
      </button>
    </div>
  );
}

/**
 * Holds what its children threw while loading (a lazily loaded chunk the host no longer serves)
 * or rendering: without it React takes the whole window down and leaves it blank.
 */
export class PartBoundary extends Component<{ children: ReactNode }, { failed: boolean; error: unknown }> {
  state = { failed: false, error: null as unknown };

  static getDerivedStateFromError(error: unknown) {
    return { failed: true, error };
  }

  render() {
    return this.state.failed ? <PartFailed error={this.state.error} /> : this.props.children;
  }
}
