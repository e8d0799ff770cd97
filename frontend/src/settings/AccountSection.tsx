import { OfficialKeyField } from './OfficialKeyField';
import { useConfirm } from '../ui/Confirm';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { useFormats, useT } from '../i18n/react';
import type { AccountLoginResult, AccountQuotaList, AccountStatus, AccountsList } from '../host/contract';
import { type AccountApi, accountApi } from '../api/account';
import {
  channelNames,
  checkPastedCode,
  errorText,
  heatLevel,
  heatmapWeeks,
  identityName,
  loginResultText,
  percentText,
} from './accountModel';

const heatColours = ['var(--panel-2, #2a2a2a)', '#0e4429', '#006d32', '#26a641', '#39d353'];

type LoginState =
  | { phase: 'idle' }
  | { phase: 'running'; method: 'oauth' | 'device' }
  | { phase: 'done'; result: AccountLoginResult };

/** Settings → Account: sign-in, saved accounts, status, quota and local usage. */
export function AccountSection({ api: given }: { api?: AccountApi }) {
  const t = useT();
  const api = useMemo(() => given ?? accountApi(), [given]);
  const [status, setStatus] = useState<AccountStatus | null>(null);
  const [accounts, setAccounts] = useState<AccountsList>({ profiles: [], activeId: null });
  const [login, setLogin] = useState<LoginState>({ phase: 'idle' });
  const [code, setCode] = useState('');
  const [confirmElement, ask] = useConfirm();
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [saveLabel, setSaveLabel] = useState('');
  const [renaming, setRenaming] = useState<{ id: string; label: string } | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [quota, setQuota] = useState<AccountQuotaList | null>(null);

  const reload = useCallback(
    async (refreshBilling: boolean) => {
      setRefreshing(true);
      try {
        const [s, list] = await Promise.all([api.status(refreshBilling), api.list()]);
        setStatus(s);
        setAccounts(list);
      } catch (e) {
        setError(errorText(e));
      } finally {
        setRefreshing(false);
      }
    },
    [api],
  );

  useEffect(() => {
    let live = true;
    Promise.all([api.status(false), api.list()])
      .then(([s, list]) => {
        if (!live) return;
        setStatus(s);
        setAccounts(list);
      })
      .catch((e: unknown) => {
        if (live) setError(errorText(e));
      });
    return () => {
      live = false;
    };
  }, [api]);

  const run = async (label: string, work: () => Promise<unknown>, done?: string) => {
    setBusy(label);
    setError(null);
    setNotice(null);
    try {
      await work();
      if (done) setNotice(done);
      await reload(false);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(null);
    }
  };

  const startLogin = async (method: 'oauth' | 'device') => {
    setError(null);
    setNotice(null);
    setCode('');
    setLogin({ phase: 'running', method });
    try {
      const result = await api.login(method);
      setLogin({ phase: 'done', result });
      await reload(false);
    } catch (e) {
      setLogin({ phase: 'idle' });
      setError(errorText(e));
    }
  };

  const submitCode = async () => {
    const problem = checkPastedCode(code);
    if (problem) {
      setError(t(problem));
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
      setNotice(t('account.codeSent'));
      setError(null);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const profile = status?.profile;
  const billing = status?.billing;

  return (
    <div className="account-section" data-testid="account-section">
      {confirmElement}
      {error && (
        <p className="error" role="alert" data-testid="account-error">
          {error}
        </p>
      )}
      {notice && <p className="muted" data-testid="account-notice">{notice}</p>}

      <section>
        <h3>{t('account.signInTitle')}</h3>
        <p data-testid="account-identity">
          <strong>{identityName(profile, t)}</strong>
          {profile?.expired && <span className="muted"> {t('account.expired')}</span>}
          {status && <span className="muted"> · {channelNames[status.channel] ? t(channelNames[status.channel]!) : status.channel}</span>}
        </p>
        {status && !status.cliFound && <p className="muted">{t('account.noCli')}</p>}
        {login.phase === 'running' ? (
          <div data-testid="account-login-running">
            <p>
              {login.method === 'device' ? t('account.waitingDevice') : t('account.finishInBrowser')}
            </p>
            {login.method === 'oauth' && (
              <div className="row">
                <input
                  aria-label={t('account.codeLabel')}
                  data-testid="account-code-input"
                  value={code}
                  onChange={(e) => setCode(e.target.value)}
                  placeholder={t('account.codePlaceholder')}
                />
                <button type="button" data-testid="account-code-submit" onClick={() => void submitCode()}>
                  {t('account.codeSubmit')}
                </button>
              </div>
            )}
            <button type="button" data-testid="account-login-cancel" onClick={() => void api.cancelLogin()}>
              {t('common.cancel')}
            </button>
          </div>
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
                disabled={busy !== null}
                onClick={() => void run('logout', () => api.logout(), t('account.signedOut'))}
              >
                {t('account.logout')}
              </button>
            )}
          </div>
        )}
        {login.phase === 'done' && (
          <div data-testid="account-login-result" className={login.result.ok ? 'ok' : 'error'}>
            <p data-testid="account-login-message">{loginResultText(t, login.result)}</p>
            {login.result.deviceCode !== null && (
              <p>
                {t('account.deviceCode')} <code data-testid="account-device-code">{login.result.deviceCode}</code>
              </p>
            )}
            {login.result.deviceUrl && <p className="muted">{login.result.deviceUrl}</p>}
          </div>
        )}
      </section>

      <OfficialKeyField />

      <section>
        <h3>{t('account.savedTitle')}</h3>
        {accounts.profiles.length === 0 ? (
          <p className="muted">{t('account.noneSaved')}</p>
        ) : (
          <ul className="account-list" data-testid="account-list">
            {accounts.profiles.map((a) => (
              <li key={a.id} data-testid="account-item" data-active={a.id === accounts.activeId}>
                {renaming?.id === a.id ? (
                  <>
                    <input
                      aria-label={t('account.nameLabel')}
                      value={renaming.label}
                      onChange={(e) => setRenaming({ id: a.id, label: e.target.value })}
                    />
                    <button
                      type="button"
                      disabled={!renaming.label.trim()}
                      onClick={() =>
                        void run('rename', async () => {
                          await api.rename(a.id, renaming.label);
                          setRenaming(null);
                        })
                      }
                    >
                      {t('common.save')}
                    </button>
                    <button type="button" onClick={() => setRenaming(null)}>
                      {t('common.cancel')}
                    </button>
                  </>
                ) : (
                  <>
                    <span data-testid="account-label">{a.label}</span>
                    {a.email && a.email !== a.label && <span className="muted"> {a.email}</span>}
                    {a.id === accounts.activeId && <span className="muted"> · {t('account.active')}</span>}
                    {quota && <QuotaLine quota={quota} id={a.id} />}
                    <button
                      type="button"
                      data-testid="account-switch"
                      disabled={busy !== null || a.id === accounts.activeId}
                      onClick={() => void run('switch', () => api.switchTo(a.id), t('account.switched', { label: a.label }))}
                    >
                      {t('account.switch')}
                    </button>
                    <button type="button" onClick={() => setRenaming({ id: a.id, label: a.label })}>
                      {t('account.rename')}
                    </button>
                    <button
                      type="button"
                      data-testid="account-remove"
                      disabled={busy !== null}
                      onClick={() =>
                        void ask({ body: t('account.removeAsk', { label: a.label }), button: t('account.remove') }).then(
                          (ok) => {
                            if (!ok) return;
                            void run('remove', () =>
                              api.remove(a.id).catch((e: unknown) => {
                                throw new Error(`${t('account.removeFailed', { label: a.label })} (${errorText(e)})`);
                              }),
                            );
                          },
                        )
                      }
                    >
                      {t('account.remove')}
                    </button>
                  </>
                )}
              </li>
            ))}
          </ul>
        )}
        {accounts.profiles.length > 0 && (
          <div className="row">
            <button
              type="button"
              data-testid="account-quota"
              disabled={busy !== null}
              onClick={() => void run('quota', async () => setQuota(await api.quota()))}
            >
              {t('account.checkQuota')}
            </button>
          </div>
        )}
        {profile?.signedIn && (
          <div className="row">
            <input aria-label={t('account.saveNameLabel')} value={saveLabel} placeholder={t('account.saveNamePlaceholder')} onChange={(e) => setSaveLabel(e.target.value)} />
            <button
              type="button"
              data-testid="account-save-current"
              disabled={busy !== null}
              onClick={() => void run('save', () => api.saveCurrent(saveLabel.trim() || null), t('account.saved'))}
            >
              {t('account.saveCurrent')}
            </button>
          </div>
        )}
      </section>

      <QuotaSection
        billing={billing}
        refreshing={refreshing}
        onRefresh={() => void reload(true)}
        onUsage={() => void run('usage', () => api.openUsage())}
        onSubscribe={() => void run('subscribe', () => api.openSubscribe())}
      />

      <LocalUsage status={status} />
    </div>
  );
}

