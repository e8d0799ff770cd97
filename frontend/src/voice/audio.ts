/** Audio helpers of the voice area: recording a clip, Base64, PCM capture and playback. */
import workletUrl from './pcmCapture.worklet.js?url';

export const PCM_RATE = 24000;

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) binary += String.fromCharCode(...bytes.subarray(i, i + step));
  return btoa(binary);
}

export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

export async function blobToBase64(blob: Blob): Promise<string> {
  return bytesToBase64(new Uint8Array(await blob.arrayBuffer()));
}

/** Thrown when this page has no way to record sound (no media devices or no recorder). */
export class MicrophoneUnsupported extends Error {
  override name = 'MicrophoneUnsupported';
}

function openMicrophone(constraints: MediaStreamConstraints): Promise<MediaStream> {
  const devices = typeof navigator === 'undefined' ? undefined : navigator.mediaDevices;
  if (typeof devices?.getUserMedia !== 'function') return Promise.reject(new MicrophoneUnsupported('no media devices'));
  return devices.getUserMedia(constraints);
}

function release(stream: MediaStream): void {
  stream.getTracks().forEach((track) => track.stop());
}

/** A MediaRecorder on the microphone; `stop` answers the clip and releases the device. */
export interface Recording {
  mime: string;
  stop(): Promise<Blob>;
}

export async function startRecording(): Promise<Recording> {
  const stream = await openMicrophone({ audio: true });
  let recorder: MediaRecorder;
  let mimeType: string | undefined;
  try {
    if (typeof MediaRecorder === 'undefined') throw new MicrophoneUnsupported('no media recorder');
    const preferred = ['audio/webm;codecs=opus', 'audio/webm', 'audio/ogg'];
    mimeType = preferred.find((m) => typeof MediaRecorder.isTypeSupported === 'function' && MediaRecorder.isTypeSupported(m));
    recorder = new MediaRecorder(stream, mimeType ? { mimeType } : undefined);
  } catch (error) {
    release(stream);
    throw error;
  }
  const chunks: Blob[] = [];
  recorder.ondataavailable = (e) => {
    if (e.data.size > 0) chunks.push(e.data);
  };
  // The recorder also stops by itself (the device went away, access was withdrawn): the clip
  // recorded so far is then what `stop` answers.
  const stopped = new Promise<Blob>((resolve) => {
    recorder.onstop = () => {
      release(stream);
      resolve(new Blob(chunks, { type: recorder.mimeType || 'audio/webm' }));
    };
  });
  try {
    recorder.start(250);
  } catch (error) {
    release(stream);
    throw error;
  }
  return {
    mime: recorder.mimeType || mimeType || 'audio/webm',
    stop: () => {
      if (recorder.state !== 'inactive') recorder.stop();
      return stopped;
    },
  };
}

/** The microphone as 24 kHz mono 16-bit PCM in 100 ms chunks, through an AudioWorklet. */
export interface PcmCapture {
  stop(): void;
}

export async function startPcmCapture(onChunk: (pcm: Uint8Array) => void): Promise<PcmCapture> {
  const stream = await openMicrophone({
    audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true },
  });
  let context: AudioContext | null = null;
  try {
    if (typeof AudioContext === 'undefined' || typeof AudioWorkletNode === 'undefined') throw new MicrophoneUnsupported('no audio worklet');
    context = new AudioContext({ sampleRate: PCM_RATE });
    await context.audioWorklet.addModule(workletUrl);
    const source = context.createMediaStreamSource(stream);
    const node = new AudioWorkletNode(context, 'pcm-capture', { processorOptions: { chunkFrames: PCM_RATE / 10 } });
    node.port.onmessage = (event: MessageEvent<ArrayBuffer>) => onChunk(new Uint8Array(event.data));
    source.connect(node);
    // The graph is rendered from the destination: the node (which outputs silence) joins it.
    node.connect(context.destination);
    await context.resume();
    const running = context;
    return {
      stop() {
        node.port.onmessage = null;
        source.disconnect();
        node.disconnect();
        release(stream);
        void running.close();
      },
    };
  } catch (error) {
    release(stream);
    void context?.close();
    throw error;
  }
}

/** Plays 24 kHz mono 16-bit PCM deltas back to back. */
export class PcmPlayer {
  private context: AudioContext | null = null;
  private playhead = 0;

  play(base64: string): void {
    const bytes = base64ToBytes(base64);
    const frames = Math.floor(bytes.length / 2);
    if (frames === 0) return;
    this.context ??= new AudioContext({ sampleRate: PCM_RATE });
    const context = this.context;
    const buffer = context.createBuffer(1, frames, PCM_RATE);
    const channel = buffer.getChannelData(0);
    const view = new DataView(bytes.buffer, bytes.byteOffset, frames * 2);
    for (let i = 0; i < frames; i++) channel[i] = view.getInt16(i * 2, true) / 0x8000;
    const node = context.createBufferSource();
    node.buffer = buffer;
    node.connect(context.destination);
    this.playhead = Math.max(this.playhead, context.currentTime);
    node.start(this.playhead);
    this.playhead += buffer.duration;
  }

  close(): void {
    void this.context?.close();
    this.context = null;
    this.playhead = 0;
  }
}
