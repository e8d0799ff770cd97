import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { useState } from 'react';
import { runHostCall, type HostCall } from '../api/call';
import type { InvokeArgs } from '../host';
import type { ScaffoldedFile } from '../host/contract';

/** A command that writes a file from a template: its answer or its refusal. */
export function useCreateFile<C extends 'agents_scaffold' | 'workflows_create'>(command: C, onCreated?: () => void) {
  const [created, setCreated] = useState<ScaffoldedFile | null>(null);
  const [error, setError] = useState<string | null>(null);
  const create = async (args: InvokeArgs<C>) => {
    setError(null);
    setCreated(null);
    try {
      const call: HostCall<C> = [command, args];
      setCreated(await runHostCall(call));
      onCreated?.();
    } catch (e: unknown) {
      setError(errorText(e));
    }
  };
  return { created, error, create };
}

/** Where the file went, or why it was refused. */
export function CreateOutcome({ created, error, testId }: { created: ScaffoldedFile | null; error: string | null; testId: string }) {
  const t = useT();
  return (
    <>
      {error && <p className="error" role="alert" data-testid={`${testId}-create-error`}>{error}</p>}
      {created && (
        <p className="muted" data-testid={`${testId}-created`}>
          {created.overwritten ? t('customAgent.replaced') : t('customAgent.created')} <code>{created.path}</code>
        </p>
      )}
    </>
  );
}
