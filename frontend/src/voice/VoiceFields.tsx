import { useState } from 'react';
import type { MessageKey } from '../i18n/en';
import { useT } from '../i18n/react';
import type { VoiceSettings } from './voiceForm';

const KEY_PROVIDERS = ['custom', 'local', 'groq', 'openai', 'mistral'] as const;
// the kinds of key said in words; the others are the services' names
const KEY_KINDS: Partial<Record<string, MessageKey>> = { custom: 'voice.settings.keyProvider.custom', local: 'voice.settings.keyProvider.local' };

interface Props {
  form: VoiceSettings;
  set<K extends keyof VoiceSettings>(name: K, value: VoiceSettings[K]): void;
  keyDraft: KeyDraft;
  /** Stores the endpoint's key for its provider; answers whether it was stored. */
  onSaveKey(key: string, provider: string): Promise<boolean>;
}

/** The live voice's settings and the speech-to-text engine, with the user's own endpoint where it is chosen. */
export function VoiceFields({ form, set, keyDraft, onSaveKey }: Props) {
  const t = useT();
  return (
    <>
      <label className="settings-row">
        <span>{t('voice.settings.voiceId')}</span>
        <input data-testid="voice-id" value={form.voiceId} onChange={(e) => set('voiceId', e.currentTarget.value)} />
      </label>
      <label className="settings-row">
        <input
          type="checkbox"
          data-testid="voice-keep-agents"
          checked={form.voiceKeepAgentsOnEnd}
          onChange={(e) => set('voiceKeepAgentsOnEnd', e.currentTarget.checked)}
        />
        <span>{t('voice.settings.keepAgents')}</span>
      </label>
      <label className="settings-row">
        <input
          type="checkbox"
          data-testid="voice-auto-send"
          checked={form.voiceDictationAutoSend}
          onChange={(e) => set('voiceDictationAutoSend', e.currentTarget.checked)}
        />
        <span>{t('voice.settings.autoSend')}</span>
      </label>
      <label className="settings-row">
        <span>{t('voice.settings.engine')}</span>
        <select data-testid="voice-stt-engine" value={form.sttEngine === 'custom' ? 'custom' : 'official'} onChange={(e) => set('sttEngine', e.currentTarget.value)}>
          <option value="official">{t('voice.settings.engine.official')}</option>
          <option value="custom">{t('voice.settings.engine.custom')}</option>
        </select>
      </label>
      {form.sttEngine === 'custom' && <CustomEngineFields form={form} set={set} keyDraft={keyDraft} onSaveKey={onSaveKey} />}
    </>
  );
}

/** The user's own speech-to-text endpoint: its address, model, language, script, and its key. */
function CustomEngineFields({ form, set, keyDraft, onSaveKey }: Props) {
  const t = useT();
  return (
    <>
      <label className="settings-row">
        <span>{t('voice.settings.baseUrl')}</span>
        <input data-testid="voice-stt-base-url" value={form.sttCustomBaseUrl} onChange={(e) => set('sttCustomBaseUrl', e.currentTarget.value)} />
      </label>
      <label className="settings-row">
        <span>{t('voice.settings.model')}</span>
        <input data-testid="voice-stt-model" value={form.sttCustomModel} onChange={(e) => set('sttCustomModel', e.currentTarget.value)} />
      </label>
      <label className="settings-row">
        <span>{t('voice.settings.language')}</span>
        <input data-testid="voice-stt-language" value={form.sttCustomLanguage} onChange={(e) => set('sttCustomLanguage', e.currentTarget.value)} />
      </label>
      <label className="settings-row">
        <span>{t('voice.settings.script')}</span>
        <select data-testid="voice-stt-script" value={form.sttZhScript} onChange={(e) => set('sttZhScript', e.currentTarget.value)}>
          <option value="auto">{t('voice.settings.script.auto')}</option>
          <option value="simplified">{t('voice.settings.script.simplified')}</option>
          <option value="traditional">{t('voice.settings.script.traditional')}</option>
        </select>
      </label>
      <KeyRow draft={keyDraft} onSave={onSaveKey} />
    </>
  );
}

/** The endpoint's key as typed and its provider, kept by the page while the engine is switched back and forth. */
export function useKeyDraft() {
  const [key, setKey] = useState('');
  const [keyProvider, setKeyProvider] = useState<string>(KEY_PROVIDERS[0]);
  return { key, setKey, keyProvider, setKeyProvider };
}

type KeyDraft = ReturnType<typeof useKeyDraft>;

/** The endpoint's key, written only: typed, saved and then emptied. */
function KeyRow({ draft, onSave }: { draft: KeyDraft; onSave: Props['onSaveKey'] }) {
  const t = useT();
  const { key, setKey, keyProvider, setKeyProvider } = draft;
  return (
    <div className="settings-row">
      <span>{t('voice.settings.key')}</span>
      <select aria-label={t('voice.settings.keyProvider')} data-testid="voice-stt-key-provider" value={keyProvider} onChange={(e) => setKeyProvider(e.currentTarget.value)}>
        {KEY_PROVIDERS.map((p) => {
          const kind = KEY_KINDS[p];
          return (
            <option key={p} value={p}>
              {kind ? t(kind) : p}
            </option>
          );
        })}
      </select>
      <input type="password" autoComplete="off" data-testid="voice-stt-key" value={key} onChange={(e) => setKey(e.currentTarget.value)} />
      <button type="button" className="secondary" data-testid="voice-stt-key-save" disabled={key.trim() === ''} onClick={() => void onSave(key, keyProvider).then((saved) => saved && setKey(''))}>
        {t('voice.settings.keySave')}
      </button>
    </div>
  );
}
