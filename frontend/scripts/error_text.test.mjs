import { Linter } from 'eslint';
import tseslint from 'typescript-eslint';
import { describe, expect, it } from 'vitest';
import { errorTextCopies, errorTextPlugin } from './error_text.mjs';

const linter = new Linter();
const config = [
  {
    files: ['**/*.ts'],
    languageOptions: { parser: tseslint.parser },
    plugins: { errors: errorTextPlugin },
    rules: { 'no-restricted-syntax': ['error', ...errorTextCopies], 'errors/caught-text': 'error' },
  },
];
const refused = (code) => linter.verify(code, config, 'x.ts').map((m) => m.ruleId ?? m.message);

describe('the lint against copies of errorText', () => {
  it.each([
    ['const t = (e: unknown) => (e instanceof Error ? e.message : String(e));', 'no-restricted-syntax'],
    ['function t(e: unknown) { if (e instanceof Error) return e.message; return "x"; }', 'no-restricted-syntax'],
    ['try { go(); } catch (e) { show(String(e)); }', 'errors/caught-text'],
    ['try { go(); } catch (e) { show(JSON.stringify(e)); }', 'errors/caught-text'],
    ['try { go(); } catch (e) { show(`${e}`); }', 'errors/caught-text'],
    ['try { go(); } catch (e) { show(`failed: ${e}`); }', 'errors/caught-text'],
    ['try { go(); } catch (e) { show("failed: " + e); }', 'errors/caught-text'],
    ['try { go(); } catch (e) { show(e + ""); }', 'errors/caught-text'],
    ['try { go(); } catch (e) { show(e.toString()); }', 'errors/caught-text'],
    ['try { go(); } catch (e) { later(() => show(String(e))); }', 'errors/caught-text'],
    ['go().catch((e: unknown) => show(String(e)));', 'errors/caught-text'],
    ['go().catch((e: unknown) => show(`${e}`));', 'errors/caught-text'],
    ['go().catch(function (e) { show(JSON.stringify(e)); });', 'errors/caught-text'],
    ['go().then(ok, (e) => show(`${e}`));', 'errors/caught-text'],
  ])('refuses %s', (code, rule) => {
    expect(refused(code)).toEqual([rule]);
  });

  it.each([
    'go().catch((e: unknown) => show(errorText(e)));',
    'try { go(); } catch (e) { show(errorText(e)); }',
    'try { go(); } catch (e) { show(String(count)); }',
    'try { go(); } catch (e) { show(`${count} left`); }',
    'try { go(); } catch (e) { const f = (e: number) => String(e); f(1); }',
    'go().then((v) => show(`${v}`));',
    'const n = String(count);',
    'try { go(); } catch { show(String(1)); }',
    'const m = x instanceof Error ? "failed" : "ok";',
  ])('lets %s through', (code) => {
    expect(refused(code)).toEqual([]);
  });
});
