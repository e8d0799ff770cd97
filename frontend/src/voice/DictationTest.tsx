import { useEffect, useRef, useState } from 'react';
import { useT } from '../i18n/react';
import { voiceDictationTranscribe, voiceTranscribe } from '../api/voice';
import { blobToBase64, startRecording } from './audio';
import { dictationFailure, micFailure, sttFailure } from './voiceWords';

const TEST_SECONDS = 3;

/** A few seconds of the microphone transcribed by the stored engine (`custom`: the user's own endpoint), and what came of it. */
export function DictationTest({ custom }: { custom: boolean }) {
  const t = useT();
  const [testing, setTesting] = useState(false);
  const [test, setTest] = useState<{ text: string; language: string | null; duration: number | null } | { failed: string } | null>(null);
  const testOutcome = useRef<HTMLSpanElement | null>(null);
  // what the test found comes into sight, on a phone too, where it wraps below the button
  useEffect(() => {
    if (test) testOutcome.current?.scrollIntoView?.({ block: 'nearest' });
  }, [test]);

  // The test tries the engine the host has stored: the vendor's with the language and length it
  // heard, or the user's own endpoint as the composer's microphone does. What it found is said
  // beside its button, where the user is looking.
  const runTest = async () => {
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

  return (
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
  );
}