/** A saved account's remaining quota, or why it is not known. */
function QuotaLine({ quota, id }: { quota: AccountQuotaList; id: string }) {
  const t = useT();
  const formats = useFormats();
  const item = quota.items.find((q) => q.id === id);
  if (!item || !item.available || item.remainingPercent === null)
    return <span className="muted" data-testid="account-quota-line"> · {t('account.quotaUnknown')}</span>;
  const left = String(Math.round(item.remainingPercent));
  return (
    <span className="muted" data-testid="account-quota-line">
      {' '}
      · {item.resetsAt ? t('account.leftResets', { left, when: formats.date(item.resetsAt) }) : t('account.left', { left })}
    </span>
  );
}

interface QuotaProps {
  billing: AccountStatus['billing'] | undefined;
  refreshing: boolean;
  onRefresh: () => void;
  onUsage: () => void;
  onSubscribe: () => void;
}

/** The signed-in account's plan and quota, with the host's usage and subscription pages. */
function QuotaSection({ billing, refreshing, onRefresh, onUsage, onSubscribe }: QuotaProps) {
  const t = useT();
  const formats = useFormats();
  return (
    <section data-testid="account-quota">
      <h3>{t('account.quotaTitle')}</h3>
      {billing ? (
        <>
          <p>
            {billing.subscriptionTier ?? t('account.noTier')}
            {billing.available && (
              <span>
                {' '}
                · {t('account.usedLeft', { used: percentText(billing.creditUsagePercent), left: percentText(billing.remainingPercent) })}
              </span>
            )}
          </p>
          {billing.resetsAt && <p className="muted">{t('account.resets', { when: formats.dateTime(billing.resetsAt) })}</p>}
          {billing.message && <p className="muted">{billing.message}</p>}
          {billing.products.length > 0 && (
            <ul>
              {billing.products.map((p, i) => (
                <li key={`${p.productId}-${i}`}>
                  {p.label}: {percentText(p.usedPercent)}
                </li>
              ))}
            </ul>
          )}
        </>
      ) : (
        <p className="muted">{t('common.loading')}</p>
      )}
      <div className="row">
        <button type="button" data-testid="account-refresh" disabled={refreshing} onClick={onRefresh}>
          {refreshing ? t('account.refreshing') : t('account.refresh')}
        </button>
        <button type="button" onClick={onUsage}>
          {t('account.usagePage')}
        </button>
        <button type="button" onClick={onSubscribe}>
          {t('account.subscribe')}
        </button>
      </div>
    </section>
  );
}

