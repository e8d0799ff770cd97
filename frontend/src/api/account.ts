/** The host's account commands. */
import { invoke, type InvokeRest, type InvokeResult } from '../host';

/** The account commands the settings page calls. */
type AccountCommand =
  | 'account_status'
  | 'account_login'
  | 'account_login_submit_code'
  | 'account_login_cancel'
  | 'account_logout'
  | 'accounts_list'
  | 'account_save_current'
  | 'account_switch'
  | 'account_rename'
  | 'account_remove'
  | 'account_open_usage'
  | 'account_open_subscribe'
  | 'accounts_quota';

/** One account command with its own arguments and answer, as `invoke` runs it. */
export type Call = <C extends AccountCommand>(command: C, ...args: InvokeRest<C>) => Promise<InvokeResult<C>>;

/** The account commands of the host, through one call function (replaceable in tests). */
export function accountApi(call: Call = invoke) {
  return {
    status: (refreshBilling: boolean) => call('account_status', { refreshBilling, includeLocalUsage: true }),
    login: (method: 'oauth' | 'device') => call('account_login', { method }),
    submitCode: (code: string) => call('account_login_submit_code', { code }),
    cancelLogin: () => call('account_login_cancel'),
    logout: () => call('account_logout'),
    list: () => call('accounts_list'),
    saveCurrent: (label: string | null) => call('account_save_current', { label }),
    switchTo: (id: string) => call('account_switch', { id }),
    rename: (id: string, label: string) => call('account_rename', { id, label }),
    remove: (id: string) => call('account_remove', { id }),
    openUsage: () => call('account_open_usage'),
    openSubscribe: () => call('account_open_subscribe'),
    quota: () => call('accounts_quota'),
  };
}
export type AccountApi = ReturnType<typeof accountApi>;
