import { useCallback, useEffect, useRef, useState } from 'react';

import type { MessageKey } from '../i18n/en';
import { useT } from '../i18n/react';
import { blobToBase64, startRecording } from './audio';
import { errorText, type VoiceStatus } from './voiceApi';
import { voiceDictationTranscribe, voiceStatus, voiceTranscribe } from '../api/voice';
import { VoicePanel } from './VoicePanel';
import { dictationFailure, dictationReason, dictationSource, micFailure, sttFailure } from './voiceWords';
import { readSettings, saveSettingsChanges, secretsSet, type AppSettings, type SettingsDraft } from '../api/settings';

const KEY_PROVIDERS = ['custom', 'local', 'groq', 'openai', 'mistral'] as const;
// the kinds of key said in words; the others are the services' names
const KEY_KINDS: Partial<Record<string, MessageKey>> = { custom: 'voice.settings.keyProvider.custom', local: 'voice.settings.keyProvider.local' };
const TEST_SECONDS = 3;

interface VoiceSettings {
  voiceId: string;
  voiceKeepAgentsOnEnd: boolean;
  voiceDictationAutoSend: boolean;
  sttEngine: string;
  sttCustomBaseUrl: string;
  sttCustomModel: string;
  sttCustomLanguage: string;
  sttZhScript: string;
}

function fromSettings(s: Partial<AppSettings>): VoiceSettings {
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
function toSettings(v: VoiceSettings): SettingsDraft {
  const optional = (s: string) => (s.trim() === '' ? null : s);
  return {
    ...v,
    sttCustomBaseUrl: optional(v.sttCustomBaseUrl),
    sttCustomModel: optional(v.sttCustomModel),
    sttCustomLanguage: optional(v.sttCustomLanguage),
  };
}

/** Settings › General › Voice: the live voice, the speech-to-text engine, and a dictation test. */
export function VoiceSection() {
  const t = useT();
  const [all, setAll] = useState<SettingsDraft | null>(null);
  const [form, setForm] = useState<VoiceSettings | null>(null);
  const [status, setStatus] = useState<VoiceStatus | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [key, setKey] = useState('');
  const [keyProvider, setKeyProvider] = useState<string>(KEY_PROVIDERS[0]);
  const [testing, setTesting] = useState(false);
  const [test, setTest] = useState<{ text: string; language: string | null; duration: number | null } | { failed: string } | null>(null);
  const testOutcome = useRef<HTMLSpanElement | null>(null);
  // what the test found comes into sight, on a phone too, where it wraps below the button
  useEffect(() => {
    if (test) testOutcome.current?.scrollIntoView?.({ block: 'nearest' });
  }, [test]);

  const refreshStatus = useCallback(() => {
    voiceStatus().then(setStatus, (e: unknown) => setError(errorText(e)));
  }, []);

  useEffect(() => {
    readSettings().then(
      (s) => {
        setAll(s);
        setForm(fromSettings(s));
      },
      (e: unknown) => setError(errorText(e)),
    );
    refreshStatus();
  }, [refreshStatus]);

  const save = async () => {
    if (!form || !all) return;
    setError(null);
    setMessage(null);
    try {
      const next = { ...all, ...toSettings(form) };
      await saveSettingsChanges(all, next);
      setAll(next);
      setMessage(t('voice.settings.saved'));
      refreshStatus();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const saveKey = async () => {
    setError(null);
    setMessage(null);
    try {
      await secretsSet({ sttCustomApiKey: key, sttCustomApiKeyProvider: keyProvider });
      setKey('');
      setMessage(t('voice.settings.keySaved'));
      refreshStatus();
    } catch (e) {
      setError(errorText(e));
    }
  };

  // The test tries the engine the host has stored: the vendor's with the language and length it
  // heard, or the user's own endpoint as the composer's microphone does. What it found is said
  // beside its button, where the user is looking.
  const runTest = async () => {
    const custom = typeof all?.sttEngine === 'string' && all.sttEngine.trim() === 'custom';
    setTesting(true);
    setTest(null);
    try {
      let recording;
      try {
        recording = await startRecording();
      } catch (e) {
        setTest({ failed: t('voice.mic.denied', { error: micFailure(t, e) }) });
        return;
      }
      await new Promise((resolve) => window.setTimeout(resolve, TEST_SECONDS * 1000));
      const clip = await recording.stop();
      const audio = await blobToBase64(clip);
      if (custom) {
        const result = await voiceTranscribe(audio, recording.mime, navigator.language || 'en');
        setTest(result.ok && result.text ? { text: result.text, language: null, duration: null } : { failed: t('voice.mic.failed', { error: sttFailure(t, result) }) });
      } else {
        setTest(await voiceDictationTranscribe(audio, recording.mime));
      }
    } catch (e) {
      setTest({ failed: t('voice.mic.failed', { error: dictationFailure(t, e) }) });
    } finally {
      setTesting(false);
    }
  };

  const set = <K extends keyof VoiceSettings>(name: K, value: VoiceSettings[K]) => setForm((f) => (f ? { ...f, [name]: value } : f));

  return (
    <section className="settings-page voice" data-testid="settings-page-general-voice">
      <h3>{t('voice.settings.title')}</h3>
      <p data-testid="voice-status" data-available={status ? String(status.available) : undefined}>
        {t('voice.settings.status')}:{' '}
        {status &&
          (status.available
            ? t('voice.settings.available', { source: dictationSource(t, status.authSource) })
            : t('voice.settings.unavailable', { reason: dictationReason(t, status.reason) }))}
      </p>
      {error && (
        <p className="error" role="alert" data-testid="voice-settings-error">
          {error}
        </p>
      )}
      {message && <p className="muted">{message}</p>}
      {form && (
        <div className="voice-settings">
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
          {form.sttEngine === 'custom' && (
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
                <button type="button" className="secondary" data-testid="voice-stt-key-save" disabled={key.trim() === ''} onClick={() => void saveKey()}>
                  {t('voice.settings.keySave')}
                </button>
              </div>
            </>
          )}
          <button type="button" className="primary" data-testid="voice-settings-save" onClick={() => void save()}>
            {t('voice.settings.save')}
          </button>
        </div>
      )}
      <div className="settings-row">
        <button type="button" className="secondary" data-testid="voice-stt-test" disabled={testing} onClick={() => void runTest()}>
          {testing ? t('voice.settings.testing') : t('voice.settings.test')}
        </button>
        {test && 'text' in test && (
          <span ref={testOutcome} data-testid="voice-stt-test-result">
            {t('voice.settings.testResult', {
              text: test.text,
              language: test.language ?? '—',
              duration: test.duration === null ? '—' : test.duration.toFixed(1),
            })}
          </span>
        )}
        {test && 'failed' in test && (
          <span ref={testOutcome} className="error" role="alert" data-testid="voice-stt-test-error">
            {test.failed}
          </span>
        )}
      </div>
      <VoicePanel />
    </section>
  );
}
