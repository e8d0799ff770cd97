/** The voice settings as the voice page edits them, read from and written back to the application settings. */
import type { AppSettings, SettingsDraft } from '../api/settings';

export interface VoiceSettings {
  voiceId: string;
  voiceKeepAgentsOnEnd: boolean;
  voiceDictationAutoSend: boolean;
  sttEngine: string;
  sttCustomBaseUrl: string;
  sttCustomModel: string;
  sttCustomLanguage: string;
  sttZhScript: string;
}

export function fromSettings(s: Partial<AppSettings>): VoiceSettings {
  const text = (v: unknown, fallback = '') => (typeof v === 'string' ? v : fallback);
  return {
    voiceId: text(s.voiceId, 'eve'),
    voiceKeepAgentsOnEnd: s.voiceKeepAgentsOnEnd !== false,
    voiceDictationAutoSend: s.voiceDictationAutoSend === true,
    sttEngine: text(s.sttEngine, 'official'),
    sttCustomBaseUrl: text(s.sttCustomBaseUrl),
    sttCustomModel: text(s.sttCustomModel),
    sttCustomLanguage: text(s.sttCustomLanguage),
    sttZhScript: text(s.sttZhScript, 'auto'),
  };
}

/** The optional texts are stored as null when left empty. */
export function toSettings(v: VoiceSettings): SettingsDraft {
  const optional = (s: string) => (s.trim() === '' ? null : s);
  return {
    ...v,
    sttCustomBaseUrl: optional(v.sttCustomBaseUrl),
    sttCustomModel: optional(v.sttCustomModel),
    sttCustomLanguage: optional(v.sttCustomLanguage),
  };
}
