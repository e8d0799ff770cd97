/** The file tabs' reading of a whole file in chunks (the host's commands are in api/files). */
import { mediaFileInfo, mediaReadFileChunk } from '../api/files';
import type { FileRead } from './fileKinds';

const CHUNK = 4 * 1024 * 1024;

function asBytes(value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  throw new Error('unexpected answer for file bytes');
}

/** The whole content of a file the host answered as streamed (documents and images), read in chunks. */
export async function readBytes(file: Pick<FileRead, 'absolutePath' | 'size'>): Promise<Uint8Array> {
  // The file may have changed since it was listed: its size now decides what is read.
  const info = await mediaFileInfo({ path: file.absolutePath }).catch(() => null);
  const size = typeof info?.bytes === 'number' ? info.bytes : file.size;
  const out = new Uint8Array(size);
  let offset = 0;
  while (offset < size) {
    const length = Math.min(CHUNK, size - offset);
    const chunk = asBytes(await mediaReadFileChunk({ path: file.absolutePath, offset, length }));
    if (chunk.byteLength === 0) break;
    out.set(chunk.subarray(0, Math.min(chunk.byteLength, size - offset)), offset);
    offset += chunk.byteLength;
  }
  return offset >= size ? out : out.subarray(0, offset);
}

