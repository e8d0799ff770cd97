import { describe, expect, it } from 'vitest';
import { dataUrlBase64, shareCardName } from './shareCard';

describe('share card', () => {
  it.each([
    ['data:image/png;base64,iVBORw0KGgo=', 'iVBORw0KGgo='],
    ['data:image/svg+xml;charset=utf-8,<svg/>', null],
    ['data:text/plain;base64,aGk=', null],
    ['data:image/png;base64,', null],
    ['https://example.test/x.png', null],
  ])('payload of %s', (url, payload) => {
    expect(dataUrlBase64(url)).toBe(payload);
  });

  it.each([
    ['m-1', 'vorrel-card-2026-03-01-m-1.png'],
    ['../../etc/passwd', 'vorrel-card-2026-03-01-etc-passwd.png'],
    ['a:b@c+d', 'vorrel-card-2026-03-01-a-b-c-d.png'],
    ['///', 'vorrel-card-2026-03-01-message.png'],
  ])('file name for %s', (id, name) => {
    expect(shareCardName(id, new Date('2026-03-01T10:00:00Z'))).toBe(name);
  });
});
