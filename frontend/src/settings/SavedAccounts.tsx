import { errorText } from '../host/errors';
import { useState } from 'react';
import type { AccountQuotaList, AccountsList } from '../host/contract';
import { useFormats, useT } from '../i18n/react';
import type { AccountApi } from '../api/account';
import type { ConfirmRequest } from '../ui/Confirm';

interface Props {
  api: AccountApi;
  accounts: AccountsList;
  /** Whether an account is signed in, which can be saved. */
  signedIn: boolean;
  busy: boolean;
  run(label: string, work: () => Promise<unknown>, done?: string): Promise<void>;
  ask(request: ConfirmRequest): Promise<boolean>;
}

/** The saved accounts: switch to one, rename or remove it, check their quotas, and save the one signed in. */
export function SavedAccounts({ api, accounts, signedIn, busy, run, ask }: Props) {
  const t = useT();
  const [saveLabel, setSaveLabel] = useState('');
  const [renaming, setRenaming] = useState<{ id: string; label: string } | null>(null);
  const [quota, setQuota] = useState<AccountQuotaList | null>(null);
  const rename = (id: string, label: string) =>
    void run('rename', async () => {
      await api.rename(id, label);
      setRenaming(null);
    });
  const remove = (a: SavedAccount) =>
    void ask({ body: t('account.removeAsk', { label: a.label }), button: t('account.remove') }).then((ok) => {
      if (!ok) return;
      void run('remove', () =>
        api.remove(a.id).catch((e: unknown) => {
          throw new Error(`${t('account.removeFailed', { label: a.label })} (${errorText(e)})`);
        }),
      );
    });
  return (
    <section>
      <h3>{t('account.savedTitle')}</h3>
      {accounts.profiles.length === 0 ? (
        <p className="muted">{t('account.noneSaved')}</p>
      ) : (
        <ul className="account-list" data-testid="account-list">
          {accounts.profiles.map((a) => (
            <li key={a.id} data-testid="account-item" data-active={a.id === accounts.activeId}>
              {renaming?.id === a.id ? (
                <RenameField label={renaming.label} onChange={(label) => setRenaming({ id: a.id, label })} onSave={() => rename(a.id, renaming.label)} onCancel={() => setRenaming(null)} />
              ) : (
                <AccountLine
                  account={a}
                  active={a.id === accounts.activeId}
                  quota={quota}
                  busy={busy}
                  onSwitch={() => void run('switch', () => api.switchTo(a.id), t('account.switched', { label: a.label }))}
                  onRename={() => setRenaming({ id: a.id, label: a.label })}
                  onRemove={() => remove(a)}
                />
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
            disabled={busy}
            onClick={() => void run('quota', async () => setQuota(await api.quota()))}
          >
            {t('account.checkQuota')}
          </button>
        </div>
      )}
      {signedIn && (
        <div className="row">
          <input aria-label={t('account.saveNameLabel')} value={saveLabel} placeholder={t('account.saveNamePlaceholder')} onChange={(e) => setSaveLabel(e.target.value)} />
          <button
            type="button"
            data-testid="account-save-current"
            disabled={busy}
            onClick={() => void run('save', () => api.saveCurrent(saveLabel.trim() || null), t('account.saved'))}
          >
            {t('account.saveCurrent')}
          </button>
        </div>
      )}
    </section>
  );
}

type SavedAccount = AccountsList['profiles'][number];

/** A saved account's new name being typed. */
function RenameField({ label, onChange, onSave, onCancel }: { label: string; onChange(label: string): void; onSave(): void; onCancel(): void }) {
  const t = useT();
  return (
    <>
      <input aria-label={t('account.nameLabel')} value={label} onChange={(e) => onChange(e.target.value)} />
      <button type="button" disabled={!label.trim()} onClick={onSave}>
        {t('common.save')}
      </button>
      <button type="button" onClick={onCancel}>
        {t('common.cancel')}
      </button>
    </>
  );
}

interface LineProps {
  account: SavedAccount;
  active: boolean;
  quota: AccountQuotaList | null;
  busy: boolean;
  onSwitch(): void;
  onRename(): void;
  onRemove(): void;
}

/** A saved account: its name and mail, whether it is the one in use, its quota once checked, and what can be done with it. */
function AccountLine({ account: a, active, quota, busy, onSwitch, onRename, onRemove }: LineProps) {
  const t = useT();
  return (
    <>
      <span data-testid="account-label">{a.label}</span>
      {a.email && a.email !== a.label && <span className="muted"> {a.email}</span>}
      {active && <span className="muted"> · {t('account.active')}</span>}
      {quota && <QuotaLine quota={quota} id={a.id} />}
      <button type="button" data-testid="account-switch" disabled={busy || active} onClick={onSwitch}>
        {t('account.switch')}
      </button>
      <button type="button" onClick={onRename}>
        {t('account.rename')}
      </button>
      <button type="button" data-testid="account-remove" disabled={busy} onClick={onRemove}>
        {t('account.remove')}
      </button>
    </>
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
