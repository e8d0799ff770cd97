import { describe, expect, it } from 'vitest';
import { translate, type Params, type PluralKey } from './catalogue';
import en from './en';
import ru from './locales/ru';

describe('count texts take the plural form of the count', () => {
  it.each<[string, PluralKey, Params, string]>([
    ['en', 'quit.body', { n: 1 }, '1 session is still running. Quitting will stop in-progress agent work.'],
    ['en', 'quit.body', { n: 3 }, '3 sessions are still running. Quitting will stop in-progress agent work.'],
    ['en', 'queue.cleared', { n: 1 }, 'Cleared 1 queued message'],
    ['en', 'queue.clearBody', { n: 2 }, 'Remove all 2 queued follow-ups for this chat? They will not be sent.'],
    ['en', 'plugins.provides.mcp', { n: 1 }, '1 MCP server'],
    ['en', 'sidebar.sessionCount', { count: 1 }, '1 session'],
    ['en', 'evidence.found', { count: 1, fresh: 1, unverified: 0 }, '1 post (1 new, 0 unverified).'],
    ['en', 'controls.wslAvailable', { n: 1 }, 'Windows Subsystem for Linux: 1 distribution'],
    ['en', 'providers.modelsFound', { count: 1, endpoint: 'http://127.0.0.1:9/v1/models' }, '1 model at http://127.0.0.1:9/v1/models'],
    ['ru', 'plugins.provides.skills', { n: 3 }, '3 навыка'],
    ['ru', 'plugins.provides.skills', { n: 11 }, '11 навыков'],
    ['ru', 'queue.cleared', { n: 21 }, 'Удалено 21 сообщение из очереди'],
  ])('%s %s %j', (locale, key, params, text) => {
    expect(translate(locale === 'ru' ? ru : en, key, params, locale)).toBe(text);
  });
});
