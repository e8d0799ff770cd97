import { beforeEach, describe, expect, it, vi } from 'vitest';
import { readBytes } from './filesApi';

const invoke = vi.hoisted(() => vi.fn());
vi.mock('../host', () => ({ invoke, hasHost: () => true }));

/** A host whose file holds `content`, answering chunks of at most `chunk` bytes. */
function hostWith(content: Uint8Array, options: { info?: 'fails' } = {}) {
  invoke.mockImplementation(async (name: string, args: { offset?: number; length?: number }) => {
    if (name === 'media_file_info') {
      if (options.info === 'fails') throw new Error('read_failed: stat');
      return { bytes: content.byteLength, mime: 'application/octet-stream', name: 'f' };
    }
    if (name === 'media_read_file_chunk') return content.slice(args.offset, (args.offset ?? 0) + (args.length ?? 0));
    throw new Error(`unexpected ${name}`);
  });
}

describe('reading a streamed file', () => {
  beforeEach(() => {
    invoke.mockReset();
  });

  it.each([
    ['grew since it was listed', 10, 16, undefined, 16],
    ['shrank since it was listed', 16, 10, undefined, 10],
    ['cannot be asked for its size', 10, 16, 'fails' as const, 10],
  ])('reads the file as it is now when it %s', async (_what, listed, now, info, expected) => {
    const content = Uint8Array.from({ length: now }, (_, i) => i);
    hostWith(content, { info });
    const bytes = await readBytes({ absolutePath: '/p/f.bin', size: listed });
    expect(Array.from(bytes)).toEqual(Array.from(content.slice(0, expected)));
  });
});
