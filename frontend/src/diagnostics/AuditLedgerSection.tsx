/** Settings › Runtime › Audit ledger. */
export function AuditLedgerSection() {
  return null;
}
