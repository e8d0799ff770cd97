import { BatchRunForm } from './BatchRunForm';
import { CustomAgentForm } from './CustomAgentForm';
import { WorkflowsPanel } from './WorkflowsPanel';

/** Custom agents, workflows and batch runs of the agent. */
export function AgentsWorkflowsSection() {
  return (
    <section className="settings-page agents-workflows" data-testid="agents-workflows-section">
      <h3>Agents and workflows</h3>
      <CustomAgentForm />
      <WorkflowsPanel />
      <BatchRunForm />
    </section>
  );
}
