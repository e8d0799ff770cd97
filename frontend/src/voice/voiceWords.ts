/** Dictation's state codes in the page's words. */
import { errorText } from '../host/errors';
import type { Translate } from '../i18n/catalogue';
import type { MessageKey } from '../i18n/en';


/** Why dictation is unavailable: the host answers "not_available" when no speech service is set up. */
export function dictationReason(t: Translate, reason: string | null | undefined): string {
  if (reason === 'not_available' || !reason) return t('voice.reason.notSetUp');
  if (reason === 'cancelled') return t('voice.reason.cancelled');
  // Other answers are the host's sentences (a network or endpoint error), not codes.
  return /^[a-z]+(_[a-z]+)+$/.test(reason) ? t('voice.reason.other') : reason;
}

/** Why a transcription failed: the host's classes whose sentence is written for one language
 * only get the page's words; other failures keep the host's sentence, which names the cause. */
export function sttFailure(t: Translate, result: { error?: string | null; errorClass?: string | null }): string {
  if (result.errorClass === 'stt_key') return t('voice.reason.customKey');
  if (result.errorClass === 'local_offline') return t('voice.reason.localOffline');
  return result.error ?? result.errorClass ?? '';
}

/** Why the vendor's dictation failed: no credential to send is said in the page's words; other
 * failures keep the host's sentence (the service's status and answer). */
export function dictationFailure(t: Translate, error: unknown): string {
  const text = errorText(error);
  return text.startsWith('No Zentari credentials found') ? t('voice.reason.notSetUp') : text;
}

/** Where dictation's credential comes from. */
export function dictationSource(t: Translate, source: string | null | undefined): string {
  if (source === 'oauth') return t('voice.source.signIn');
  if (source === 'api_key') return t('voice.source.apiKey');
  if (source === 'custom') return t('voice.source.custom');
  return t('voice.source.other');
}

/** Why the microphone could not be opened, from the name the browser gives the failure; a
 * failure it does not name keeps its own text. */
export function micFailure(t: Translate, error: unknown): string {
  const name = typeof error === 'object' && error !== null && 'name' in error ? String((error as { name: unknown }).name) : '';
  switch (name) {
    case 'NotAllowedError':
    case 'PermissionDeniedError':
    case 'SecurityError':
      return t('voice.micError.denied');
    case 'NotFoundError':
    case 'DevicesNotFoundError':
    case 'OverconstrainedError':
      return t('voice.micError.missing');
    case 'NotReadableError':
    case 'TrackStartError':
    case 'AbortError':
      return t('voice.micError.busy');
    case 'MicrophoneUnsupported':
    case 'NotSupportedError':
      return t('voice.micError.unsupported');
    default:
      return errorText(error);
  }
}

const TOOL_WORDS: Record<string, MessageKey> = {
  list_sessions: 'voice.tool.list_sessions',
  create_agent_session: 'voice.tool.create_agent_session',
  prompt_agent: 'voice.tool.prompt_agent',
  get_agent_status: 'voice.tool.get_agent_status',
  cancel_agent: 'voice.tool.cancel_agent',
};
const STATUS_WORDS: Record<string, MessageKey> = {
  tool_running: 'voice.toolStatus.tool_running',
  completed: 'voice.toolStatus.completed',
  soft_fail: 'voice.toolStatus.soft_fail',
  permission_pending: 'voice.toolStatus.permission_pending',
  error: 'voice.toolStatus.error',
};

/** A live-voice tool by what it does; a name the page does not know stands as it is. */
export function voiceToolName(t: Translate, name: string): string {
  const key = TOOL_WORDS[name];
  return key ? t(key) : name;
}

/** How a live-voice tool call went, in words; a state the page does not know stands as it is. */
export function voiceToolStatus(t: Translate, status: string): string {
  const key = STATUS_WORDS[status];
  return key ? t(key) : status;
}
