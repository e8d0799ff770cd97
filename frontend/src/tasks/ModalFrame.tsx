import { type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useT } from '../i18n/react';
import { useDialog } from '../ui/overlay';

/** The frame of the task views' dialogs: the page's modal over the whole window, closed by its button or Escape. */
export function ModalFrame({ title, testId, wide, onClose, children }: { title: string; testId: string; wide?: boolean; onClose(): void; children: ReactNode }) {
  const t = useT();
  // Escape closes the dialog on top: a confirmation over this one answers first
  const dialogRef = useDialog(onClose);
  return createPortal(
    <div className="modal-backdrop" role="presentation" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={dialogRef} className={wide ? 'modal tasks-modal wide' : 'modal tasks-modal'} role="dialog" aria-label={title} data-testid={testId}>
        <div className="tasks-modal-head">
          <h3>{title}</h3>
          <button type="button" className="link-button" data-testid={`${testId}-close`} onClick={onClose}>
            {t('common.close')}
          </button>
        </div>
        <div className="tasks-modal-body">{children}</div>
      </div>
    </div>,
    document.body,
  );
}
