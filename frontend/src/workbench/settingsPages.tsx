import type React from 'react';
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
import { HooksSection } from '../hooks/HooksSection';
import { SetupSection } from '../hooks/SetupSection';
import { ReopenLastChat } from '../hooks/ReopenLastChat';
import { EditorsSettings } from '../files/EditorsSettings';
import { InterfaceFonts } from '../files/InterfaceFonts';
import { VoiceSection } from '../voice/VoiceSection';
import { ThemeSection } from '../skins/ThemeSection';
import { AuditLedgerSection } from '../diagnostics/AuditLedgerSection';
import { MirrorSection } from '../mirror/MirrorSection';
import { SshSection } from '../ssh/SshSection';
import { ChatPlatformsSection } from '../remote_im/ChatPlatformsSection';
import { ComposerPage } from '../settings/ComposerPage';
import { AccountExtras } from '../settings/AccountExtras';
import { ArchivedPage } from '../settings/ArchivedPage';
import { NetworkPage } from '../settings/NetworkPage';
import { ShortcutsPage } from '../settings/ShortcutsPage';
import { AboutPage } from '../settings/AboutPage';
import { ThemeChoice } from '../appearance/ThemeChoice';

type SettingsRoute = Extract<WorkbenchRoute, { kind: 'settings' }>;

/** One settings page per section and tab. */
export function SettingsPage({ route, sessionId = null }: { route: SettingsRoute; sessionId?: string | null }) {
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
  if (route.section === 'appearance' && route.tab === 'theme')
    return page(
      <>
        <ThemeChoice />
        <ThemeSection />
      </>,
    );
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
  if (route.section === 'general' && route.tab === 'composer') return page(<ComposerPage />);
  if (route.section === 'account' && route.tab === 'extras') return page(<AccountExtras />);
  if (route.section === 'archived') return page(<ArchivedPage />);
  if (route.section === 'runtime' && route.tab === 'network') return page(<NetworkPage />);
  if (route.section === 'shortcuts') return page(<ShortcutsPage />);
  if (route.section === 'about') return page(<AboutPage />);
  // every section and tab of the settings routes has its page above
  return page(null);
}
