import { describe, expect, it } from 'vitest';
import { english } from '../i18n/catalogue';
import { installReasonText } from './installWords';

describe('installReasonText', () => {
  // the host's reasons as its installer words them
  it.each([
    ['Could not resolve Vorrel Build version from any mirror. version probe https://a.example/stable: HTTP 503', 'install.error.noVersion'],
    ['All mirrors failed. Last error: download https://a.example/x: Timeout was reached', 'install.error.allMirrors'],
    ['SHA-256 mismatch for vorrel-1.2.3-linux-x64: got abc, expected def', 'install.error.checksumMismatch'],
    ['No published SHA-256 for vorrel-1.2.3-linux-x64. Refusing install. Enable “Allow unverified CLI install” in Settings → Runtime, or set VORREL_CLI_ALLOW_UNVERIFIED=1. hash=abc', 'install.error.noChecksum'],
    ['download size mismatch: got 10, expected 20', 'install.error.incomplete'],
    ['download produced empty file', 'install.error.incomplete'],
    ['downloaded file too small (12 bytes): /tmp/x.part', 'install.error.incomplete'],
    ['downloaded binary --version failed: Exec format error', 'install.error.notRunnable'],
    ['downloaded binary --version timed out after 10s', 'install.error.notRunnable'],
    ['failed to run downloaded binary: No such file', 'install.error.notRunnable'],
    ['download redirected off allowlist: https://evil.example/x', 'install.error.offAllowlist'],
    ['symlink vorrel: Permission denied', 'install.error.notWritten'],
    ['place binary: No space left on device', 'install.error.notWritten'],
  ] as const)('%s', (reason, key) => {
    expect(installReasonText(english, reason)).toBe(english(key));
  });

  it('keeps a reason it does not know as the host gave it', () => {
    expect(installReasonText(english, '  something new went wrong ')).toBe('something new went wrong');
  });
});
