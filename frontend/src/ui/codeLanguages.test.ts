import { expect, it } from 'vitest';
import { fenceLanguages, registerLanguages } from './codeLanguages';
import { markdownToHtml } from './markdown';

it('finds the languages code fences name, once each, and no others', () => {
  const texts = [
    '```ts\nconst a = 1;\n```\n\n~~~ Python\nprint(1)\n~~~',
    'Inline ```ts``` is no fence.\n   ```c++\nint a;\n```\n```\nplain\n```',
    '    ```rust\nindented four: code, not a fence\n```',
    '```TS\nagain\n```',
  ];
  expect(fenceLanguages(texts)).toEqual(['ts', 'python', 'c++']);
});

it('a block in a language not registered yet is coloured all the same', () => {
  // the page registers a few at a time; a block that comes first registers the rest
  expect(registerLanguages(2)).toBe(false);
  expect(markdownToHtml('```typescript\nconst x: number = 1;\n```')).toMatch(/<span class="hljs-keyword">const<\/span>/);
  expect(registerLanguages(1)).toBe(true);
});
