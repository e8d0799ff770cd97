import { errorText } from '../host/errors';
import { type ReactNode, useCallback, useEffect, useRef, useState } from 'react';
import { openExternalUrl } from '../api/session';
import { useT } from '../i18n/react';
import { useDialog } from '../ui/overlay';
import type { HostCall } from '../api/call';
import type { McpOAuthStart, McpOAuthStatus, PluginAuthStatus } from '../host/contract';
import { type PluginAuthCommand, mcpOauthStart, mcpOauthStatus, pluginMcpAuth } from '../api/extensions';

/** A remote MCP server row's sign-in, and the plugin servers' own sign-in panel. */
export function McpSignIn(props: { name: string; authKind?: string | null; transport?: string | null }) {
  if (props.authKind === 'agora-api') return <PluginSignIn name={props.name} />;
  if (!props.transport || props.transport === 'stdio') return null;
  return <OAuthSignIn name={props.name} />;
}

/** Starts the browser sign-in and follows it once a second until it succeeds or fails. */
function OAuthSignIn({ name }: { name: string }) {
  const t = useT();
  const [start, setStart] = useState<McpOAuthStart | null>(null);
  const [status, setStatus] = useState<McpOAuthStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const timer = useRef<number | null>(null);

  const stopPolling = () => {
    if (timer.current !== null) window.clearInterval(timer.current);
    timer.current = null;
  };
  useEffect(() => stopPolling, []);

  const poll = useCallback(async () => {
    try {
      const next = await mcpOauthStatus({ name });
      setStatus(next);
      if (next.phase === 'success' || next.phase === 'error') stopPolling();
    } catch (e: unknown) {
      setError(errorText(e));
      stopPolling();
    }
  }, [name]);

  const begin = async () => {
    stopPolling();
    setBusy(true);
    setError(null);
    setStatus(null);
    setStart(null);
    try {
      const started = await mcpOauthStart({ name });
      setStart(started);
      timer.current = window.setInterval(() => void poll(), 1000);
    } catch (e: unknown) {
      const message = errorText(e);
      // The host stops a sign-in whose token would be meant for another server.
      const other = /names another server as its resource: (.+)$/.exec(message)?.[1];
      setError(other ? t('signin.oauth.otherResource', { resource: other }) : message);
    } finally {
      setBusy(false);
    }
  };

  const done = status?.phase === 'success' || status?.phase === 'error';
  // The host's phase in the page's words; a failure keeps the host's detail.
  const statusText = (): string => {
    if (!status || status.phase === 'pending') return t('signin.oauth.waiting');
    if (status.phase === 'idle') return t('signin.oauth.lost');
    if (status.phase === 'success') return /no refresh_token/i.test(status.message) ? t('signin.oauth.doneShort') : t('signin.oauth.done');
    if (/timed out/i.test(status.message)) return t('signin.oauth.timedOut');
    return t('signin.oauth.failed', { error: status.message });
  };
  return (
    <span className="mcp-signin" data-testid="mcp-signin" data-name={name}>
      <button type="button" disabled={busy} data-testid={`mcp-signin-${name}`} onClick={() => void begin()}>
        {busy ? t('signin.starting') : done ? t('signin.again') : t('signin.start')}
      </button>
      {start && !done && (
        <>
          {' '}
          <a href={start.authUrl} target="_blank" rel="noreferrer" data-testid="mcp-signin-url">
            {t('signin.link')}
          </a>{' '}
          <button type="button" data-testid="mcp-signin-open" onClick={() => void openExternalUrl(start.authUrl).catch((e: unknown) => setError(errorText(e)))}>
            {t('signin.open')}
          </button>
        </>
      )}
      {(status || start) && (
        <span
          className={status?.phase === 'error' ? 'error' : 'muted'}
          role="status"
          data-testid="mcp-signin-status"
          data-phase={status?.phase ?? 'starting'}
          style={{ display: 'block', minWidth: '18em' }}
        >
          {statusText()}
        </span>
      )}
      {error && (
        <span className="error" role="alert" data-testid="mcp-signin-error" style={{ display: 'block' }}>
          {error}
        </span>
      )}
    </span>
  );
}

const emptyKeys = { apiKey: '', apiSecret: '', accessToken: '', accessTokenSecret: '' };

