import { useT } from '../i18n/react';
import { BatchRunForm } from './BatchRunForm';
import { CustomAgentForm } from './CustomAgentForm';
import { WorkflowsPanel } from './WorkflowsPanel';
import { AgentsCatalog } from '../controls/ExtensionsExtras';
import { AgentProfileFile } from '../controls/FileByPath';

/** Custom agents, workflows and batch runs of the agent. */
export function AgentsWorkflowsSection() {
  const t = useT();
  return (
    <section className="settings-page agents-workflows" data-testid="agents-workflows-section">
      <h3>{t('workflows.sectionTitle')}</h3>
      <AgentsCatalog />
      <CustomAgentForm />
      <AgentProfileFile />
      <WorkflowsPanel />
      <BatchRunForm />
    </section>
  );
}
