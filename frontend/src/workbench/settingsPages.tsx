import type React from 'react';
import type { MessageKey } from '../i18n/en';
import { useT } from '../i18n/react';
import type { WorkbenchRoute } from '../routes/workbench';
import { ModelsSection } from '../settings/ModelsSection';
import { ProvidersSection } from '../settings/ProvidersSection';
import { AccountSection } from '../settings/AccountSection';
import { AgentOptionsSection } from '../settings/AgentOptionsSection';
import { PermissionsSection } from '../settings/PermissionsSection';
import { PrivacySection } from '../settings/PrivacySection';
import { AgentsWorkflowsSection } from '../settings/AgentsWorkflowsSection';
import { AppPage, PoolPage } from '../settings/RuntimePages';
import { SessionApiPage } from '../settings/SessionApiPage';
import { CliPage } from '../settings/CliPage';
import { McpSection } from '../extensions/McpSection';
import { PetSection } from '../desktop/PetSection';
import { SkillsSection } from '../extensions/SkillsSection';
import { PluginsSection } from '../extensions/PluginsSection';
import { HooksSection } from '../agenthooks/HooksSection';
import { SetupSection } from '../agenthooks/SetupSection';
import { ReopenLastChat } from '../agenthooks/ReopenLastChat';
import { EditorsSettings } from '../files/EditorsSettings';
import { InterfaceFonts } from '../files/InterfaceFonts';
import { VoiceSection } from '../voice/VoiceSection';
import { ThemeSection } from '../skins/ThemeSection';
import { AuditLedgerSection } from '../diagnostics/AuditLedgerSection';
import { MirrorSection } from '../mirror/MirrorSection';
import { SshSection } from '../ssh/SshSection';
import { ChatPlatformsSection } from '../remote_im/ChatPlatformsSection';

type SettingsRoute = Extract<WorkbenchRoute, { kind: 'settings' }>;

/** One settings page per section and tab; each is a placeholder until its feature lands. */
export function SettingsPage({ route, sessionId = null }: { route: SettingsRoute; sessionId?: string | null }) {
  const t = useT();
  const testId = `settings-page-${route.section}${route.tab ? `-${route.tab}` : ''}`;
  const page = (section: React.ReactNode) => <div data-testid={testId}>{section}</div>;
  if (route.section === 'account' && route.tab === 'providers') return page(<ProvidersSection />);
  if (route.section === 'account' && route.tab === 'official') return page(<AccountSection />);
  if (route.section === 'general' && route.tab === 'agent') return page(<AgentOptionsSection />);
  if (route.section === 'general' && route.tab === 'permissions') return page(<PermissionsSection />);
  if (route.section === 'runtime' && route.tab === 'privacy') return page(<PrivacySection />);
  if (route.section === 'extensions' && route.tab === 'agents') return page(<AgentsWorkflowsSection />);
  if (route.section === 'runtime' && route.tab === 'tools') return page(<ModelsSection />);
  if (route.section === 'runtime' && route.tab === 'pool') return page(<PoolPage />);
  if (route.section === 'runtime' && route.tab === 'audit') return page(<AuditLedgerSection />);
  if (route.section === 'runtime' && route.tab === 'connection') return page(<SessionApiPage />);
  if (route.section === 'runtime' && route.tab === 'cli') return page(<CliPage />);
  if (route.section === 'general' && route.tab === 'app')
    return page(
      <>
        <AppPage sessionId={sessionId} />
        <EditorsSettings />
        <ReopenLastChat />
      </>,
    );
  if (route.section === 'general' && route.tab === 'voice') return page(<VoiceSection />);
  if (route.section === 'appearance' && route.tab === 'theme') return page(<ThemeSection />);
  if (route.section === 'appearance' && route.tab === 'interface') return page(<InterfaceFonts />);
  if (route.section === 'remote_im' && route.tab === 'mirror') return page(<MirrorSection />);
  if (route.section === 'remote_im' && route.tab === 'im')
    return page(<ChatPlatformsSection channel={route.imChannel} instance={route.imInstance} />);
  if (route.section === 'runtime' && route.tab === 'ssh') return page(<SshSection />);
  if (route.section === 'extensions' && route.tab === 'mcp') return page(<McpSection />);
  if (route.section === 'extensions' && route.tab === 'skills') return page(<SkillsSection />);
  if (route.section === 'extensions' && route.tab === 'plugins') return page(<PluginsSection />);
  if (route.section === 'extensions' && route.tab === 'hooks') return page(<HooksSection />);
  if (route.section === 'extensions' && route.tab === 'setup') return page(<SetupSection />);
  if (route.section === 'pet' && (route.tab === 'look' || route.tab === 'bubbles')) return page(<PetSection tab={route.tab} />);
  const name = route.tab
    ? t(`settings.tab.${route.section}.${route.tab}` as MessageKey)
    : t(`settings.section.${route.section}` as MessageKey);
  return (
    <div className="settings-placeholder" data-testid={`settings-page-${route.section}${route.tab ? `-${route.tab}` : ''}`}>
      <p className="muted">{t('settings.placeholder', { page: name })}</p>
      {route.prNumber !== undefined && <p className="highlight">{t('settings.prHighlight', { number: route.prNumber })}</p>}
      {route.imChannel && <p>{t('settings.imChannel', { channel: route.imChannel })}</p>}
      {route.imInstance && <p>{t('settings.imInstance', { instance: route.imInstance })}</p>}
    </div>
  );
}
