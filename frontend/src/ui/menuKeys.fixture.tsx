// A menu button and its menu for the suite of the menu keys: two items the keys must pass over
// (one disabled, one aria-disabled) and a select, which is no item and keeps its own arrows.
import { useRef, useState } from 'react';
import { Popover } from './overlay';

export function MenuFixture() {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement | null>(null);
  return (
    <div>
      <button type="button" ref={button} aria-label="opener" onClick={() => setOpen(!open)} />
      {open && (
        <Popover anchor={button} onClose={() => setOpen(false)}>
          <button type="button" role="menuitem">
            One
          </button>
          <button type="button" role="menuitem" disabled>
            Two
          </button>
          <button type="button" role="menuitem" aria-disabled="true">
            Three
          </button>
          <button type="button" role="menuitem">
            Four
          </button>
          <select aria-label="pick">
            <option>a</option>
            <option>b</option>
          </select>
          <button type="button" role="menuitem">
            Five
          </button>
        </Popover>
      )}
    </div>
  );
}