/** A plugin server that signs in through its own script: status, OAuth 2, the four keys, sign-out. */
function PluginSignIn({ name }: { name: string }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const [status, setStatus] = useState<PluginAuthStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [clientId, setClientId] = useState('');
  const [clientSecret, setClientSecret] = useState('');
  const [keys, setKeys] = useState(emptyKeys);

  const run = useCallback(async (call: HostCall<PluginAuthCommand>, after?: () => void) => {
    setBusy(true);
    setError(null);
    try {
      setStatus(await pluginMcpAuth(...call));
      after?.();
    } catch (e: unknown) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }, []);

  const toggle = () => {
    if (!open) void run(['plugin_mcp_auth_status', { name }]);
    setOpen(!open);
  };

  const key = (field: keyof typeof emptyKeys, label: string, secret: boolean) => (
    <label style={{ display: 'block' }}>
      {label}{' '}
      <input
        type={secret ? 'password' : 'text'}
        autoComplete="off"
        data-testid={`plugin-auth-${field}`}
        value={keys[field]}
        onChange={(e) => {
          const value = e.currentTarget.value;
          setKeys((k) => ({ ...k, [field]: value }));
        }}
      />
    </label>
  );

  return (
    <span className="mcp-plugin-signin" data-name={name}>
      <button type="button" data-testid={`mcp-plugin-auth-${name}`} aria-expanded={open} onClick={toggle}>
        {t('signin.plugin.open')}
      </button>
      {open && (
        <SignInDialog label={t('signin.plugin.title', { name })} onClose={() => setOpen(false)}>
          <h3>{t('signin.plugin.title', { name })}</h3>
          <p className="muted" role="status" data-testid="plugin-auth-status" data-authorized={status ? String(status.authorized) : undefined}>
            {busy
              ? t('signin.plugin.working')
              : !status
                ? t('signin.plugin.loading')
                : !status.hasCli
                  ? t('signin.plugin.noCli')
                  : status.authorized
                    ? status.username
                      ? t('signin.plugin.authorized', { username: status.username, method: status.method })
                      : t('signin.plugin.authorizedNoUser', { method: status.method })
                    : t('signin.plugin.unauthorized')}
          </p>
          {error && (
            <p className="error" role="alert" data-testid="plugin-auth-error">
              {error}
            </p>
          )}
          {status?.hasCli && (
            <>
              <form
                data-testid="plugin-auth-oauth2"
                onSubmit={(e) => {
                  e.preventDefault();
                  void run(['plugin_mcp_auth_oauth2', { name, clientId, clientSecret }], () => setClientSecret(''));
                }}
              >
                <h4>{t('signin.plugin.oauth2')}</h4>
                {status.callback && <p className="muted">{t('signin.plugin.callback', { url: status.callback })}</p>}
                <label style={{ display: 'block' }}>
                  {t('signin.plugin.clientId')} <input type="text" autoComplete="off" data-testid="plugin-auth-clientId" value={clientId} onChange={(e) => setClientId(e.currentTarget.value)} />
                </label>
                <label style={{ display: 'block' }}>
                  {t('signin.plugin.clientSecret')}{' '}
                  <input type="password" autoComplete="off" data-testid="plugin-auth-clientSecret" value={clientSecret} onChange={(e) => setClientSecret(e.currentTarget.value)} />
                </label>
                <button type="submit" disabled={busy || !clientId.trim()} data-testid="plugin-auth-oauth2-submit">
                  {t('signin.plugin.oauth2Submit')}
                </button>
              </form>
              <form
                data-testid="plugin-auth-keys"
                onSubmit={(e) => {
                  e.preventDefault();
                  void run(['plugin_mcp_auth_save_tokens', { name, ...keys }], () => setKeys(emptyKeys));
                }}
              >
                <h4>{t('signin.plugin.keys')}</h4>
                {key('apiKey', t('signin.plugin.apiKey'), false)}
                {key('apiSecret', t('signin.plugin.apiSecret'), true)}
                {key('accessToken', t('signin.plugin.accessToken'), false)}
                {key('accessTokenSecret', t('signin.plugin.accessTokenSecret'), true)}
                <button type="submit" disabled={busy || Object.values(keys).some((v) => !v.trim())} data-testid="plugin-auth-keys-submit">
                  {t('signin.plugin.keysSubmit')}
                </button>
              </form>
            </>
          )}
          <div className="prompt-actions">
            {status?.hasCli && (
              <button type="button" disabled={busy || !status.authorized} data-testid="plugin-auth-logout" onClick={() => void run(['plugin_mcp_auth_logout', { name }])}>
                {t('signin.plugin.logout')}
              </button>
            )}
            <button type="button" data-testid="plugin-auth-close" onClick={() => setOpen(false)}>
              {t('signin.plugin.close')}
            </button>
          </div>
        </SignInDialog>
      )}
    </span>
  );
}

/** The sign-in panel over the page: Escape or its Close button close it, the focus stays inside. */
function SignInDialog({ label, onClose, children }: { label: string; onClose(): void; children: ReactNode }) {
  const ref = useDialog(onClose);
  return (
    <div className="modal-backdrop" role="presentation">
      <div ref={ref} className="modal mcp-plugin-auth-panel" data-testid="mcp-plugin-auth-panel" role="dialog" aria-modal="true" aria-label={label}>
        {children}
      </div>
    </div>
  );
}
