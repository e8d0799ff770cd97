/** Settings › Runtime › Network: the proxy the app and its agents use, and a test of the route. */
import { useEffect, useState } from 'react';
import { readSettings, saveSettingsChanges, type SettingsDraft } from '../api/settings';
import { NetworkProbe } from '../diagnostics/DoctorProbes';
import { errorText } from '../host/errors';
import type { MessageKey } from '../i18n/en';
import { useT } from '../i18n/react';

export type ProxyMode = 'system' | 'manual' | 'none';

export interface ProxyForm {
  mode: ProxyMode;
  /** The proxy's address without its credentials: those have fields of their own, the password hidden. */
  url: string;
  user?: string;
  password?: string;
  noProxy: string;
}

export function proxyFormOf(settings: SettingsDraft): ProxyForm {
  const mode = typeof settings.proxyMode === 'string' ? settings.proxyMode.trim() : '';
  const stored = typeof settings.proxyUrl === 'string' ? settings.proxyUrl : '';
  const form: ProxyForm = {
    mode: mode === 'manual' || mode === 'none' ? mode : 'system',
    url: stored,
    user: '',
    password: '',
    noProxy: typeof settings.proxyNoProxy === 'string' ? settings.proxyNoProxy : '',
  };
  try {
    const url = new URL(stored);
    if (url.username || url.password) {
      form.user = decodeURIComponent(url.username);
      form.password = decodeURIComponent(url.password);
      url.username = '';
      url.password = '';
      form.url = stored.endsWith('/') ? url.href : url.href.replace(/\/$/, '');
    }
  } catch {
    // not a URL: shown as stored, for the user to mend
  }
  return form;
}

/** The proxy URL to store: the address with the user name and password put back in. */
export function proxyUrlOf(form: ProxyForm): string {
  const text = form.url.trim();
  if (!text || (!form.user && !form.password)) return text;
  try {
    const url = new URL(text);
    url.username = form.user ?? '';
    url.password = form.password ?? '';
    return text.endsWith('/') ? url.href : url.href.replace(/\/$/, '');
  } catch {
    return text;
  }
}

const SCHEMES = ['http:', 'https:', 'socks5:', 'socks5h:', 'socks4a:'];

/** Why the form cannot be saved, or null; a manual route needs a proxy URL the agents can use. */
export function proxyProblem(form: ProxyForm): MessageKey | null {
  if (form.mode !== 'manual') return null;
  const text = form.url.trim();
  if (!text) return 'controls.network.urlMissing';
  try {
    const url = new URL(text);
    return SCHEMES.includes(url.protocol) && url.hostname ? null : 'controls.network.urlScheme';
  } catch {
    return 'controls.network.urlScheme';
  }
}

/** The settings with the form's proxy: blank texts are stored as unset, not as empty texts. */
export function withProxy(settings: SettingsDraft, form: ProxyForm): SettingsDraft {
  const next: SettingsDraft = { ...settings, proxyMode: form.mode };
  for (const [key, value] of [
    ['proxyUrl', proxyUrlOf(form)],
    ['proxyNoProxy', form.noProxy.trim()],
  ] as const) {
    next[key] = value || null;
  }
  return next;
}

export function NetworkPage() {
  const t = useT();
  const [form, setForm] = useState<ProxyForm | null>(null);
  const [note, setNote] = useState<{ error: boolean; text: string } | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    readSettings().then(
      (s) => setForm(proxyFormOf(s)),
      (e: unknown) => setNote({ error: true, text: errorText(e) }),
    );
  }, []);

  const problem = form ? proxyProblem(form) : null;
  const save = async () => {
    if (!form || problem) return;
    setBusy(true);
    setNote(null);
    try {
      const before = await readSettings();
      await saveSettingsChanges(before, withProxy(before, form));
      setNote({ error: false, text: t('controls.network.saved') });
    } catch (e) {
      setNote({ error: true, text: errorText(e) });
    } finally {
      setBusy(false);
    }
  };

  const modes: ProxyMode[] = ['system', 'manual', 'none'];
  const manual = form?.mode === 'manual';
  const fields: [keyof ProxyForm & ('url' | 'user' | 'password' | 'noProxy'), MessageKey, string | undefined, boolean][] = [
    ['url', 'controls.network.url', 'http://127.0.0.1:8080', !manual],
    ['user', 'controls.network.user', undefined, !manual],
    ['password', 'controls.network.password', undefined, !manual],
    ['noProxy', 'controls.network.noProxy', 'internal.example.com, 10.0.0.0/8', form?.mode === 'none'],
  ];
  return (
    <section className="settings-page network" data-testid="network-page">
      <h3>{t('controls.network.title')}</h3>
      {form && (
        <form
          className="settings-form"
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          <fieldset data-testid="network-mode">
            <legend>{t('controls.network.route')}</legend>
            {modes.map((m) => (
              <label key={m} className="form-row inline">
                <input type="radio" name="proxy-mode" data-testid={`network-mode-${m}`} checked={form.mode === m} onChange={() => setForm({ ...form, mode: m })} />
                <span>{t(`controls.network.mode.${m}`)}</span>
              </label>
            ))}
          </fieldset>
          {fields.map(([name, label, placeholder, disabled]) => (
            <label key={name} className="form-row">
              <span>{t(label)}</span>
              <input
                type={name === 'password' ? 'password' : 'text'}
                autoComplete="off"
                data-testid={`network-${name === 'noProxy' ? 'no-proxy' : name}`}
                placeholder={placeholder}
                disabled={disabled}
                value={form[name] ?? ''}
                onChange={(e) => setForm({ ...form, [name]: e.target.value })}
              />
            </label>
          ))}
          <p className="muted small">{t('controls.network.noProxyHint')}</p>
          {problem && (
            <p className="form-error" role="alert" data-testid="network-problem">
              {t(problem)}
            </p>
          )}
          <div className="form-actions">
            <button type="submit" className="primary" data-testid="network-save" disabled={busy || problem !== null}>
              {t('controls.network.save')}
            </button>
          </div>
        </form>
      )}
      {note && (
        <p className={note.error ? 'form-error' : 'form-note'} role={note.error ? 'alert' : 'status'} data-testid="network-note">
          {note.text}
        </p>
      )}
      <p className="muted small">{t('controls.network.testHint')}</p>
      <NetworkProbe />
    </section>
  );
}
