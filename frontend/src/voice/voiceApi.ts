/** What the voice pages share beside the host's commands (those are in api/voice). */
export type { VoiceState, VoiceStatus } from '../host/contract';

export const VOICE_TOOLS = ['list_sessions', 'create_agent_session', 'prompt_agent', 'get_agent_status', 'cancel_agent'] as const;

