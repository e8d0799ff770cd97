/** The application settings as the workbench reads and writes them, and the notifications they govern. */
import { useCallback, useEffect, useRef, useState } from 'react';
import { desktopNotifyShow } from '../api/session';
import { patchSettings, readSettings, type AppSettings, type AppSettingsPatch } from '../api/settings';
import { notificationShellNotify, storeTakeQuarantine } from '../api/app';
import { bootAnswered, bootRead } from '../api/bootReads';
import { hostServes, isDesktopShell } from '../host';
import { valueStore } from '../ui/externalStore';
import { deliver, mayNotify, type NotifyRequest } from '../ui/notify';
import * as prefs from '../ui/prefs';
import { windowFocused } from './sessionEvents';
import { NoticeWords } from './useNotices';

/** The settings as last read, or empty before the first read. */
export type Settings = Partial<AppSettings>;
export type SettingsStore = ReturnType<typeof valueStore<Settings>>;
/** Saves one setting, its value typed as the record holds it. */
export type SetSetting = <K extends keyof AppSettings>(key: K, value: AppSettings[K]) => void;

// The banner renders a notice in the words shown when it renders, so none are asked for here.
export function useAppSettings(report: (e: unknown) => void) {
  // the settings read at boot, when they have come, are there at the first render
  const [first] = useState(() => bootAnswered<AppSettings | null>('settings'));
  const [settingsStore] = useState(() => valueStore<Settings>(first?.value ?? {}));
  const [settingsRead, setSettingsRead] = useState(first !== null);

  useEffect(() => {
    let alive = true;
    if (!first) {
      const ahead = bootRead<AppSettings | null>('settings')?.answer.then((s): Settings => s ?? {});
      (ahead ?? readSettings())
        .then(
          (value) => alive && settingsStore.set(value),
          () => undefined,
        )
        .finally(() => alive && setSettingsRead(true));
    }
    return () => {
      alive = false;
    };
  }, [first, settingsStore]);

  // A store file that did not parse was set aside at start-up: the user hears of it once. The host
  // hands the notice over only once, so it is asked for once, whatever the page's language does
  // meanwhile, and the banner says it in the language shown when it renders.
  const told = useRef(false);
  useEffect(() => {
    // a mirror link does not hand it over: the computer's window tells its user
    if (told.current || !hostServes('store_take_quarantine')) return;
    told.current = true;
    storeTakeQuarantine().then(
      (path) => typeof path === 'string' && path && report(new NoticeWords('store.quarantined', { path })),
      () => undefined,
    );
  }, [report]);

  const setSetting: SetSetting = useCallback(
    (key, value) => {
      readSettings()
        .then((current) => {
          settingsStore.set({ ...current, [key]: value });
          // the one key the user changed; a value of the record is one the host takes for it
          return patchSettings({ [key]: value } as AppSettingsPatch);
        })
        .catch(report);
    },
    [report, settingsStore],
  );

  return { settingsStore, settingsRead, setSetting };
}

/** Shows a notification the settings, the quiet hours and the muted chats allow. */
export function useNotifier(settingsStore: SettingsStore, viewSession: (id: string | null) => void) {
  return useCallback(
    (req: NotifyRequest, kind: 'turn' | 'gate') => {
      const s = settingsStore.get();
      if (kind === 'turn' && s.notifyOnTurnDone === false) return;
      if (kind === 'gate' && s.notifyOnPermission === false) return;
      if (!mayNotify(req, { quiet: prefs.readQuiet(), now: new Date(), muted: prefs.readMuted(), focused: windowFocused() })) return;
      if (prefs.readSound()) prefs.playTone();
      void deliver(req, {
        desktopShell: isDesktopShell(),
        host: (title, body, sessionId) => desktopNotifyShow(title, body, sessionId),
        shell: (title, body, sessionId) => notificationShellNotify(title, body, sessionId),
        web: (title, body, tag, sessionId) => {
          const n = new Notification(title, { body, tag });
          n.onclick = () => {
            window.focus();
            if (sessionId) viewSession(sessionId);
          };
        },
        webPermitted: () => typeof Notification !== 'undefined' && Notification.permission === 'granted',
      });
    },
    [settingsStore, viewSession],
  );
}
