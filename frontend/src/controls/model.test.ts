import { describe, expect, it } from 'vitest';
import { canDisconnect, officialToolCall, softFailKey, relativeMediaRefs, stillThere, streamProbeSummary, withRecent, type OfficialToolForm } from './model';

describe('disconnecting a chat’s agent', () => {
  it.each([
    ['the live chat, connected and idle', { sessionId: 's1', state: 'ready' }, true],
    ['the live chat after its turn, agent still held', { sessionId: 's1', state: 'idle', agentSessionId: 'a1' }, true],
    ['the live chat that never connected', { sessionId: 's1', state: 'idle', agentSessionId: null }, false],
    ['the live chat during a turn', { sessionId: 's1', state: 'streaming' }, false],
    ['the live chat waiting for a permission', { sessionId: 's1', state: 'awaiting_permission' }, false],
    ['the live chat already disconnected', { sessionId: 's1', state: 'disconnected' }, false],
    ['another chat is live: the host would cut that one', { sessionId: 's2', state: 'ready' }, false],
    ['no live chat', { sessionId: null, state: 'idle' }, false],
  ])('%s', (_, live, expected) => {
    expect(canDisconnect(live, 's1')).toBe(expected);
  });
  it('answers no while the state is still unread', () => expect(canDisconnect(null, 's1')).toBe(false));
});

describe('the official tools form', () => {
  const form = (f: Partial<OfficialToolForm>): OfficialToolForm => ({ tool: 'web_search', input: '', extra: '', argsJson: '', ...f });
  it.each([
    ['web search, trimmed', form({ input: '  rust async ' }), ['official_aux_web_search', { query: 'rust async' }]],
    ['keyword search with a limit', form({ tool: 'agora_keyword_search', input: 'x', extra: ' 5 ' }), ['official_aux_agora_keyword_search', { query: 'x', limit: 5 }]],
    ['a limit that is no number is left to the host', form({ tool: 'agora_semantic_search', input: 'x', extra: 'many' }), ['official_aux_agora_semantic_search', { query: 'x', limit: undefined }]],
    ['user search counts', form({ tool: 'agora_user_search', input: 'ann', extra: '3' }), ['official_aux_agora_user_search', { query: 'ann', count: 3 }]],
    ['a thread by its address', form({ tool: 'agora_thread_fetch', input: ' https://a/p/1 ' }), ['official_aux_agora_thread_fetch', { postIdOrUrl: 'https://a/p/1' }]],
    [
      'images, one a line, with a question',
      form({ tool: 'vision_describe', input: '/a.png\n\n /b.jpg ', extra: 'what is it?' }),
      ['official_aux_vision_describe', { paths: ['/a.png', '/b.jpg'], question: 'what is it?' }],
    ],
    ['another tool by name with JSON arguments', form({ tool: 'other', extra: ' image_gen ', argsJson: '{"prompt":"a cat"}' }), ['official_aux_dispatch', { tool: 'image_gen', args: { prompt: 'a cat' } }]],
    ['another tool without arguments', form({ tool: 'other', extra: 'video_gen' }), ['official_aux_dispatch', { tool: 'video_gen', args: {} }]],
    ['an empty query is not sent', form({ input: '   ' }), { problem: 'empty' }],
    ['no images is not sent', form({ tool: 'vision_describe', input: '\n' }), { problem: 'empty' }],
    ['arguments that are no JSON are not sent', form({ tool: 'other', extra: 't', argsJson: '{prompt' }), { problem: 'badJson' }],
    ['another tool needs its name', form({ tool: 'other', argsJson: '{}' }), { problem: 'noTool' }],
  ])('%s', (_, f, expected) => {
    expect(officialToolCall(f)).toEqual(expected);
  });
});

describe('the streaming output probe', () => {
  it('counts the lines of a good run', () => {
    expect(streamProbeSummary({ ok: true, lineCount: 4, durationMs: 120 })).toEqual({ ok: true, key: 'streamOk', params: { lines: 4, ms: 120 } });
  });
  it.each([
    ['names the reason', { ok: false, reason: 'cli_too_old' }, 'cli_too_old'],
    ['a failure without a reason', { ok: false, reason: '' }, 'unknown'],
  ])('%s', (_, p, reason) => {
    expect(streamProbeSummary(p)).toEqual({ ok: false, key: 'streamFailed', params: { reason } });
  });
});

describe('a search the host could not run', () => {
  it.each([
    ['untrusted_project', 'controls.searchSoft.untrusted_project'],
    ['path_missing', 'controls.searchSoft.path_missing'],
    ['a code added later', 'controls.searchSoft.other'],
  ])('%s', (code, key) => expect(softFailKey(code)).toBe(key));
});

describe('recent files', () => {
  it('puts the newest first, once, and keeps at most the limit', () => {
    expect(withRecent(['/a', '/b', '/c'], '/b', 3)).toEqual(['/b', '/a', '/c']);
    expect(withRecent(['/a', '/b', '/c'], '/d', 3)).toEqual(['/d', '/a', '/b']);
    expect(withRecent([], '/a')).toEqual(['/a']);
  });
});

describe('image bytes for the clipboard', () => {
  it('encodes as Base64, also past one piece', async () => {
    const { bytesBase64 } = await import('./CopyImageButton');
    expect(bytesBase64(new Uint8Array([0, 255, 10]))).toBe('AP8K');
    const big = new Uint8Array(0x8000 + 3).map((_, i) => i % 256);
    expect(atob(bytesBase64(big)).length).toBe(big.length);
    expect(atob(bytesBase64(big)).charCodeAt(0x8000 + 2)).toBe((0x8000 + 2) % 256);
  });
});

describe('evidence ids pasted from a pack', () => {
  it('splits at spaces, commas and lines, each id once, in order', async () => {
    const { evidenceIds } = await import('./EvidenceLookup');
    expect(evidenceIds(' ev-2, ev-1\nev-2  ev-3 ')).toEqual(['ev-2', 'ev-1', 'ev-3']);
    expect(evidenceIds(' ,\n ')).toEqual([]);
  });
});

describe('media an answer names by a relative path', () => {
  it.each([
    ['a Markdown image', 'Here: ![chart](out/chart.png)', ['out/chart.png']],
    ['a link with a title', 'see [video](./clip.mp4 "the clip")', ['./clip.mp4']],
    ['a ./ path in the text, once', 'saved ./shot.jpg and again `./shot.jpg`', ['./shot.jpg']],
    ['addresses, absolute and home paths are not relative', '![a](https://x/a.png) ![b](/tmp/b.png) ![c](~/c.png) ![d](data:image/png;base64,AA)', []],
    ['a path out of its folder is not followed', '![x](../secret.png) ./a/../../b.png', []],
    ['what is no media file', '[notes](docs/readme.md) ./run.sh', []],
    ['a query or fragment is dropped', '![x](img/a.png?v=2)', ['img/a.png']],
  ])('%s', (_, text, refs) => {
    expect(relativeMediaRefs(text)).toEqual(refs);
  });
});

describe('the remembered profile files', () => {
  it('offers the ones the host still finds, from its answer record', async () => {
    const asked: string[][] = [];
    const exists = async ({ paths }: { paths: string[] }) => {
      asked.push(paths);
      return { existing: paths.filter((p) => p !== '/gone.md') };
    };
    await expect(stillThere(['/a.md', '/gone.md', '/b.md'], exists)).resolves.toEqual(['/a.md', '/b.md']);
    await expect(stillThere([], exists)).resolves.toEqual([]);
    expect(asked).toEqual([['/a.md', '/gone.md', '/b.md']]);
  });
});
