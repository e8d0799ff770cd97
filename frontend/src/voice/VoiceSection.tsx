import { errorText } from '../host/errors';
import { useCallback, useEffect, useState } from 'react';

import { useT } from '../i18n/react';
import { type VoiceStatus } from './voiceApi';
import { voiceStatus } from '../api/voice';
import { VoicePanel } from './VoicePanel';
import { dictationReason, dictationSource } from './voiceWords';
import { readSettings, saveSettingsChanges, secretsSet, type SettingsDraft } from '../api/settings';
import { fromSettings, toSettings, type VoiceSettings } from './voiceForm';
import { DictationTest } from './DictationTest';
import { VoiceFields, useKeyDraft } from './VoiceFields';

/** Settings › General › Voice: the live voice, the speech-to-text engine, and a dictation test. */
export function VoiceSection() {
  const t = useT();
  const [all, setAll] = useState<SettingsDraft | null>(null);
  const [form, setForm] = useState<VoiceSettings | null>(null);
  const [status, setStatus] = useState<VoiceStatus | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const keyDraft = useKeyDraft();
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

  const saveKey = async (key: string, provider: string) => {
    setError(null);
    setMessage(null);
    try {
      await secretsSet({ sttCustomApiKey: key, sttCustomApiKeyProvider: provider });
      setMessage(t('voice.settings.keySaved'));
      refreshStatus();
      return true;
    } catch (e) {
      setError(errorText(e));
      return false;
    }
  };

  const set = <K extends keyof VoiceSettings>(name: K, value: VoiceSettings[K]) => setForm((f) => (f ? { ...f, [name]: value } : f));

  return (
    <section className="settings-page voice" data-testid="settings-page-general-voice">
      <h3>{t('voice.settings.title')}</h3>
      <DictationStatus status={status} />
      {error && (
        <p className="error" role="alert" data-testid="voice-settings-error">
          {error}
        </p>
      )}
      {message && <p className="muted">{message}</p>}
      {form && (
        <div className="voice-settings">
          <VoiceFields form={form} set={set} keyDraft={keyDraft} onSaveKey={saveKey} />
          <button type="button" className="primary" data-testid="voice-settings-save" onClick={() => void save()}>
            {t('voice.settings.save')}
          </button>
        </div>
      )}
      <DictationTest custom={typeof all?.sttEngine === 'string' && all.sttEngine.trim() === 'custom'} />
      <VoicePanel />
    </section>
  );
}

/** Whether dictation is available, and through what or why not. */
function DictationStatus({ status }: { status: VoiceStatus | null }) {
  const t = useT();
  return (
    <p data-testid="voice-status" data-available={status ? String(status.available) : undefined}>
      {/* the line names dictation itself, joined as the language joins a label and its value */}
      {!status
        ? t('voice.settings.status')
        : status.available
          ? t('voice.settings.available', { source: dictationSource(t, status.authSource) })
          : t('voice.settings.unavailable', { reason: dictationReason(t, status.reason) })}
    </p>
  );
}
