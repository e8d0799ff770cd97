/** A bot's form as typed, and the instance record saved from it. */
import { optionsText, parseOptions, type ChannelInstance, type OptionField } from './imApi';

/** Who may write to the bot, how it answers and where it works, as the form holds them. */
export interface AccessForm {
  /** The other options, one `key=value` a line. */
  options: string;
  allow: string;
  admins: string;
  mention: boolean;
  /** The project ids, comma separated; empty for every trusted project. */
  scope: string;
  presenter: string;
  /** Whether the bot connects once it is saved. */
  connect: boolean;
}

function aclText(acl: unknown, key: string): string {
  if (!acl || typeof acl !== 'object') return '';
  const v = (acl as Record<string, unknown>)[key];
  return typeof v === 'string' ? v : '';
}

function aclFlag(acl: unknown, key: string, fallback: boolean): boolean {
  if (!acl || typeof acl !== 'object') return fallback;
  const v = (acl as Record<string, unknown>)[key];
  return typeof v === 'boolean' ? v : fallback;
}

function scopeText(scope: unknown): string {
  if (scope && typeof scope === 'object') {
    const allow = (scope as { allow?: unknown }).allow;
    if (Array.isArray(allow)) return allow.filter((x) => typeof x === 'string').join(', ');
  }
  return '';
}

export function accessOf(initial: ChannelInstance | null): AccessForm {
  return {
    options: optionsText(initial?.options, initial?.channel),
    allow: aclText(initial?.acl, 'allowFrom'),
    admins: aclText(initial?.acl, 'adminFrom'),
    mention: aclFlag(initial?.acl, 'requireMention', true),
    scope: scopeText(initial?.projectScope),
    presenter: initial?.presenter ?? 'auto',
    connect: true,
  };
}

/** The kind's option fields kept with the options, typed: a number only when it is one, a text only when it is not blank. */
export function typedOptions(extra: OptionField[], fields: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const f of extra) {
    if (f.where !== 'options' || !(f.key in fields)) continue;
    const v = fields[f.key];
    if (f.type === 'number') {
      if (typeof v === 'number' && Number.isFinite(v)) out[f.key] = v;
    } else if (f.type === 'bool') out[f.key] = v === true;
    else if (typeof v === 'string' && v.trim() !== '') out[f.key] = v.trim();
  }
  return out;
}

/** A suffix that tells a second bot of a kind from the first. */
function newIdSuffix(): string {
  return Date.now().toString(36);
}

/** The id the bot is saved under: its own once saved, else the kind's first, else a new one of the kind. */
export function instanceId(initial: ChannelInstance | null, kind: string, existing: ChannelInstance[]): string {
  if (initial) return initial.id;
  if (!existing.some((i) => i.channel === kind)) return `${kind}-default`;
  return `${kind}-${newIdSuffix()}`;
}

export interface RecordInput {
  id: string;
  kind: string;
  name: string;
  enabled: boolean;
  /** Whether the host keeps credentials of the bot already. */
  stored: boolean;
  /** The secrets typed now, blank ones left out. */
  typed: Record<string, string>;
  access: AccessForm;
  extra: OptionField[];
  fields: Record<string, unknown>;
  existing: ChannelInstance[];
}

export function instanceRecord({ id, kind, name, enabled, stored, typed, access, extra, fields, existing }: RecordInput): ChannelInstance {
  const { allow, admins, mention } = access;
  const scopeIds = access.scope
    .split(',')
    .map((s) => s.trim())
    .filter(Boolean);
  return {
    id,
    channel: kind,
    name: name.trim() || (existing.some((i) => i.channel === kind && i.id !== id) ? `instance-${existing.length + 1}` : 'default'),
    enabled,
    hasCredentials: stored,
    options: { ...parseOptions(access.options), ...typedOptions(extra, fields), allow_from: allow, require_mention: mention, group_reply_all: !mention },
    acl: { allowFrom: allow, allowChat: '', requireMention: mention, groupOnly: false, adminFrom: admins, shareSessionInChannel: false },
    projectScope: scopeIds.length === 0 ? 'all_trusted' : { allow: scopeIds },
    presenter: kind === 'weixin' ? 'text_only' : access.presenter,
    status: Object.keys(typed).length > 0 || stored ? 'configured' : 'unconfigured',
    lastError: null,
  };
}
