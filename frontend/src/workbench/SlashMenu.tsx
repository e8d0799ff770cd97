import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import type { MessageKey } from '../i18n/en';
import { useT } from '../i18n/react';
import { BUILTIN_COMMANDS, matchSlash, slashToken, type SlashEntry, type SlashKind } from '../ui/slash';

const KINDS: (SlashKind | null)[] = [null, 'mode', 'action', 'prompt', 'skill', 'plugin'];

export function useBuiltinEntries(): SlashEntry[] {
  const t = useT();
  return useMemo(
    () =>
      BUILTIN_COMMANDS.map(([name, kind, aliases]) => {
        const title = t(`slash.cmd.${name}.title` as MessageKey);
        return { id: name, kind, name, title, catalogueTitle: title, description: t(`slash.cmd.${name}.desc` as MessageKey), aliases };
      }),
    [t],
  );
}

export interface SlashMenuState {
  /** The slash word being typed; null when the menu is closed. */
  token: ReturnType<typeof slashToken>;
  kind: SlashKind | null;
  setKind(kind: SlashKind | null): void;
  active: number;
  setActive(next: number): void;
  matches: SlashEntry[];
  /** The entry Enter takes; null when the menu is closed or lists nothing. */
  chosen: SlashEntry | null;
  /** The id of the menu's list and of the chosen entry, which the message box points a screen reader at. */
  menuId: string;
  chosenId: string | undefined;
  /** Why the open menu lists nothing; null when it lists something or is closed. */
  empty: string | null;
  /** Moves through the list with the arrows; answers whether the key was the menu's. */
  onArrow(event: KeyboardEvent): boolean;
}

/** The composer's slash menu over the draft: what it lists, filtered by kind, and the entry the arrows chose. */
export function useSlashMenu(draft: string, skills: SlashEntry[], skillsLoading: boolean, onSlashOpen?: () => void): SlashMenuState {
  const t = useT();
  const commands = useBuiltinEntries();
  const [kind, setKind] = useState<SlashKind | null>(null);
  const [active, setActive] = useState(0);
  const token = slashToken(draft);
  const menuOpen = token !== null;
  const menuId = useId();
  useEffect(() => {
    if (menuOpen) onSlashOpen?.();
  }, [menuOpen, onSlashOpen]);
  const matches = useMemo(() => (token ? matchSlash(commands, skills, token.query, kind) : []), [token, commands, skills, kind]);
  const listed = token !== null && matches.length > 0;
  const at = Math.min(active, matches.length - 1);
  let empty: string | null = null;
  if (token && matches.length === 0) {
    if (skillsLoading && skills.length === 0) empty = t('slash.loading');
    else if (commands.length + skills.length === 0) empty = t('slash.none');
    else if (kind) empty = t('slash.noKind');
    else empty = t('slash.noMatch');
  }
  const onArrow = (event: KeyboardEvent) => {
    if (!listed || (event.key !== 'ArrowDown' && event.key !== 'ArrowUp')) return false;
    event.preventDefault();
    const step = event.key === 'ArrowDown' ? 1 : -1;
    setActive((a) => (a + step + matches.length) % matches.length);
    return true;
  };
  return { token, kind, setKind, active, setActive, matches, chosen: listed ? matches[at]! : null, menuId, chosenId: listed ? `${menuId}-${at}` : undefined, empty, onArrow };
}

/** The open slash menu: the kind filters and the entries, or why there are none. */
export function SlashMenu({ menu, onChoose }: { menu: SlashMenuState; onChoose(entry: SlashEntry): void }) {
  const t = useT();
  const { kind, setKind, active, matches, menuId, empty } = menu;
  // the entry the arrows moved to stays in sight in the menu, which scrolls in itself
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    list.current?.querySelector('[role="option"][aria-selected="true"]')?.scrollIntoView?.({ block: 'nearest' });
  }, [active, matches]);
  return (
    <div className="slash-menu" data-testid="slash-menu" ref={list}>
      <div className="slash-kinds" role="group" aria-label={t('slash.filterLabel')}>
        {KINDS.map((k) => (
          <button key={k ?? 'all'} type="button" className={k === kind ? 'chip active' : 'chip'} onClick={() => setKind(k)}>
            {t(`slash.filter.${k ?? 'all'}` as MessageKey)}
          </button>
        ))}
      </div>
      {empty ? (
        <div className="muted small slash-empty">
          {empty}
          {kind && (
            <button type="button" className="link-button" onClick={() => setKind(null)}>
              {t('slash.clearFilters')}
            </button>
          )}
        </div>
      ) : (
        <ul role="listbox" id={menuId} aria-label={t('slash.menuLabel')}>
          {matches.map((e, i) => (
            <li key={e.id} role="none">
              <button
                type="button"
                role="option"
                id={`${menuId}-${i}`}
                aria-selected={i === active}
                className={i === active ? 'slash-item active' : 'slash-item'}
                onMouseDown={(ev) => ev.preventDefault()}
                onClick={() => onChoose(e)}
              >
                <span className="slash-name">/{e.name}</span>
                <span className="slash-title">{e.title}</span>
                <span className="slash-desc muted">{e.description}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
