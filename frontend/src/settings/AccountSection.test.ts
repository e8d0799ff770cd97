import { describe, expect, it } from 'vitest';
import { createElement } from 'react';
import { renderToString } from 'react-dom/server';
import { AccountSection } from './AccountSection';
import { type Call, accountApi } from '../api/account';
import { checkPastedCode, heatLevel, heatmapWeeks, identityName, percentText } from './accountModel';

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
