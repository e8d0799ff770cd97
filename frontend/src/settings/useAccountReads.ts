import { errorText } from '../host/errors';
import { useCallback, useEffect, useState } from 'react';
import type { AccountApi } from '../api/account';
import type { AccountStatus, AccountsList } from '../host/contract';

/**
 * The account page's reads: the status (with its billing, which `reload(true)` asks the provider
 * for again) and the saved accounts, read when the page opens; a failed read goes to `onError`.
 */
export function useAccountReads(api: AccountApi, onError: (text: string) => void) {
  const [status, setStatus] = useState<AccountStatus | null>(null);
  const [accounts, setAccounts] = useState<AccountsList>({ profiles: [], activeId: null });
  const [refreshing, setRefreshing] = useState(false);

  const reload = useCallback(
    async (refreshBilling: boolean) => {
      setRefreshing(true);
      try {
        const [s, list] = await Promise.all([api.status(refreshBilling), api.list()]);
        setStatus(s);
        setAccounts(list);
      } catch (e) {
        onError(errorText(e));
      } finally {
        setRefreshing(false);
      }
    },
    [api, onError],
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
        if (live) onError(errorText(e));
      });
    return () => {
      live = false;
    };
  }, [api, onError]);
  return { status, accounts, refreshing, reload };
}
