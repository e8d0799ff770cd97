/** The host's voice commands. */
import { invoke } from '../host';
import type { VoiceDictation, VoiceState, VoiceStatus, VoiceSttResult } from '../host/contract';

export function voiceStatus(): Promise<VoiceStatus> {
  return invoke('voice_status');
}

export function voiceTranscribe(audioBase64: string, mime: string, locale: string): Promise<VoiceSttResult> {
  return invoke('voice_transcribe', { audioBase64, filename: 'dictation.webm', mime, locale });
}

export function voiceDictationTranscribe(audioBase64: string, mime: string): Promise<VoiceDictation> {
  return invoke('voice_dictation_transcribe', { audioBase64, mime, language: null });
}

export function voiceState(): Promise<VoiceState> {
  return invoke('voice_state');
}

export function voiceStart(args: {
  projectPath: string | null;
  projectId: string | null;
  projectName: string | null;
  keepAgentsOnEnd: boolean;
}): Promise<VoiceState> {
  return invoke('voice_start', args);
}

export function voiceStop(): Promise<VoiceState> {
  return invoke('voice_stop');
}

export function voicePushPcm(pcmBase64: string): Promise<unknown> {
  return invoke('voice_push_pcm', { pcmBase64 });
}

export function voiceInvokeTool(name: string, argsJson: string): Promise<string> {
  return invoke('voice_invoke_tool', { name, argsJson });
}
