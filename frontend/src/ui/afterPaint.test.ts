// @vitest-environment jsdom
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { ASSUMED_IDLE_MS, whenCalm, whenIdle } from './afterPaint';

// The browser's idle times, played by hand: each `idleTime(ms)` runs the callbacks asked for
// before it, with `ms` left; a callback asked for within it waits for the next one.
let asked: { id: number; f: IdleRequestCallback }[] = [];
let nextId = 1;
function idleTime(ms: number): void {
  const now = asked;
  asked = [];
  const end = performance.now() + ms;
  for (const { f } of now) f({ didTimeout: false, timeRemaining: () => Math.max(0, end - performance.now()) });
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
  asked = [];
  vi.stubGlobal('requestIdleCallback', (f: IdleRequestCallback) => {
    asked.push({ id: nextId, f });
    return nextId++;
  });
  vi.stubGlobal('cancelIdleCallback', (id: number) => void (asked = asked.filter((a) => a.id !== id)));
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

it('waits for an idle time that leaves what the work needs, and hands it what is left', () => {
  const left: number[] = [];
  whenIdle((l) => left.push(l()), 5);
  // the page draws frame after frame: its idle times are too short
  for (const ms of [0, 2, 4.9]) idleTime(ms);
  expect(left).toEqual([]);
  expect(asked).toHaveLength(1);
  idleTime(12);
  expect(left).toEqual([12]);
  // once run it asks for no more
  expect(asked).toHaveLength(0);
});

it.each([
  ['no idle time long enough', true],
  ['a browser without idle callbacks', false],
])('with %s it runs after the next paint, with the idle time assumed', (_, hasIdle) => {
  if (!hasIdle) {
    vi.stubGlobal('requestIdleCallback', undefined);
    vi.stubGlobal('cancelIdleCallback', undefined);
  }
  const left: number[] = [];
  whenIdle((l) => left.push(l()), 5, 300);
  if (hasIdle) {
    vi.advanceTimersByTime(250);
    idleTime(1);
    expect(left).toEqual([]);
    vi.advanceTimersByTime(50);
  }
  // the paint, then the task after it
  vi.advanceTimersByTime(40);
  expect(left).toEqual([ASSUMED_IDLE_MS]);
  // the idle times that come later do not run it again
  idleTime(20);
  vi.advanceTimersByTime(1000);
  expect(left).toHaveLength(1);
  expect(asked).toHaveLength(0);
});

it('called off, it runs neither in an idle time nor after its wait', () => {
  const ran = vi.fn();
  const stop = whenIdle(ran, 5, 300);
  idleTime(1);
  stop();
  idleTime(20);
  vi.advanceTimersByTime(1000);
  expect(ran).not.toHaveBeenCalled();
  expect(asked).toHaveLength(0);
});

// Frames of 16 ms, each with the idle time given (0: none at all, its callbacks wait).
function frames(idle: number[]): void {
  for (const ms of idle) {
    vi.advanceTimersByTime(16);
    if (ms > 0) idleTime(ms);
  }
}

it.each([
  ['three calm frames in a row', [12, 12, 12], 3],
  ['a short idle time starts the count again', [12, 12, 3, 12, 12, 12], 6],
  ['a frame with no idle time starts it again', [12, 12, 0, 12, 12, 12], 6],
  ['an idle time longer than a frame: no frame is due', [2, 40], 2],
])('the page is calm after %s', (_, idle, at) => {
  const ran: number[] = [];
  let frame = 0;
  whenCalm(() => ran.push(frame), 10, 3, 2000);
  for (const ms of idle) {
    frame += 1;
    frames([ms]);
  }
  expect(ran).toEqual([at]);
});

it('a page never calm runs it after its wait', () => {
  const ran = vi.fn();
  whenCalm(ran, 10, 3, 300);
  for (let i = 0; i < 8; i += 1) frames([12, 3]);
  expect(ran).not.toHaveBeenCalled();
  frames([3, 3, 3, 3]);
  expect(ran).toHaveBeenCalledTimes(1);
  frames([12, 12, 12, 12]);
  expect(ran).toHaveBeenCalledTimes(1);
});
