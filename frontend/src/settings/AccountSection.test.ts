import { describe, expect, it } from 'vitest';
import { createElement } from 'react';
import { renderToString } from 'react-dom/server';
import { AccountSection } from './AccountSection';
import { type Call, accountApi } from '../api/account';
import { checkPastedCode, heatLevel, heatmapWeeks, identityName, loginResultText, percentText } from './accountModel';
import { english } from '../i18n/catalogue';
import type { AccountLoginResult, CliProfile } from '../host/contract';

/** A call function that records what it was asked and never answers. */
function recorder(): { call: Call; sent: unknown[][] } {
  const sent: unknown[][] = [];
  const call: Call = (command, ...args) => {
    sent.push([command, ...args]);
    return new Promise<never>(() => {});
  };
  return { call, sent };
}

describe('account model', () => {
  const result = (over: Partial<AccountLoginResult>): AccountLoginResult => ({ ok: false, method: 'device', message: '', deviceUrl: null, deviceCode: null, profile: null, timedOut: false, ...over });
  const profile = { signedIn: true, authMode: null, email: 'a@example.invalid', displayName: 'Ann', userId: null, teamId: null, principalType: null, expiresAt: null, expired: false, hasRefresh: false } as CliProfile;
  it.each([
    [result({ ok: true, message: 'Signed in as a@example.invalid', profile }), 'Signed in as a@example.invalid.'],
    [result({ ok: true, profile: { ...profile, email: null } }), 'Signed in as Ann.'],
    [result({ ok: true }), 'Signed in'],
    [result({ timedOut: true, message: 'Sign-in timed out after 120s — the Vorrel auth endpoint could not be reached. If the…' }), english('account.login.timedOut', { secs: 120 })],
    [result({ message: 'Login cancelled. Try another sign-in method.' }), english('account.login.cancelled')],
    [result({ message: 'Login process finished but no credentials found. Try device-code login, switch network, or use a custom provider in Settings.' }), english('account.login.noCredentials')],
    [result({ message: 'Login failed: Zentari could not generate an authentication code (Access denied). Try another network/VPN.' }), english('account.login.accessDenied')],
    // the agent CLI's own last line is passed on
    [result({ message: 'Login did not complete: error: network unreachable' }), 'The sign-in did not finish. The agent CLI said: error: network unreachable'],
    [result({ message: 'Vorrel Build CLI not found. Install or set CLI path in Settings.' }), english('account.noCli')],
    [result({ message: 'Failed to run vorrel login: Permission denied' }), 'The agent CLI could not be started to sign in: Permission denied'],
    [result({ message: 'a sentence of the host' }), 'a sentence of the host'],
  ])('words the sign-in result %#', (given, text) => {
    expect(loginResultText(english, given)).toBe(text);
  });

  it('refuses a pasted code that is blank or spans lines', () => {
    expect(checkPastedCode('  ')).toBe('account.codeMissing');
    expect(checkPastedCode('ab\ncd')).toBe('account.codeOneLine');
    expect(checkPastedCode('  ABCD-1234\n')).toBeNull();
  });

  it('lays 371 days out in week columns that start on the first weekday', () => {
    const days = Array.from({ length: 371 }, (_, i) => {
      const d = new Date(Date.UTC(2025, 0, 1) + i * 86_400_000);
      return { date: d.toISOString().slice(0, 10), requests: 0, tokens: 0, costUsd: 0 };
    });
    const weeks = heatmapWeeks(days);
    expect(weeks[0]!.slice(0, 3)).toEqual([null, null, null]); // 2025-01-01 was a Wednesday
    expect(weeks.flat().filter(Boolean)).toHaveLength(371);
    expect(weeks.every((w) => w.length <= 7)).toBe(true);
  });

  it('grades days against the busiest one', () => {
    const day = (requests: number) => ({ date: 'd', requests, tokens: 0, costUsd: 0 });
    expect([0, 1, 3, 6, 8].map((n) => heatLevel(day(n), 8))).toEqual([0, 1, 2, 3, 4]);
    expect(heatLevel(day(1), 0)).toBe(0);
  });

  it('formats percentages and identities', () => {
    expect(percentText(33.29999923706055)).toBe('33.3%');
    expect(percentText(null)).toBe('—');
    expect(identityName(null, (key) => key)).toBe('account.notSignedIn');
  });

  it('sends the argument keys the host reads', () => {
    const { call, sent } = recorder();
    const api = accountApi(call);
    void api.status(true);
    void api.login('device');
    void api.submitCode('X');
    void api.rename('id1', 'Work');
    void api.saveCurrent(null);
    expect(sent).toEqual([
      ['account_status', { refreshBilling: true, includeLocalUsage: true }],
      ['account_login', { method: 'device' }],
      ['account_login_submit_code', { code: 'X' }],
      ['account_rename', { id: 'id1', label: 'Work' }],
      ['account_save_current', { label: null }],
    ]);
  });
});

describe('AccountSection', () => {
  it('renders the sign-in buttons before anything has loaded', () => {
    const html = renderToString(createElement(AccountSection, { api: accountApi(recorder().call) }));
    expect(html).toContain('Sign in with browser');
    expect(html).toContain('Sign in with device code');
    expect(html).toContain('Not signed in');
  });
});
