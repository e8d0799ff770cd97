import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { listen } from '../host';
import { focusFirstMenuItem, onMenuKeyDown } from '../ui/menuKeys';
import { useLayer } from '../ui/overlay';
import { useT } from '../i18n/react';
import { PET_RGB, petPrefsFrom, type PetPrefs } from '../desktop/petPrefs';
import { petFocusSession, petGetFocus, petGetTasks, petMenuAction, type PetMenuCommand, petNudge, petPrefsGet, petSetDragging, petSetHitChrome, petSetIgnoreCursor, petSetMenuOpen, petWebviewReady } from '../api/desktop';
import type { PetFocus, PetTask } from '../host/contract';

interface PetCursor {
  dx: number | null;
  dy: number | null;
  localR: number | null;
}

/** Where the pupils stand, in pixels from the middle of the eyes: towards the pointer, at most `reach` away. */
export function gaze(cursor: PetCursor | null, reach: number): { x: number; y: number } {
  const dx = cursor?.dx ?? 0;
  const dy = cursor?.dy ?? 0;
  const distance = Math.hypot(dx, dy);
  if (!Number.isFinite(distance) || distance < 1) return { x: 0, y: 0 };
  // the pointer over the pet moves the eyes a little, one far away moves them all the way
  const r = cursor?.localR && cursor.localR > 0 ? cursor.localR : 64;
  const pull = reach * Math.min(1, distance / (r * 2));
  return { x: Math.round((dx / distance) * pull), y: Math.round((dy / distance) * pull) };
}

/** What the pet says it looks at: the chat in focus and the tool it runs; nothing for no focus. */
export function focusLine(focus: (Pick<PetFocus, 'kind'> & Partial<PetFocus>) | null): string | null {
  if (!focus || !focus.kind || focus.kind === 'none') return null;
  const parts = [focus.title, focus.toolTitle].filter((p): p is string => typeof p === 'string' && p.trim() !== '');
  return parts.length ? parts.join(' · ') : null;
}

function quiet(command: string) {
  return (error: unknown) => console.warn(`${command} failed`, error);
}

