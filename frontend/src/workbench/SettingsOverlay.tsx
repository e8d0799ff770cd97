import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { isMirrorClient } from '../host';
import type { MessageKey } from '../i18n/en';
import { useT } from '../i18n/react';
import { SETTINGS_SECTIONS, settingsHash, writeLastSettingsRoute, type SettingsLocation } from '../routes/settings';
import { offeredSection, offeredSections } from '../mirror/offeredSettings';
import type { WorkbenchRoute } from '../routes/workbench';
import { focusHeldAbove, useLayer } from '../ui/overlay';
import { SettingsPage } from './settingsPages';

type SettingsRoute = Extract<WorkbenchRoute, { kind: 'settings' }>;

interface Props {
  route: SettingsRoute;
  onNavigate(hash: string): void;
  onClose(): void;
  /** The chat the workbench shows, for pages that act on it. */
  sessionId?: string | null;
}

export function SettingsOverlay({ route, onNavigate, onClose, sessionId = null }: Props) {
  const t = useT();
  const mirror = isMirrorClient();
  const sections = offeredSections(mirror);
  const offered = offeredSection(mirror, route);
  const section = offered ?? SETTINGS_SECTIONS.find((s) => s.id === route.section)!;
  const ref = useRef<HTMLDivElement | null>(null);
  // Too narrow for two columns (a phone), the settings show one: the page, or the list of sections
  // behind the page's back button. Wider, both show and this changes nothing.
  const [pane, setPane] = useState<'page' | 'list'>('page');
  const showList = () => {
    setPane('list');
    // the list takes the place of the page: the focus goes to the section shown last
    window.requestAnimationFrame(() => ref.current?.querySelector<HTMLElement>('.settings-nav [aria-current="page"]')?.focus());
  };

  // the focus goes to the page's entry in the navigation as the settings open, Tab stays inside
  // them, and Escape closes them and gives the focus back to what opened them
  useLayoutEffect(() => {
    // a dialog drawn over the settings (the palette, opened while they were loading) keeps it
    if (ref.current?.contains(document.activeElement) || focusHeldAbove(ref.current)) return;
    const entry = ref.current?.querySelector<HTMLElement>('.settings-nav [aria-current="page"]');
    // in one column the list is hidden behind the back button, which takes the focus instead
    if (entry?.getClientRects().length) entry.focus();
    else ref.current?.querySelector<HTMLElement>('.settings-back')?.focus();
  }, []);
  useLayer('dialog', onClose, ref);

  useEffect(() => {
    const location: SettingsLocation = { section: route.section, tab: route.tab };
    try {
      writeLastSettingsRoute(window.localStorage, location);
    } catch {
      // no storage in this web view
    }
  }, [route.section, route.tab]);

  return (
    <div className="settings-backdrop">
      <div
        ref={ref}
        className="settings-overlay"
        role="dialog"
        aria-modal="true"
        aria-label={t('settings.title')}
        data-testid="settings-overlay"
        data-section={route.section}
        data-tab={route.tab ?? ''}
        data-pane={pane}
      >
        <nav className="settings-nav" aria-label={t('settings.title')}>
          <div className="settings-nav-head">
            <h2>{t('settings.title')}</h2>
            <button type="button" className="icon-button" aria-label={t('settings.close')} onClick={onClose}>
              ×
            </button>
          </div>
          {(['personal', 'system'] as const).filter((group) => sections.some((s) => s.group === group)).map((group) => (
            <div key={group} className="settings-group">
              <div className="settings-group-title">{t(`settings.group.${group}` as MessageKey)}</div>
              {sections.filter((s) => s.group === group).map((s) => (
                <button
                  key={s.id}
                  type="button"
                  className={s.id === route.section ? 'nav-item active' : 'nav-item'}
                  aria-current={s.id === route.section ? 'page' : undefined}
                  onClick={() => {
                    setPane('page');
                    onNavigate(settingsHash({ section: s.id, tab: s.tabs[0] ?? null }));
                  }}
                >
                  {t(`settings.section.${s.id}` as MessageKey)}
                </button>
              ))}
            </div>
          ))}
        </nav>
        <section className="settings-content">
          <header className="settings-header">
            <button type="button" className="settings-back" data-testid="settings-back" onClick={showList}>
              <span aria-hidden="true">‹</span> {t('settings.allSections')}
            </button>
            <h2>{t(`settings.section.${section.id}` as MessageKey)}</h2>
            <button type="button" className="icon-button" aria-label={t('settings.close')} onClick={onClose}>
              ×
            </button>
          </header>
          {mirror && (
            <p className="muted settings-mirror-note" data-testid="settings-mirror-note">
              {t('settings.mirrorNote')}
            </p>
          )}
          {offered && section.tabs.length > 0 && (
            <div className="settings-tabs" role="tablist">
              {section.tabs.map((tab) => (
                <button
                  key={tab}
                  type="button"
                  role="tab"
                  aria-selected={tab === route.tab}
                  className={tab === route.tab ? 'tab active' : 'tab'}
                  onClick={() => onNavigate(settingsHash({ section: section.id, tab }))}
                >
                  {t(`settings.tab.${section.id}.${tab}` as MessageKey)}
                </button>
              ))}
            </div>
          )}
          {mirror && !offered && (
            <div className="settings-mirror-elsewhere" data-testid="settings-mirror-elsewhere">
              <p>
                {t('settings.mirrorElsewhere', {
                  page: t((route.tab !== null && section.tabs.includes(route.tab) ? `settings.tab.${section.id}.${route.tab}` : `settings.section.${section.id}`) as MessageKey),
                })}
              </p>
              <button type="button" className="secondary" onClick={() => onNavigate(settingsHash({ section: 'general', tab: 'composer' }))}>
                {t('settings.mirrorToComposer')}
              </button>
            </div>
          )}
          <div className="settings-page" role={section.tabs.length > 0 ? 'tabpanel' : undefined}>
            {offered && <SettingsPage route={route} sessionId={sessionId} />}
          </div>
        </section>
      </div>
    </div>
  );
}
