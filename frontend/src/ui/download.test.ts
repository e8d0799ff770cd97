import { describe, expect, it } from 'vitest';
import { base64Utf8 } from './download';

describe('base64Utf8', () => {
  it.each([
    ['', ''],
    ['# Chat\n', 'IyBDaGF0Cg=='],
    ['é ✓ 😀', 'w6kg4pyTIPCfmIA='],
  ])('encodes %j as its UTF-8 bytes', (text, encoded) => {
    expect(base64Utf8(text)).toBe(encoded);
  });
});
