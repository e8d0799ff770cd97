import { createElement } from 'react';
import { renderToString } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { ErrorBanner } from './Banners';

describe('ErrorBanner', () => {
  it.each([
    ['the host key of SSH host devbox was refused: Host key verification failed.', 'SSH_HOST_KEY', 'The key devbox offered'],
    ['could not reach SSH host devbox: ssh: connect to host 10.0.0.9 port 22: Connection refused', 'SSH_HOST_UNREACHABLE', 'The chat stays on devbox'],
  ])('names the SSH host of a failed connect: %s', (message, code, words) => {
    const html = renderToString(createElement(ErrorBanner, { source: { code: 'CONNECT_FAILED', message }, onAction: () => {} }));
    expect(html).toContain(`data-code="${code}"`);
    expect(html).toContain(words);
  });
});
