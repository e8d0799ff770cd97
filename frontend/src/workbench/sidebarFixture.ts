// The sidebar's props for the suites that render it: one project with one chat, every action a
// no-op, and an add by path that is refused as a missing folder. A suite overrides what it looks at.
import type { ComponentProps } from 'react';
import type { Project, SessionRow } from '../api/session';
import type { ProjectActions, SessionActions, Sidebar } from './Sidebar';

/** An object whose every member is a function that does nothing. */
export const noActions = <T extends object>() => new Proxy({}, { get: () => () => undefined }) as T;

/** The refusal of an add whose folder is missing. */
export const missingFolder = (path: string) => ({ key: 'sidebar.addPathMissing' as const, params: { path } });

export function sidebarProps(overrides: Partial<ComponentProps<typeof Sidebar>> = {}): ComponentProps<typeof Sidebar> {
  return {
    projects: [{ id: 'p1', name: 'site', path: '/work/site', trusted: false } as Partial<Project> as Project],
    sessions: [{ id: 's1', projectId: 'p1', title: 'First chat' } as SessionRow],
    selectedId: null,
    unread: [],
    muted: [],
    busy: {},
    planPending: {},
    actions: noActions<SessionActions>(),
    projectActions: noActions<ProjectActions>(),
    onSelect: () => undefined,
    onAddProject: () => Promise.resolve(null),
    onAddProjectPath: (path: string) => Promise.resolve({ ok: false as const, path, refusal: missingFolder(path) }),
    onTrustProject: () => undefined,
    onNewChatIn: () => undefined,
    onOpenSettings: () => undefined,
    onSearch: () => undefined,
    onCliSessions: () => undefined,
    ...overrides,
  };
}
