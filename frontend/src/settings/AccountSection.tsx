import { errorText } from '../host/errors';
import { OfficialKeyField } from './OfficialKeyField';
import { useConfirm } from '../ui/Confirm';
import { useMemo, useState } from 'react';
import { useFormats, useT } from '../i18n/react';
import type { AccountStatus } from '../host/contract';
import { type AccountApi, accountApi } from '../api/account';
import { heatLevel, heatmapWeeks, percentText } from './accountModel';
import { AccountSignIn } from './AccountSignIn';
import { SavedAccounts } from './SavedAccounts';
import { useAccountReads } from './useAccountReads';

const heatColours = ['var(--panel-2, #2a2a2a)', '#0e4429', '#006d32', '#26a641', '#39d353'];

/** Settings → Account: sign-in, saved accounts, status, quota and local usage. */
export function AccountSection({ api: given }: { api?: AccountApi }) {
  const api = useMemo(() => given ?? accountApi(), [given]);
  const [confirmElement, ask] = useConfirm();
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const { status, accounts, refreshing, reload } = useAccountReads(api, setError);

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

      <AccountSignIn
        api={api}
        status={status}
        busy={busy !== null}
        run={run}
        onSignedIn={() => reload(false)}
        onError={setError}
        onNotice={setNotice}
      />

      <OfficialKeyField />

      <SavedAccounts api={api} accounts={accounts} signedIn={status?.profile?.signedIn === true} busy={busy !== null} run={run} ask={ask} />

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
      {/* a year with nothing in it says so, not "0 sessions · 0 tokens" */}
      <p className="muted" data-testid="account-year-totals">
        {totalRequests === 0 ? t('account.yearNone') : t('account.yearTotals', { sessions: totalRequests, tokens: formats.number(totalTokens) })}
      </p>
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
