import { describe, expect, it } from 'vitest';
import { placeNextTo } from './overlay';

const view = { width: 1440, height: 900 };

describe('placeNextTo', () => {
  it.each([
    // a button near the left: below it, from its left edge (right-aligned would leave the window)
    ['below', { left: 190, right: 214, top: 170, bottom: 190 }, { width: 300, height: 400 }, { left: 190, top: 194 }],
    // a button near the bottom: above it, inside the window
    ['above', { left: 190, right: 214, top: 860, bottom: 880 }, { width: 300, height: 400 }, { left: 190, top: 456 }],
    // a button at the right edge: pulled back inside
    ['right edge', { left: 1420, right: 1440, top: 10, bottom: 30 }, { width: 300, height: 200 }, { left: 1132, top: 34 }],
  ])('%s', (_, anchor, size, expected) => {
    const spot = placeNextTo(anchor, size, view);
    expect({ left: spot.left, top: spot.top }).toEqual(expected);
    expect(spot.left + Math.min(size.width, view.width - 16)).toBeLessThanOrEqual(view.width);
    expect(spot.top + Math.min(size.height, spot.maxHeight)).toBeLessThanOrEqual(view.height);
  });

  it('a menu taller than the room on either side scrolls inside the window', () => {
    const spot = placeNextTo({ left: 100, right: 120, top: 440, bottom: 460 }, { width: 200, height: 2000 }, { width: 800, height: 900 });
    expect(spot.maxHeight).toBeLessThanOrEqual(900 - 16);
    expect(spot.top).toBeGreaterThanOrEqual(8);
    expect(spot.top + spot.maxHeight).toBeLessThanOrEqual(900 - 8);
  });
});
