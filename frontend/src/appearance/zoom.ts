export type ZoomAction = 'in' | 'out' | 'reset';

const STEP = 0.2;
const MIN = 0.2;
const MAX = 10;

export function nextZoom(current: number, action: ZoomAction): number {
  if (action === 'reset') return 1;
  const next = current + (action === 'in' ? STEP : -STEP);
  return Math.round(Math.min(MAX, Math.max(MIN, next)) * 10) / 10;
}

/** The zoom action of a key press, or null when the keys are not a zoom shortcut. */
export function zoomActionOf(e: { key: string; code?: string; metaKey: boolean; ctrlKey: boolean; altKey: boolean }): ZoomAction | null {
  if (!(e.metaKey || e.ctrlKey) || e.altKey) return null;
  if (e.key === '-' || e.code === 'NumpadSubtract') return 'out';
  if (e.key === '=' || e.key === '+' || e.code === 'NumpadAdd') return 'in';
  if (e.key === '0') return 'reset';
  return null;
}
