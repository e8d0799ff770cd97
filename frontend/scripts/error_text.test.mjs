import { Linter } from 'eslint';
import tseslint from 'typescript-eslint';
import { describe, expect, it } from 'vitest';
import { errorTextCopies } from './error_text.mjs';

const linter = new Linter();
const config = [
  {
    files: ['**/*.ts'],
    languageOptions: { parser: tseslint.parser },
    rules: { 'no-restricted-syntax': ['error', ...errorTextCopies] },
  },
];
const refused = (code) => linter.verify(code, config, 'x.ts').map((m) => m.ruleId);

describe('the lint against copies of errorText', () => {
  it.each([
    'const t = (e: unknown) => (e instanceof Error ? e.message : String(e));',
    'function t(e: unknown) { if (e instanceof Error) return e.message; return "x"; }',
    'try { go(); } catch (e) { show(String(e)); }',
    'try { go(); } catch (e) { show(JSON.stringify(e)); }',
    'go().catch((e: unknown) => show(String(e)));',
    'go().catch(function (e) { show(JSON.stringify(e)); });',
  ])('refuses %s', (code) => {
    expect(refused(code)).toEqual(['no-restricted-syntax']);
  });

  it.each([
    'go().catch((e: unknown) => show(errorText(e)));',
    'const n = String(count);',
    'try { go(); } catch { show(String(1)); }',
    'const m = x instanceof Error ? "failed" : "ok";',
  ])('lets %s through', (code) => {
    expect(refused(code)).toEqual([]);
  });
});
