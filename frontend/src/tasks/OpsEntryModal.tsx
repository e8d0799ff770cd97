import { useT } from '../i18n/react';
import type { MessageKey } from '../i18n/en';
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

/** One entry to the operations: the doctor, the reliability centre, batch runs, MCP status and project rules. */
export default function OpsEntryModal({ onNavigate, onOpen, onClose }: { onNavigate(hash: string): void; onOpen(kind: Opened): void; onClose(): void }) {
  const t = useT();
  return (
    <ModalFrame title={t('tasks.ops.title')} testId="ops-modal" onClose={onClose}>
      <div className="ops-list">
        {ENTRIES.map((e) => (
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
