// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import { messageExcerpt, moveRoving, syncRoving, takeRoving } from './shareRoving';

const message = (id: string, text: string) =>
  `<article id="msg-${id}"><div class="message-role">You</div><details class="message-thought"><summary>Thinking</summary>hidden</details>` +
  `<div class="pre">${text}</div><div data-share-skip><button data-testid="message-share-card">Share card</button></div></article>`;

beforeEach(() => {
  document.body.innerHTML = `<div data-testid="transcript">${message('a', 'first one')}${message('b', 'second')}${message('c', 'third')}</div>`;
});
const buttons = () => [...document.querySelectorAll<HTMLButtonElement>('[data-testid="message-share-card"]')];
const stops = () => buttons().map((b) => b.tabIndex);

describe('the share buttons as one Tab stop', () => {
  it('gives Tab to the newest message only', () => {
    syncRoving(document.querySelector('[data-testid="transcript"]')!);
    expect(stops()).toEqual([-1, -1, 0]);
  });

  it.each([
    ['ArrowUp', 2, 1],
    ['ArrowLeft', 2, 1],
    ['ArrowDown', 0, 1],
    ['Home', 2, 0],
    ['End', 0, 2],
    ['ArrowDown', 2, 2],
    ['ArrowUp', 0, 0],
  ])('%s from button %i moves to button %i and Tab follows', (key, from, to) => {
    takeRoving(buttons()[from]!);
    buttons()[from]!.focus();
    expect(moveRoving(buttons()[from]!, key)).toBe(true);
    expect(document.activeElement).toBe(buttons()[to]);
    expect(stops().filter((s) => s === 0)).toHaveLength(1);
    expect(buttons()[to]!.tabIndex).toBe(0);
  });

  it('leaves other keys to the button', () => {
    expect(moveRoving(buttons()[0]!, 'Enter')).toBe(false);
  });

  it('keeps Tab on the button last used when messages come and go', () => {
    takeRoving(buttons()[0]!);
    document.querySelector('[data-testid="transcript"]')!.insertAdjacentHTML('beforeend', message('d', 'fourth'));
    syncRoving(document.querySelector('[data-testid="transcript"]')!);
    expect(stops()).toEqual([0, -1, -1, -1]);
  });
});

describe('messageExcerpt', () => {
  it('reads the message, not its role, thought or actions, and cuts a long one', () => {
    expect(messageExcerpt(document.getElementById('msg-a'))).toBe('first one');
    document.querySelector('#msg-b .pre')!.textContent = 'x'.repeat(80);
    expect(messageExcerpt(document.getElementById('msg-b'), 10)).toBe(`${'x'.repeat(9)}…`);
    expect(messageExcerpt(null)).toBe('');
  });
});
