import { describe, expect, it } from 'vitest';
import { shownTitle } from './chatTitle';

describe('shownTitle', () => {
  it.each([
    ['New chat', 'Новый чат'],
    ['  New chat ', 'Новый чат'],
    ['', 'Без названия'],
    [null, 'Без названия'],
    ['New chat about tests', 'New chat about tests'],
    [' Мой чат ', 'Мой чат'],
  ])('%j', (title, shown) => {
    expect(shownTitle(title, 'Без названия', 'Новый чат')).toBe(shown);
  });
});
