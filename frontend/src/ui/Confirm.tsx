import { useCallback, useState, type ReactNode } from 'react';
import { useT } from '../i18n/react';
import { useDialog } from './overlay';

export interface ConfirmRequest {
  title?: string;
  body: string;
  button: string;
  /** Names for the page's checks: the dialog's and its confirming button's. */
  testId?: string;
  buttonTestId?: string;
}

interface Pending extends ConfirmRequest {
  answer(ok: boolean): void;
}

/** An in-page confirmation: the element to render and a function that asks and answers the choice. */
export function useConfirm(): [ReactNode, (request: ConfirmRequest) => Promise<boolean>] {
  const t = useT();
  const [pending, setPending] = useState<Pending | null>(null);
  const ask = useCallback(
    (request: ConfirmRequest) =>
      new Promise<boolean>((resolve) =>
        setPending({
          ...request,
          answer: (ok) => {
            setPending(null);
            resolve(ok);
          },
        }),
      ),
    [],
  );
  const element = pending && <ConfirmDialog pending={pending} cancel={t('common.cancel')} />;
  return [element, ask];
}

function ConfirmDialog({ pending, cancel }: { pending: Pending; cancel: string }) {
  const dialogRef = useDialog(() => pending.answer(false));
  return (
    <div className="modal-backdrop" role="presentation">
      <div ref={dialogRef} className="modal confirm-dialog" role="alertdialog" aria-modal="true" aria-label={pending.title ?? pending.button} data-testid={pending.testId ?? 'confirm-dialog'}>
        {pending.title && <h3>{pending.title}</h3>}
        <p>{pending.body}</p>
        <div className="prompt-actions">
          <button type="button" className="primary" autoFocus data-testid={pending.buttonTestId} onClick={() => pending.answer(true)}>
            {pending.button}
          </button>
          <button type="button" className="secondary" onClick={() => pending.answer(false)}>
            {cancel}
          </button>
        </div>
      </div>
    </div>
  );
}
