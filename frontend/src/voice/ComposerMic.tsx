import { errorText } from '../host/errors';
import { useCallback, useEffect, useRef, useState } from 'react';
import { IconMicrophone, IconPlayerStopFilled, IconX } from '@tabler/icons-react';

import { readSettings } from '../api/settings';
import { useT } from '../i18n/react';
import { blobToBase64, startRecording, type Recording } from './audio';
import { type VoiceStatus } from './voiceApi';
import { voiceStatus, voiceTranscribe } from '../api/voice';
import { dictationReason, micFailure, sttFailure } from './voiceWords';
import './composerMic.css';

type Phase = 'idle' | 'recording' | 'working';

/** The composer's microphone: press to record, press again to put the words into the draft. */
export function ComposerMic(props: { onText(text: string): void }) {
  const t = useT();
  const { onText } = props;
  const [status, setStatus] = useState<VoiceStatus | null>(null);
  const [phase, setPhase] = useState<Phase>('idle');
  const [problem, setProblem] = useState<string | null>(null);
  const recording = useRef<Recording | null>(null);
  const button = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    let live = true;
    voiceStatus().then(
      (s) => live && setStatus(s),
      (e: unknown) => live && setStatus({ available: false, reason: errorText(e), authSource: null }),
    );
    return () => {
      live = false;
      void recording.current?.stop();
    };
  }, []);

  const finish = useCallback(async () => {
    const current = recording.current;
    recording.current = null;
    if (!current) return;
    setPhase('working');
    try {
      const clip = await current.stop();
      const result = await voiceTranscribe(await blobToBase64(clip), current.mime, navigator.language || 'en');
      if (!result.ok || !result.text) {
        setProblem(t('voice.mic.failed', { error: sttFailure(t, result) }));
        return;
      }
      setProblem(null);
      onText(result.text);
      const settings = await readSettings();
      if (settings.voiceDictationAutoSend === true) {
        // The draft is set on the next render; the form is submitted after it.
        const form = button.current?.closest('form');
        window.setTimeout(() => form?.requestSubmit(), 0);
      }
    } catch (error) {
      setProblem(t('voice.mic.failed', { error: errorText(error) }));
    } finally {
      setPhase('idle');
    }
  }, [onText, t]);

  const toggle = async () => {
    if (phase === 'recording') {
      await finish();
      return;
    }
    if (phase !== 'idle') return;
    try {
      recording.current = await startRecording();
      setProblem(null);
      setPhase('recording');
    } catch (error) {
      setProblem(t('voice.mic.denied', { error: micFailure(t, error) }));
    }
  };

  const available = status?.available === true;
  const title = !status
    ? t('voice.mic.start')
    : !available
      ? t('voice.mic.unavailable', { reason: dictationReason(t, status.reason) })
      : (problem ?? (phase === 'recording' ? t('voice.mic.stop') : phase === 'working' ? t('voice.mic.working') : t('voice.mic.start')));
  return (
    <span className="composer-mic">
      <button
        ref={button}
        type="button"
        className={phase === 'recording' ? 'secondary recording' : 'secondary'}
        data-testid="composer-mic"
        data-phase={phase}
        aria-pressed={phase === 'recording'}
        aria-label={title}
        title={title}
        disabled={!available || phase === 'working'}
        onClick={() => void toggle()}
      >
        {phase === 'recording' ? <IconPlayerStopFilled size={16} aria-hidden /> : <IconMicrophone size={16} aria-hidden />}
      </button>
      {problem && (
        <span className="composer-mic-problem" role="alert">
          <span data-testid="composer-mic-error">{problem}</span>
          <button type="button" aria-label={t('common.dismiss')} data-testid="composer-mic-error-dismiss" onClick={() => setProblem(null)}>
            <IconX size={12} aria-hidden />
          </button>
        </span>
      )}
    </span>
  );
}
