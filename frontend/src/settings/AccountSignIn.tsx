import { errorText } from '../host/errors';
import { useState } from 'react';
import type { AccountLoginResult, AccountStatus } from '../host/contract';
import { useT } from '../i18n/react';
import type { AccountApi } from '../api/account';
import { channelNames, checkPastedCode, identityName, loginResultText } from './accountModel';

type LoginState =
  | { phase: 'idle' }
  | { phase: 'running'; method: 'oauth' | 'device' }
  | { phase: 'done'; result: AccountLoginResult };

interface Props {
  api: AccountApi;
  status: AccountStatus | null;
  busy: boolean;
  run(label: string, work: () => Promise<unknown>, done?: string): Promise<void>;
  /** Reads the status and the saved accounts again once a sign-in ends. */
  onSignedIn(): Promise<void>;
  onError(text: string | null): void;
  onNotice(text: string | null): void;
}

/** Who is signed in, and the sign-in in the browser (with a pasted code) or by a device code, or the sign-out. */
export function AccountSignIn({ api, status, busy, run, onSignedIn, onError, onNotice }: Props) {
  const t = useT();
  const [login, setLogin] = useState<LoginState>({ phase: 'idle' });
  const [code, setCode] = useState('');
  const profile = status?.profile;

  const startLogin = async (method: 'oauth' | 'device') => {
    onError(null);
    onNotice(null);
    setCode('');
    setLogin({ phase: 'running', method });
    try {
      const result = await api.login(method);
      setLogin({ phase: 'done', result });
      await onSignedIn();
    } catch (e) {
      setLogin({ phase: 'idle' });
      onError(errorText(e));
    }
  };

  const submitCode = async () => {
    const problem = checkPastedCode(code);
    if (problem) {
      onError(t(problem));
      return;
    }
    try {
      // a code pasted while the CLI is still starting waits for it a little
      for (let attempt = 0; ; attempt += 1) {
        try {
          await api.submitCode(code.trim());
          break;
        } catch (e) {
          if (attempt >= 20 || !/no active login waiting/.test(errorText(e))) throw e;
          await new Promise((r) => window.setTimeout(r, 250));
        }
      }
      onNotice(t('account.codeSent'));
      onError(null);
    } catch (e) {
      onError(errorText(e));
    }
  };

  return (
    <section>
      <h3>{t('account.signInTitle')}</h3>
      <p data-testid="account-identity">
        <strong>{identityName(profile, t)}</strong>
        {profile?.expired && <span className="muted"> {t('account.expired')}</span>}
        {status && <span className="muted"> · {channelNames[status.channel] ? t(channelNames[status.channel]!) : status.channel}</span>}
      </p>
      {status && !status.cliFound && <p className="muted">{t('account.noCli')}</p>}
      {login.phase === 'running' ? (
        <LoginWaiting method={login.method} code={code} onCode={setCode} onSubmit={() => void submitCode()} onCancel={() => void api.cancelLogin()} />
      ) : (
        <div className="row">
          <button type="button" data-testid="account-login-oauth" onClick={() => void startLogin('oauth')}>
            {t('account.loginBrowser')}
          </button>
          <button type="button" data-testid="account-login-device" onClick={() => void startLogin('device')}>
            {t('account.loginDevice')}
          </button>
          {profile?.signedIn && (
            <button
              type="button"
              data-testid="account-logout"
              disabled={busy}
              onClick={() => void run('logout', () => api.logout(), t('account.signedOut'))}
            >
              {t('account.logout')}
            </button>
          )}
        </div>
      )}
      {login.phase === 'done' && <LoginResult result={login.result} />}
    </section>
  );
}

interface WaitingProps {
  method: 'oauth' | 'device';
  code: string;
  onCode(code: string): void;
  onSubmit(): void;
  onCancel(): void;
}

/** A sign-in under way: where to finish it, and for the browser's the field for the code it shows. */
function LoginWaiting({ method, code, onCode, onSubmit, onCancel }: WaitingProps) {
  const t = useT();
  return (
    <div data-testid="account-login-running">
      <p>
        {method === 'device' ? t('account.waitingDevice') : t('account.finishInBrowser')}
      </p>
      {method === 'oauth' && (
        <div className="row">
          <input
            aria-label={t('account.codeLabel')}
            data-testid="account-code-input"
            value={code}
            onChange={(e) => onCode(e.target.value)}
            placeholder={t('account.codePlaceholder')}
          />
          <button type="button" data-testid="account-code-submit" onClick={onSubmit}>
            {t('account.codeSubmit')}
          </button>
        </div>
      )}
      <button type="button" data-testid="account-login-cancel" onClick={onCancel}>
        {t('common.cancel')}
      </button>
    </div>
  );
}

/** How the last sign-in ended, with the device code and page to enter it on where it gave them. */
function LoginResult({ result }: { result: AccountLoginResult }) {
  const t = useT();
  return (
    <div data-testid="account-login-result" className={result.ok ? 'ok' : 'error'}>
      <p data-testid="account-login-message">{loginResultText(t, result)}</p>
      {result.deviceCode !== null && (
        <p>
          {t('account.deviceCode')} <code data-testid="account-device-code">{result.deviceCode}</code>
        </p>
      )}
      {result.deviceUrl && <p className="muted">{result.deviceUrl}</p>}
    </div>
  );
}
