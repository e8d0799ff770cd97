/** Why a reply was cut short: the host's stop reasons, each with its sentence in the catalogue. */
import type { MessageKey } from '../i18n/en';

const REASONS: Record<string, MessageKey> = {
  user_stop: 'chat.turnStopped',
  agent_exit: 'chat.turnAgentExit',
  cancelled: 'chat.turnReason.cancelled',
  permission_denied: 'chat.turnReason.permission_denied',
  error: 'chat.turnReason.error',
  stall: 'chat.turnReason.stall',
  provider_route: 'chat.turnReason.provider_route',
  models_aux: 'chat.turnReason.provider_route',
  host_exit: 'chat.turnReason.host_exit',
  cli_upgrade: 'chat.turnReason.cli_upgrade',
  app_update: 'chat.turnReason.app_update',
  account_auth: 'chat.turnReason.account_auth',
  session_data_mode: 'chat.turnReason.session_data_mode',
  max_tokens: 'chat.turnReason.max_tokens',
  max_turn_requests: 'chat.turnReason.max_turn_requests',
  refusal: 'chat.turnReason.refusal',
};

/** The sentence of a stop reason, or null for a reason this page does not know. */
export function turnReasonKey(reason: string): MessageKey | null {
  return Object.prototype.hasOwnProperty.call(REASONS, reason) ? (REASONS[reason] ?? null) : null;
}
