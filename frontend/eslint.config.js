import js from '@eslint/js';
import tseslint from 'typescript-eslint';
import react from 'eslint-plugin-react';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import { fileURLToPath } from 'node:url';
import { directionRule, readAwaiting } from './scripts/floors.mjs';
import { errorTextCopies, errorTextPlugin } from './scripts/error_text.mjs';

// The page's floors (scripts/floors.mjs): a file of src/ imports only its own floor and those below.
const floors = { rules: { direction: directionRule } };
const src = fileURLToPath(new URL('./src', import.meta.url));
const awaiting = readAwaiting(fileURLToPath(new URL('./scripts/floors_awaiting.txt', import.meta.url)));

export default tseslint.config(
  { ignores: ['node_modules/**', '../dist/**', 'dist/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['src/**/*.{ts,tsx}'],
    plugins: { react, 'react-hooks': reactHooks, floors, errors: errorTextPlugin },
    languageOptions: { globals: globals.browser },
    settings: { react: { version: '19' } },
    rules: {
      ...react.configs.recommended.rules,
      ...react.configs['jsx-runtime'].rules,
      ...reactHooks.configs.recommended.rules,
      'floors/direction': ['error', { src, awaiting }],
      'no-restricted-syntax': ['error', ...errorTextCopies],
      'errors/caught-text': 'error',
    },
  },
  { files: ['src/host/errors.ts', 'src/**/*.test.{ts,tsx}'], rules: { 'no-restricted-syntax': 'off', 'errors/caught-text': 'off' } },
  {
    // A wait that gives up after Vitest's 1 s fails on a loaded machine: the suites wait through one helper.
    files: ['src/**/*.{ts,tsx}'],
    ignores: ['src/testing/eventually.ts'],
    rules: {
      'no-restricted-properties': [
        'error',
        ...['waitFor', 'waitUntil'].map((property) => ({
          object: 'vi',
          property,
          message: 'wait with eventually() from src/testing/eventually.ts (its limit suits a loaded machine)',
        })),
      ],
    },
  },
  {
    files: ['e2e/**/*.mjs', 'bench/**/*.mjs', 'scripts/**/*.mjs', 'mock/**/*.js', '*.config.{js,ts}'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    // A socket's path has at most 107 bytes: one built in a check's temporary folder, or in /tmp,
    // fails below a deep TMPDIR or writes outside the run. The checks take theirs from hostSocket().
    files: ['e2e/**/*.mjs'],
    ignores: ['e2e/host/sockets.mjs'],
    rules: {
      'no-restricted-syntax': [
        'error',
        ...['Literal', 'TemplateElement'].map((node) => ({
          selector: `${node}[value${node === 'Literal' ? '' : '.raw'}=/\\.sock$/]`,
          message: "take a socket's path from hostSocket() in e2e/host/sockets.mjs (it fits a socket address whatever the TMPDIR)",
        })),
      ],
    },
  },
);
