/** The workbench's start: the host calls no first view waits for go once it has painted and is idle. */
import { useLayoutEffect, useRef } from 'react';
import { holdAfterStartCalls } from '../host';
import { afterPaint, whenCalm } from '../ui/afterPaint';

/**
 * The held calls go once the page is calm (their answers each render a part of the workbench):
 * START_CALM_FRAMES frames in a row, each leaving START_IDLE_MS idle, the chat's rows placed; at
 * most START_WAIT_MS after the workbench painted.
 */
const START_IDLE_MS = 10;
const START_CALM_FRAMES = 3;
const START_WAIT_MS = 500;

/**
 * From the commit that first shows the workbench (its layout effects run before any effect that
 * calls the host), holds the calls no first view waits for until the frame after it has painted
 * and the page is calm.
 */
export function useHoldAfterStartCalls(booting: boolean): void {
  const held = useRef(false);
  useLayoutEffect(() => {
    if (booting || held.current) return;
    held.current = true;
    holdAfterStartCalls(new Promise<void>((started) => void afterPaint(() => void whenCalm(started, START_IDLE_MS, START_CALM_FRAMES, START_WAIT_MS))));
  }, [booting]);
}