/** The local usage: a year's heatmap of requests and the latest calls. */
function LocalUsage({ status }: { status: AccountStatus | null }) {
  const t = useT();
  const formats = useFormats();
  const heatmap = status?.heatmap ?? [];
  const busiest = Math.max(0, ...heatmap.map((d) => d.requests));
  const weeks = heatmapWeeks(heatmap);
  const totalRequests = heatmap.reduce((n, d) => n + d.requests, 0);
  const totalTokens = heatmap.reduce((n, d) => n + d.tokens, 0);
  return (
    <section data-testid="account-usage">
      <h3>{t('account.localUsage')}</h3>
      <p className="muted">{t('account.yearTotals', { sessions: totalRequests, tokens: formats.number(totalTokens) })}</p>
      <div className="heatmap" data-testid="account-heatmap" style={{ display: 'flex', gap: 2 }}>
        {weeks.map((week, w) => (
          <div key={w} style={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
            {week.map((day, d) =>
              day ? (
                <span
                  key={day.date}
                  data-testid="heatmap-day"
                  title={t('account.day', { date: day.date, sessions: day.requests, tokens: day.tokens })}
                  style={{ width: 9, height: 9, borderRadius: 2, background: heatColours[heatLevel(day, busiest)] }}
                />
              ) : (
                <span key={`pad-${d}`} style={{ width: 9, height: 9 }} />
              ),
            )}
          </div>
        ))}
      </div>
      {status && status.callLogs.length > 0 && (
        <table className="call-logs">
          <tbody>
            {status.callLogs.slice(0, 10).map((l) => (
              <tr key={l.id}>
                <td>{l.title}</td>
                <td className="muted">{l.model ?? ''}</td>
                <td>{t('account.turns', { n: l.turns })}</td>
                <td>{t('account.tokens', { n: formats.number(l.usageTokens) })}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}
