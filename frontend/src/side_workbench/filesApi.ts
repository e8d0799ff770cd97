/** The host calls behind the file tree and the file tabs. */
import { invoke } from '../host';
import { fsListDir } from '../api/files';
import { sessionAgentPlanSnapshot } from '../api/session';
import type { AgentPlanSnapshot, FileWritten } from '../host/contract';
import type { DirEntry, FileRead } from './fileKinds';

export function listDir(projectPath: string, relative: string): Promise<DirEntry[]> {
  return fsListDir({ projectPath, relative });
}

export function readFile(projectPath: string, relative: string): Promise<FileRead> {
  return invoke('fs_read_file', { projectPath, relative });
}

/** Saves `content`; the host refuses ("CONFLICT: …") when the file's time is no longer `expectedMtimeMs`. */
export function writeFile(projectPath: string, relative: string, content: string, expectedMtimeMs: number): Promise<FileWritten> {
  return invoke('fs_write_file', { projectPath, relative, content, expectedMtimeMs });
}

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
  const info = await invoke('media_file_info', { path: file.absolutePath }).catch(() => null);
  const size = typeof info?.bytes === 'number' ? info.bytes : file.size;
  const out = new Uint8Array(size);
  let offset = 0;
  while (offset < size) {
    const length = Math.min(CHUNK, size - offset);
    const chunk = asBytes(await invoke('media_read_file_chunk', { path: file.absolutePath, offset, length }));
    if (chunk.byteLength === 0) break;
    out.set(chunk.subarray(0, Math.min(chunk.byteLength, size - offset)), offset);
    offset += chunk.byteLength;
  }
  return offset >= size ? out : out.subarray(0, offset);
}


export function planSnapshot(sessionId: string): Promise<AgentPlanSnapshot> {
  return sessionAgentPlanSnapshot({ sessionId });
}
