import { useState, type PointerEvent as ReactPointerEvent } from 'react';

const HEIGHT_KEY = 'vorrel.bottomTerminal.height';
const MIN_HEIGHT = 120;
const DEFAULT_HEIGHT = 260;

function storedHeight(): number {
  try {
    const n = Number(localStorage.getItem(HEIGHT_KEY));
    return Number.isFinite(n) && n >= MIN_HEIGHT ? n : DEFAULT_HEIGHT;
  } catch {
    return DEFAULT_HEIGHT;
  }
}

function keepHeight(height: number) {
  try {
    localStorage.setItem(HEIGHT_KEY, String(Math.round(height)));
  } catch {
    // Without storage the height holds for this visit only.
  }
}

/** The terminal panel's height, dragged by its grip and kept for the next visit once the drag ends. */
export function usePanelHeight() {
  const [height, setHeight] = useState(storedHeight);
  const startDrag = (event: ReactPointerEvent<HTMLDivElement>) => {
    event.preventDefault();
    const startY = event.clientY;
    const startHeight = height;
    let latest = startHeight;
    const move = (e: PointerEvent) => {
      latest = Math.max(MIN_HEIGHT, Math.min(window.innerHeight - 80, startHeight + (startY - e.clientY)));
      setHeight(latest);
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      keepHeight(latest);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  return { height, startDrag };
}
