/** What choosing a built-in entry of the slash menu does. */
import type { Dispatch, SetStateAction } from 'react';
import { composerPrefsSetMode, sessionSetModel, sessionSetPolicy } from '../api/session';
import { errorText, isMissingCommand } from '../host/errors';
import type { Params } from '../i18n/catalogue';
import type { MessageKey } from '../i18n/en';
import { TOUR_OPEN_EVENT } from '../onboarding/firstRun';
import { settingsHash } from '../routes/settings';
import type { ConfirmRequest } from '../ui/Confirm';
import type { StoreState } from './sessionStore';
import type { Settings } from './useAppSettings';
import { modelsListAvailable } from '../api/models';
import { petToggle } from '../api/desktop';

export interface SlashActionDeps {
  store: StoreState;
  settings: Settings;
  projectId: string | null;
  openCompact(): void;
  viewSession(id: string | null): void;
  navigate(hash: string): void;
  setGoal(on: boolean): void;
  setComposerMode(mode: 'agent' | 'plan'): void;
  mode: 'agent' | 'plan';
  /** The model the composer shows for the chat, when known. */
  model: string | null;
  /** Opens the search over all chats. */
  openSearch?(): void;
  /** Saves the shown chat as a Markdown file, as the chat's menu does. */
  exportChat?(sessionId: string): void;
  /** Told after the chat's model was changed, so that the picker shows it. */
  modelChanged?(): void;
  setSettings: Dispatch<SetStateAction<Settings>>;
  showToast(text: string, ms: number): void;
  ask(request: ConfirmRequest): Promise<boolean>;
  t(key: MessageKey, params?: Params): string;
}

export function runSlashAction(name: string, rest: string, d: SlashActionDeps): void {
  const { store, settings, projectId, openCompact, viewSession, navigate, setGoal, setComposerMode, setSettings, showToast, ask, t } = d;
  const id = store.viewed;
  // an action whose host command this host lacks (an older host, a mirror client) says so
  const failed = (command: string) => (e: unknown) =>
    showToast(isMissingCommand(e, command) ? t('slash.notAvailable', { name: `/${name}` }) : errorText(e), 4000);
  switch (name) {
    case 'compact':
      return openCompact();
    case 'new':
      return viewSession(null);
    case 'settings':
      return navigate('#/settings');
    case 'extensions':
      return navigate(settingsHash({ section: 'extensions', tab: 'plugins' }));
    case 'automations':
      return navigate('#/automations');
    case 'tutorial':
      return void window.dispatchEvent(new Event(TOUR_OPEN_EVENT));
    case 'live-voice':
      return navigate(settingsHash({ section: 'general', tab: 'voice' }));
    case 'workflow':
    case 'workflows':
      return navigate(settingsHash({ section: 'extensions', tab: 'agents' }));
    case 'usage':
    case 'cost':
      return navigate(settingsHash({ section: 'account', tab: 'official' }));
    case 'status': {
      if (!id) return showToast(t('slash.statusNone'), 3200);
      // the chat's own model, else the default a new chat starts with
      const model = d.model ?? settings.modelId ?? '';
      return showToast(t('slash.status', { id, model: model || '—', mode: d.mode, state: store.live[id]?.state ?? 'idle' }), 6000);
    }
    case 'mcp':
      return navigate(settingsHash({ section: 'extensions', tab: 'mcp' }));
    case 'doctor':
      return navigate(settingsHash({ section: 'runtime', tab: 'cli' }));
    case 'plan': {
      // a second /plan (or a click on its chip) leaves plan mode
      const next = d.mode === 'plan' ? 'agent' : 'plan';
      if (next === 'plan') setGoal(false);
      setComposerMode(next);
      return void composerPrefsSetMode({ projectId, sessionId: id, mode: next }).catch((e: unknown) => showToast(errorText(e), 4000));
    }
    case 'goal':
      setGoal(true);
      return setComposerMode('agent');
    case 'goal-clear':
      return setGoal(false);
    case 'pet':
      return void petToggle().catch(failed('pet_toggle'));
    case 'export':
      if (!d.exportChat) return showToast(t('slash.notAvailable', { name: `/${name}` }), 3200);
      if (!id) return showToast(t('slash.nothingToExport'), 2400);
      return d.exportChat(id);
    case 'copy': {
      const list = id ? (store.transcripts[id] ?? []) : [];
      const last = [...list].reverse().find((m) => m.role === 'assistant' && !m.isError);
      if (!last) return showToast(t('slash.nothingToCopy'), 2400);
      if (!navigator.clipboard) return showToast(t('slash.clipboardUnavailable'), 4000);
      void navigator.clipboard.writeText(last.content).then(
        () => showToast(t('slash.copied'), 2400),
        (e: unknown) => showToast(errorText(e), 4000),
      );
      return;
    }
    case 'model': {
      if (!rest) return showToast(t('slash.modelMissing'), 4000);
      return void sessionSetModel({ modelId: rest, projectId, sessionId: id }).then(
        () => {
          d.modelChanged?.();
          // The toast names the model as the picker does; the id stands in when the catalog lacks it.
          void modelsListAvailable().then(
            (catalog) => catalog.models.find((m) => m.id === rest)?.label || rest,
            () => rest,
          ).then((model) => showToast(t('slash.modelSet', { model }), 2400));
        },
        failed('session_set_model'),
      );
    }
    case 'yolo': {
      const current = settings.permissionPolicy ?? 'ask';
      const apply = (policy: string) =>
        sessionSetPolicy({ policy, projectId, sessionId: id }).then(
          () => setSettings((s) => ({ ...s, permissionPolicy: policy })),
          failed('session_set_policy'),
        );
      if (current === 'always_approve') return void apply('ask');
      void (async () => {
        if (!(await ask({ title: t('slash.yoloTitle'), body: t('slash.yoloConfirm1'), button: t('slash.yoloButton1') }))) return;
        if (!(await ask({ title: t('slash.yoloTitle'), body: t('slash.yoloConfirm2'), button: t('slash.yoloButton2') }))) return;
        await apply('always_approve');
      })();
      return;
    }
    default:
      // an entry this build has no action for: nothing typed around the token is sent
      showToast(t('slash.notAvailable', { name: `/${name}` }), 3200);
  }
}
