import './controls.css';

/** A step's answer below its control: a status when it went well, an alert when it did not. */
export function ResultLine({ ok, text, testId, pre = false }: { ok: boolean; text: string; testId: string; pre?: boolean }) {
  const Tag = pre ? 'pre' : 'p';
  return (
    <Tag className={ok ? (pre ? 'aux-answer' : 'form-note') : pre ? 'aux-answer form-error' : 'form-error'} role={ok ? 'status' : 'alert'} data-testid={testId}>
      {text}
    </Tag>
  );
}
