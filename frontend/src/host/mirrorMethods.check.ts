/**
 * Compiled by the type check only (nothing imports it). The mirror's method names are a protocol:
 * a page already open on a phone goes on sending the names it was served with to a host that has
 * restarted meanwhile, so a host that renames or drops one of these fails here, where that change
 * is decided on purpose. A method the host adds needs nothing here. Every line marked below must
 * stay an error.
 */
import { MIRROR_METHODS, type MirrorMethod } from './contract';

export const served = {
  projects_list: 'projects.list',
  sessions_list: 'sessions.list',
  session_messages: 'session.messages',
  session_get_state: 'session.getState',
  session_pending_permission: 'session.pendingPermission',
  session_pending_ask_user: 'session.pendingAskUser',
  session_plan_chrome_get: 'session.planChromeGet',
  session_connect: 'session.connect',
  session_send: 'session.send',
  session_stop: 'session.stop',
  session_create: 'session.create',
  session_rename: 'session.rename',
  session_auto_title: 'session.autoTitle',
  session_resolve_permission: 'session.resolvePermission',
  session_resolve_plan: 'session.resolvePlan',
  session_resolve_ask_user: 'session.resolveAskUser',
  account_status: 'account.status',
  settings_get: 'settings.get',
  models_list_available: 'models.list',
  composer_prefs_resolve: 'composer.prefsResolve',
  voice_status: 'voice.status',
  voice_transcribe: 'voice.transcribe',
  export_session_bundle: 'session.exportBundle',
  session_trace_export: 'session.exportTrace',
  export_support_bundle: 'doctor.exportBundle',
  audit_ledger_list: 'audit.list',
  audit_ledger_export: 'audit.exportLedger',
} satisfies Partial<typeof MIRROR_METHODS>;

export const faults = (): unknown[] => [
  // @ts-expect-error a method under a name the table does not hold
  ((name: MirrorMethod) => name)('session.getStat'),
  // @ts-expect-error a command the mirror does not serve
  MIRROR_METHODS.terminal_pty_write,
];
