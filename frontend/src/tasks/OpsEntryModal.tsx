import { hostServes, isMirrorClient } from '../host';
import { useT } from '../i18n/react';
import type { MessageKey } from '../i18n/en';
import { parseWorkbenchRoute } from '../routes/workbench';
import { mirrorOffers } from '../mirror/offeredSettings';
import { ModalFrame } from './ModalFrame';

type Opened = 'reliability' | 'batch' | 'dashboard';

const ENTRIES: readonly { id: string; title: MessageKey; hint: MessageKey; go: { hash: string } | { open: Opened } }[] = [
  { id: 'doctor', title: 'tasks.ops.doctor', hint: 'tasks.ops.doctorHint', go: { hash: '#/doctor' } },
  { id: 'reliability', title: 'tasks.ops.reliability', hint: 'tasks.ops.reliabilityHint', go: { open: 'reliability' } },
  { id: 'batch', title: 'tasks.ops.batch', hint: 'tasks.ops.batchHint', go: { open: 'batch' } },
  { id: 'mcp', title: 'tasks.ops.mcp', hint: 'tasks.ops.mcpHint', go: { hash: '#/settings/extensions/mcp' } },
  { id: 'rules', title: 'tasks.ops.rules', hint: 'tasks.ops.rulesHint', go: { hash: '#/settings/extensions/setup' } },
  { id: 'dashboard', title: 'tasks.ops.dashboard', hint: 'tasks.ops.dashboardHint', go: { open: 'dashboard' } },
];

/** Whether this page can use what `go` leads to: a link of the mirror runs no batch and changes the computer's settings nowhere. */
function offeredHere(go: (typeof ENTRIES)[number]['go']): boolean {
  if ('open' in go) return go.open !== 'batch' || hostServes('batch_agents_headless');
  const route = parseWorkbenchRoute(go.hash);
  return route.kind !== 'settings' || !isMirrorClient() || mirrorOffers(route);
}

/** One entry to the operations: the doctor, the reliability centre, batch runs, MCP status and project rules. */
export default function OpsEntryModal({ onNavigate, onOpen, onClose }: { onNavigate(hash: string): void; onOpen(kind: Opened): void; onClose(): void }) {
  const t = useT();
  return (
    <ModalFrame title={t('tasks.ops.title')} testId="ops-modal" onClose={onClose}>
      <div className="ops-list">
        {ENTRIES.filter((e) => offeredHere(e.go)).map((e) => (
          <button
            key={e.id}
            type="button"
            className="secondary"
            data-testid={`ops-${e.id}`}
            onClick={() => ('hash' in e.go ? onNavigate(e.go.hash) : onOpen(e.go.open))}
          >
            <strong>{t(e.title)}</strong>
            <span className="muted small">{t(e.hint)}</span>
          </button>
        ))}
      </div>
    </ModalFrame>
  );
}
