import { afterEach, describe, expect, it, vi } from 'vitest';

import { MicrophoneUnsupported, startPcmCapture, startRecording } from './audio';
import { micFailure } from './voiceWords';

/** A microphone stream whose tracks record whether they were stopped. */
function fakeStream() {
  const tracks = [{ stopped: false, stop() { this.stopped = true; } }];
  return { tracks, stream: { getTracks: () => tracks } as unknown as MediaStream };
}

/** A recorder like the browser's: `stop` on an inactive recorder does nothing and fires nothing. */
class FakeRecorder {
  static last: FakeRecorder | null = null;
  static failOnCreate: Error | null = null;
  static isTypeSupported = (m: string) => m === 'audio/webm';
  state: 'inactive' | 'recording' = 'inactive';
  mimeType = 'audio/webm';
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  constructor() {
    if (FakeRecorder.failOnCreate) throw FakeRecorder.failOnCreate;
    FakeRecorder.last = this;
  }
  start() {
    this.state = 'recording';
  }
  stop() {
    if (this.state === 'inactive') return;
    this.endByItself();
  }
  /** What happens when the device goes away: the last data, then the stop event. */
  endByItself() {
    this.state = 'inactive';
    this.ondataavailable?.({ data: new Blob(['abc']) });
    this.onstop?.();
  }
}

function useMicrophone(stream: MediaStream) {
  vi.stubGlobal('navigator', { mediaDevices: { getUserMedia: vi.fn(async () => stream) } });
  vi.stubGlobal('MediaRecorder', FakeRecorder);
}

afterEach(() => {
  vi.unstubAllGlobals();
  FakeRecorder.last = null;
  FakeRecorder.failOnCreate = null;
});

describe('startRecording', () => {
  it('answers the clip and frees the device when the recorder had already stopped by itself', async () => {
    const { tracks, stream } = fakeStream();
    useMicrophone(stream);
    const recording = await startRecording();
    FakeRecorder.last!.endByItself();
    const clip = await Promise.race([recording.stop(), new Promise<null>((r) => setTimeout(() => r(null), 200))]);
    expect(clip).not.toBeNull();
    expect(clip!.size).toBe(3);
    expect(tracks.every((t) => t.stopped)).toBe(true);
  });

  it('frees the device when no recorder can be made on it', async () => {
    const { tracks, stream } = fakeStream();
    useMicrophone(stream);
    FakeRecorder.failOnCreate = Object.assign(new Error('type not supported'), { name: 'NotSupportedError' });
    await expect(startRecording()).rejects.toThrow('type not supported');
    expect(tracks.every((t) => t.stopped)).toBe(true);
  });

  it('says the page cannot record when it has no media devices', async () => {
    vi.stubGlobal('navigator', {});
    await expect(startRecording()).rejects.toBeInstanceOf(MicrophoneUnsupported);
    await expect(startPcmCapture(() => undefined)).rejects.toBeInstanceOf(MicrophoneUnsupported);
  });

  it('frees the device when the live capture cannot start', async () => {
    const { tracks, stream } = fakeStream();
    useMicrophone(stream);
    vi.stubGlobal('AudioContext', class {
      constructor() {
        throw Object.assign(new Error('no output device'), { name: 'NotSupportedError' });
      }
    });
    vi.stubGlobal('AudioWorkletNode', class {});
    await expect(startPcmCapture(() => undefined)).rejects.toThrow('no output device');
    expect(tracks.every((t) => t.stopped)).toBe(true);
  });
});

describe('micFailure', () => {
  const t = (key: string) => `<${key}>`;
  it.each([
    ['NotAllowedError', '<voice.micError.denied>'],
    ['SecurityError', '<voice.micError.denied>'],
    ['NotFoundError', '<voice.micError.missing>'],
    ['OverconstrainedError', '<voice.micError.missing>'],
    ['NotReadableError', '<voice.micError.busy>'],
    ['AbortError', '<voice.micError.busy>'],
    ['NotSupportedError', '<voice.micError.unsupported>'],
    ['MicrophoneUnsupported', '<voice.micError.unsupported>'],
  ])('words %s in the page language', (name, words) => {
    expect(micFailure(t as never, Object.assign(new Error('Permission denied'), { name }))).toBe(words);
  });

  it('keeps the text of a failure the browser does not name', () => {
    expect(micFailure(t as never, new Error('device lost'))).toBe('device lost');
    expect(micFailure(t as never, 'plain text')).toBe('plain text');
  });
});
