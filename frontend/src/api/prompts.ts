/** The permission and question requests a session sends the page, as the session events carry them. */

export interface PermissionOption {
  optionId?: string;
  option_id?: string;
  id?: string;
  kind?: string;
  name?: string;
  label?: string;
}

export interface PermissionRequest {
  sessionId: string;
  rpcId: string | number;
  toolName?: string | null;
  title?: string | null;
  preview?: string | null;
  scopeKey?: string | null;
  options?: PermissionOption[] | { options?: PermissionOption[] } | null;
}

export interface Question {
  id?: string | null;
  question?: string | null;
  options?: { id?: string | null; label?: string | null; description?: string | null }[] | null;
  multiSelect?: boolean | null;
}

export interface QuestionRequest {
  sessionId: string;
  rpcId: string | number | null;
  questions: Question[];
}