/** The pet's menu: it takes the focus to its first entry, the arrows go round it and Escape closes it. */
function PetMenu({ onClose, children }: { onClose(): void; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  // a click elsewhere on the pet leaves it open, as it always did
  useLayer('popover', onClose, ref, undefined, false);
  useEffect(() => focusFirstMenuItem(ref.current), []);
  return (
    <div
      ref={ref}
      role="menu"
      className="pet-menu"
      data-testid="pet-menu"
      style={{ background: '#fff', color: '#111', borderRadius: 8, padding: 4, marginBottom: 8, boxShadow: '0 2px 8px #0004' }}
      onKeyDown={onMenuKeyDown}
    >
      {children}
    </div>
  );
}

/** The desktop pet's page: its mark, the bubble of the running work, its drag and its menu. */
export default function PetApp() {
  const t = useT();
  const [prefs, setPrefs] = useState<PetPrefs>(() => petPrefsFrom(window.__VORREL_PET_BOOT__));
  const [tasks, setTasks] = useState<PetTask[]>([]);
  const [focus, setFocus] = useState<PetFocus | null>(null);
  const [cursor, setCursor] = useState<PetCursor | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const mark = useRef<HTMLDivElement>(null);
  const bubble = useRef<HTMLButtonElement>(null);
  const drag = useRef<{ x: number; y: number; moved: boolean } | null>(null);

  useEffect(() => {
    void petWebviewReady().catch(quiet('pet_webview_ready'));
    void petGetFocus()
      .then((f) => setFocus(f ?? null))
      .catch(quiet('pet_get_focus'));
    void petGetTasks()
      .then((list) => setTasks(Array.isArray(list) ? list : []))
      .catch(quiet('pet_get_tasks'));
    void petPrefsGet()
      .then((p) => setPrefs(petPrefsFrom(p)))
      .catch(quiet('pet_prefs_get'));
    const off = [
      listen('pet://prefs', (p) => setPrefs(petPrefsFrom(p))),
      listen('pet://tasks', (list) => setTasks(Array.isArray(list) ? list : [])),
      listen('pet://focus', (f) => setFocus(f ?? null)),
      listen('pet://cursor', (c) => setCursor(c ?? null)),
    ];
    return () => off.forEach((f) => f());
  }, []);

  const task = prefs.bubblesEnabled ? tasks[0] : undefined;
  const focused = focusLine(focus);

  // The host lets clicks through everywhere but on these two shapes.
  useLayoutEffect(() => {
    const m = mark.current?.getBoundingClientRect();
    if (!m) return;
    const b = bubble.current?.getBoundingClientRect();
    const chrome = {
      markCx: m.left + m.width / 2,
      markCy: m.top + m.height / 2,
      markR: m.width / 2,
      bubbleX: b?.left ?? 0,
      bubbleY: b?.top ?? 0,
      bubbleW: b?.width ?? 0,
      bubbleH: b?.height ?? 0,
      windowW: window.innerWidth,
      windowH: window.innerHeight,
    };
    void petSetHitChrome({ chrome }).catch(quiet('pet_set_hit_chrome'));
  }, [prefs.sizePx, task?.sessionId, task?.title, menuOpen, focused]);

  const setIgnore = useCallback((ignore: boolean) => {
    void petSetIgnoreCursor({ ignore }).catch(quiet('pet_set_ignore_cursor'));
  }, []);

  const openMenu = (open: boolean) => {
    setMenuOpen(open);
    void petSetMenuOpen({ open }).catch(quiet('pet_set_menu_open'));
  };
  const menuAction = (command: PetMenuCommand) => {
    openMenu(false);
    void petMenuAction(command).catch(quiet(command));
  };

  const onPointerDown = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    drag.current = { x: e.screenX, y: e.screenY, moved: false };
    e.currentTarget.setPointerCapture?.(e.pointerId);
    void petSetDragging({ dragging: true }).catch(quiet('pet_set_dragging'));
  };
  const onPointerMove = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    const dx = e.screenX - d.x;
    const dy = e.screenY - d.y;
    if (dx === 0 && dy === 0) return;
    d.x = e.screenX;
    d.y = e.screenY;
    d.moved = true;
    void petNudge({ dx, dy }).catch(quiet('pet_nudge'));
  };
  const onPointerUp = () => {
    if (!drag.current) return;
    drag.current = null;
    void petSetDragging({ dragging: false }).catch(quiet('pet_set_dragging'));
  };

  const size = prefs.sizePx;
  const colour = PET_RGB[prefs.color] ?? PET_RGB.green;
  const eye = Math.max(6, Math.round(size * 0.16));
  const look = gaze(cursor, Math.round(eye * 0.22));
  const eyeColour = prefs.eyeColor && prefs.eyeColor !== 'auto' ? (PET_RGB[prefs.eyeColor] ?? prefs.eyeColor) : '#111';
  return (
    <div
      className="pet-page"
      style={{ position: 'fixed', inset: 0, display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'flex-end', paddingBottom: 16 }}
    >
      {task && (
        <button
          ref={bubble}
          type="button"
          className={`pet-bubble pet-bubble-${prefs.bubbleShape} pet-bubble-${prefs.bubbleStyle}`}
          data-testid="pet-bubble"
          data-session-id={task.sessionId}
          style={{ maxWidth: 216, marginBottom: 12, padding: '8px 12px', borderRadius: 12, border: '1px solid #0003', background: '#fff', color: '#111', textAlign: 'left', cursor: 'pointer' }}
          onMouseEnter={() => setIgnore(false)}
          onMouseLeave={() => setIgnore(true)}
          onClick={() => void petFocusSession({ sessionId: task.sessionId }).catch(quiet('pet_focus_session'))}
        >
          <strong>{task.title || t('pet.bubble.working')}</strong>
          {(task.toolTitle || task.snippet) && <div className="muted">{task.toolTitle || task.snippet}</div>}
        </button>
      )}
      {menuOpen && (
        <PetMenu onClose={() => openMenu(false)}>
          <button type="button" role="menuitem" data-testid="pet-menu-settings" onClick={() => menuAction('pet_open_settings')}>
            {t('pet.menu.settings')}
          </button>
          <button type="button" role="menuitem" data-testid="pet-menu-show-main" onClick={() => menuAction('pet_show_main')}>
            {t('pet.menu.showMain')}
          </button>
          <button type="button" role="menuitem" data-testid="pet-menu-hide-main" onClick={() => menuAction('pet_hide_main')}>
            {t('pet.menu.hideMain')}
          </button>
          <button type="button" role="menuitem" data-testid="pet-menu-hide" onClick={() => menuAction('pet_hide')}>
            {t('pet.menu.hidePet')}
          </button>
        </PetMenu>
      )}
      <div
        ref={mark}
        className={`pet-body pet-shape-${prefs.shape} pet-expression-${prefs.expression}`}
        role="img"
        aria-label={t('pet.label')}
        data-testid="pet-mark"
        data-color={prefs.color}
        style={{ width: size, height: size, borderRadius: '50%', background: colour, cursor: 'grab', touchAction: 'none' }}
        onMouseEnter={() => setIgnore(false)}
        onMouseLeave={() => {
          if (!drag.current && !menuOpen) setIgnore(true);
        }}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerUp}
        onContextMenu={() => openMenu(!menuOpen)}
      >
        {/* the eyes follow the pointer wherever it is on the screen */}
        <div data-testid="pet-eyes" data-gaze={`${look.x},${look.y}`} style={{ position: 'relative', top: size * 0.3, display: 'flex', justifyContent: 'center', gap: eye, pointerEvents: 'none' }}>
          {[0, 1].map((i) => (
            <span key={i} style={{ width: eye, height: eye, borderRadius: '50%', background: '#fff', display: 'inline-flex', alignItems: 'center', justifyContent: 'center' }}>
              <span style={{ width: eye / 2, height: eye / 2, borderRadius: '50%', background: eyeColour, transform: `translate(${look.x}px, ${look.y}px)` }} />
            </span>
          ))}
        </div>
      </div>
      {focused && (
        <div className="pet-focus" data-testid="pet-focus" style={{ marginTop: 6, maxWidth: 216, fontSize: 12, color: '#111', background: '#fffc', borderRadius: 6, padding: '2px 8px', whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis', pointerEvents: 'none' }}>
          {focused}
        </div>
      )}
    </div>
  );
}
