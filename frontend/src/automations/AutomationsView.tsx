import { AutomationsPage } from '../workbench/Panes';

/** The Automations view (`#/automations`). */
export function AutomationsView({ onBack }: { onBack(): void }) {
  return <AutomationsPage onBack={onBack} />;
}
