import { describe, expect, it } from 'vitest';
import { bytesToBase64, fileReferences, withMentions, isImagePath, isVideoPath, mediaServerUrl, mediaUrl } from './mediaApi';

describe('media addresses', () => {
  it('encode the whole path, so a name with ? # % or + reaches the host intact', () => {
    const path = '/home/a/b c?#%+.png';
    expect(mediaUrl(path, { protocol: 'http:' })).toBe('/__vorrel/media/%2Fhome%2Fa%2Fb%20c%3F%23%25%2B.png');
    expect(mediaUrl(path, { protocol: 'app:' })).toBe('media://localhost/%2Fhome%2Fa%2Fb%20c%3F%23%25%2B.png');
    expect(mediaServerUrl({ baseUrl: 'http://127.0.0.1:5', token: 'a-b_c' }, '/x+y.mp4')).toBe(
      'http://127.0.0.1:5/v1/media?t=a-b_c&p=%2Fx%2By.mp4',
    );
  });

  it('tell images and videos by their extension', () => {
    expect(isImagePath('/a/B.JPEG')).toBe(true);
    expect(isImagePath('/a/b.txt')).toBe(false);
    expect(isVideoPath('/a/clip.MOV')).toBe(true);
    expect(isVideoPath('/a/clip.mp4.txt')).toBe(false);
  });

  it('encode large byte arrays to Base64', () => {
    const bytes = new Uint8Array(100_000).map((_, i) => i % 256);
    const decoded = Uint8Array.from(atob(bytesToBase64(bytes)), (c) => c.charCodeAt(0));
    expect(decoded).toEqual(bytes);
  });
});

describe('file references in the chat', () => {
  it('find absolute paths with their line, once each', () => {
    expect(fileReferences('See /w/src/app.ts:42 and `/w/README.md`, again /w/src/app.ts:7; not a/b.ts or http://x/y.png')).toEqual([
      { path: '/w/src/app.ts', line: 42 },
      { path: '/w/README.md', line: null },
    ]);
  });
});

describe('attachments in the message', () => {
  it('add one "@" line per attachment after the text, once', () => {
    const a = [
      { path: '/d/a.png', name: 'a.png', isDir: false },
      { path: '/d/b c.txt', name: 'b c.txt', isDir: false },
    ];
    expect(withMentions('look', a)).toBe('look\n\n@/d/a.png\n@/d/b c.txt');
    expect(withMentions('look\n@/d/a.png', a)).toBe('look\n@/d/a.png\n\n@/d/b c.txt');
    expect(withMentions('', a.slice(0, 1))).toBe('@/d/a.png');
    expect(withMentions('plain', [])).toBe('plain');
  });
});
