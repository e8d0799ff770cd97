/** A page on the SSH host's loopback (a dev server, say) opened here through a port forward. */
import { useState } from 'react';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { sshBrowserPrepare } from '../api/ssh';
import type { SshBrowserPrepared } from '../host/contract';

export function SshTunnelForm({ alias }: { alias: string }) {
  const t = useT();
  const [url, setUrl] = useState('http://localhost:3000/');
  const [result, setResult] = useState<SshBrowserPrepared | null>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);

  const open = () => {
    setBusy(true);
    setError('');
    sshBrowserPrepare({ alias, url })
      .then(
        (r) => {
          setResult(r);
          if (!r.ok) setError(r.error ?? '');
          else window.open(r.displayUrl, '_blank', 'noopener');
        },
        (e: unknown) => setError(errorText(e)),
      )
      .finally(() => setBusy(false));
  };

  return (
    <form
      className="ssh-tunnel"
      data-testid="ssh-tunnel"
      onSubmit={(e) => {
        e.preventDefault();
        open();
      }}
    >
      <label className="field">
        <span>{t('ssh.tunnel.label', { host: alias })}</span>
        <input data-testid="ssh-tunnel-url" value={url} onChange={(e) => setUrl(e.currentTarget.value)} />
      </label>
      <button type="submit" className="secondary small" data-testid="ssh-tunnel-open" disabled={busy || !url.trim()}>
        {t('ssh.tunnel.open')}
      </button>
      {result?.ok && (
        <p className="side-muted small">
          {result.tunneled ? t('ssh.tunnel.via') : t('ssh.tunnel.direct')}{' '}
          <a href={result.displayUrl} target="_blank" rel="noopener noreferrer" data-testid="ssh-tunnel-link">
            {result.displayUrl}
          </a>
        </p>
      )}
      {error && <p className="side-error" role="alert">{error}</p>}
    </form>
  );
}
