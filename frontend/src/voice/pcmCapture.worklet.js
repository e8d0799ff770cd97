/* global AudioWorkletProcessor, registerProcessor */
// Collects microphone samples into 16-bit little-endian chunks of `chunkFrames` frames.
class PcmCapture extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.chunkFrames = (options.processorOptions && options.processorOptions.chunkFrames) || 2400;
    this.buffer = new Int16Array(this.chunkFrames);
    this.filled = 0;
  }

  process(inputs) {
    const input = inputs[0] && inputs[0][0];
    if (!input) return true;
    for (let i = 0; i < input.length; i++) {
      const s = Math.max(-1, Math.min(1, input[i]));
      this.buffer[this.filled++] = s < 0 ? s * 0x8000 : s * 0x7fff;
      if (this.filled === this.chunkFrames) {
        this.port.postMessage(this.buffer.buffer, [this.buffer.buffer]);
        this.buffer = new Int16Array(this.chunkFrames);
        this.filled = 0;
      }
    }
    return true;
  }
}

registerProcessor('pcm-capture', PcmCapture);
