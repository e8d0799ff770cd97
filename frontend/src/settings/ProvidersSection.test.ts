import { describe, expect, it } from 'vitest';
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { ProvidersSection } from './ProvidersSection';
import {
  balanceText, checkArgs, defaultPicks, emptyForm, formFromRecord, importRequest, mergeListedModels, upsertArgs,
  type ImportScanItem, type ProviderRecord, type ProvidersApi,
} from './providers';

const record: ProviderRecord = {
  id: 'fast', model: 'm1', baseUrl: 'https://a.example/v1', name: 'Fast', hasApiKey: true, apiBackend: 'responses',
  providerMode: 'generic', isDefault: true, models: [{ id: 'm1', name: 'M1', contextWindow: 8192 }],
  efforts: [{ id: 'low', name: 'Low', isDefault: true }], baseUrlFullPath: false, supportsVision: false,
  extraHeaders: [{ name: 'X-Team', value: 'a' }],
};

describe('provider form', () => {
  it('sends the lists without blank rows and keeps a stored key back', () => {
    const form = formFromRecord(record);
    form.models.push({ id: '  ', name: '', contextWindow: '', supportsVision: false });
    form.headers.push({ name: ' ', value: 'x' });
    form.contextWindow = 'abc';
    const args = upsertArgs(form);
    expect(args).toMatchObject({
      id: 'fast', model: 'm1', createOnly: false, setAsDefault: true, contextWindow: null,
      models: [{ id: 'm1', name: 'M1', contextWindow: 8192 }], extraHeaders: [{ name: 'X-Team', value: 'a' }],
    });
    expect('apiKey' in args).toBe(false);
    expect(checkArgs(form)).toMatchObject({ providerId: 'fast', apiKey: null, model: 'm1' });
  });

  it('a new provider is created only, with its typed key, and is checked without a stored one', () => {
    const form = { ...emptyForm(), id: 'New One', baseUrl: 'https://n.example', apiKey: 'sk-typed' };
    expect(upsertArgs(form)).toMatchObject({ createOnly: true, apiKey: 'sk-typed', model: 'New One', models: null });
    expect(checkArgs(form)).toMatchObject({ providerId: null, apiKey: 'sk-typed' });
  });

  it('fetched models join the rows once', () => {
    const rows = mergeListedModels([{ id: 'a', name: 'A', contextWindow: '', supportsVision: false }], [
      { id: 'a', ownedBy: null, supportsBackendSearch: null },
      { id: 'b', ownedBy: null, supportsBackendSearch: null, contextWindow: 1000, supportsVision: true },
    ]);
    expect(rows).toEqual([
      { id: 'a', name: 'A', contextWindow: '', supportsVision: false },
      { id: 'b', name: 'b', contextWindow: '1000', supportsVision: true },
    ]);
  });

  it('a balance reads as its totals or its reason', () => {
    const base = { kind: 'balance', provider: 'deepseek', endpoint: 'e', latencyMs: 1 } as const;
    expect(balanceText({ ...base, ok: true, isAvailable: true, balances: [
      { currency: 'CNY', totalBalance: '110.00', grantedBalance: '', toppedUpBalance: '' },
    ] })).toBe('110.00 CNY');
    expect(balanceText({ ...base, ok: false, error: 'api_key is required to query balance' })).toBe('api_key is required to query balance');
  });

  it('renders its loading state before the host answers', () => {
    const api = { list: () => new Promise(() => {}) } as unknown as ProvidersApi;
    const html = renderToStaticMarkup(createElement(ProvidersSection, { api }));
    expect(html).toContain('data-testid="providers-section"');
    expect(html).toContain('Loading providers');
  });
});

describe('provider import', () => {
  const item = (sourceId: string, status: ImportScanItem['status']): ImportScanItem => ({
    sourceId, name: sourceId, isCurrent: false, suggestedId: `id-${sourceId}`, model: 'm', baseUrl: 'https://x.example/v1',
    apiBackend: 'responses', hasApiKey: true, status,
  });
  const items = [item('a', 'importable'), item('b', 'exists'), item('c', 'proxy_managed'), item('d', 'importable'), item('e', 'official')];

  it('ticks only the ready entries at first, never one that would overwrite', () => {
    expect([...defaultPicks(items)]).toEqual(['a', 'd']);
  });

  it('asks for the ticked entries it can take, in the preview order, with the rule and the activation', () => {
    const picks = new Set(['d', 'c', 'b', 'e', 'a']);
    expect(importRequest(items, picks, 'rename', 'id-a')).toEqual({ sourceIds: ['a', 'b', 'd'], onConflict: 'rename', activateId: 'id-a' });
    expect(importRequest(items, new Set(['a']), 'overwrite', '  ')).toEqual({ sourceIds: ['a'], onConflict: 'overwrite', activateId: null });
  });
});
