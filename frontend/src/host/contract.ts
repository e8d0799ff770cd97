// The page's contract with the host: written by tools/write_contract.py from the host's
// command table, event catalogue and mirror method table each time the host is built. Do
// not edit it by hand.

export interface AccountLoginResult {
  ok: boolean;
  method: string;
  message: string;
  deviceUrl: string | null;
  deviceCode: string | null;
  profile: CliProfile | null;
  timedOut: boolean;
}

export interface AccountQuota {
  id: string;
  remainingPercent: number | null;
  usedPercent: number | null;
  subscriptionTier: string | null;
  resetsAt: string | null;
  available: boolean;
}

export interface AccountQuotaList {
  items: AccountQuota[];
  fetchedAt: string;
}

export interface AccountStatus {
  profile: CliProfile;
  hasOfficialKey: boolean;
  hasRelayKey: boolean;
  relayBaseUrl: string | null;
  cliAuthPresent: boolean;
  cliFound: boolean;
  cliPath: string | null;
  channel: string;
  billing: BillingSnapshot;
  heatmap: HeatmapDay[];
  callLogs: CallLog[];
  usageManageUrl: string;
  subscribeUrl: string;
}

export interface AccountsList {
  profiles: SavedAccount[];
  activeId: string | null;
}

export interface AcpServerProbe {
  ok: boolean;
  latencyMs: number | null;
  error: string | null;
}

export interface AcpTestConnection {
  ok: boolean;
  agentVersion: string | null;
  model: string | null;
  error: string | null;
}

export interface AgentCatalog {
  agents: AgentCatalogEntry[];
  userDir: string;
  projectDir?: string;
  bundledDir: string;
}

export interface AgentCatalogEntry {
  name: string;
  source: 'builtin' | 'bundled' | 'user' | 'project';
  path?: string;
}

export interface AgentConfigEditView {
  path: string;
  vorrelHome: string;
  mode: 'shared' | 'independent';
  writable: boolean;
  fileExists: boolean;
  permissionMode: string | null;
  yolo: boolean | null;
  subagentsEnabled: boolean | null;
  memoryEnabled: boolean | null;
  workflowsEnabled: boolean | null;
  autoWakeEnabled: boolean | null;
  twoPassCompactionEnabled: boolean | null;
  lspToolsEnabled: boolean | null;
  codebaseIndexing: boolean | null;
  remoteFetch: boolean | null;
  redactedPreview: string;
}

export interface AgentConfigText {
  path: string;
  exists: boolean;
  mode: 'shared' | 'independent';
  vorrelHome: string;
  text: string;
  sections: string[];
  truncated: boolean;
}

export interface AgentListed {
  name: string;
  path: string;
  scope: string;
  description?: string;
}

export interface AgentMemoryEmbedView {
  path: string;
  vorrelHome: string;
  mode: 'shared' | 'independent';
  writable: boolean;
  fileExists: boolean;
  embeddingConfigured: boolean;
  appSearchMode: 'keyword';
  cliSearchMode: 'hybrid' | 'keyword';
  embeddingModel: string | null;
  embeddingDimensions: number | null;
  embeddingProvider: string | null;
  searchMaxResults: number | null;
  searchMinScore: number | null;
  searchVectorWeight: number | null;
  searchTextWeight: number | null;
  mmrEnabled: boolean | null;
  mmrLambda: number | null;
  temporalDecayEnabled: boolean | null;
  temporalDecayHalfLifeDays: number | null;
  dreamEnabled: boolean | null;
  dreamMinHours: number | null;
  dreamMinSessions: number | null;
  dreamCheckIntervalSecs: number | null;
  watcherEnabled: boolean | null;
  initialInjectionEnabled: boolean | null;
  initialInjectionMinScore: number | null;
  redactedPreview: string;
}

export interface AgentPlanSnapshot {
  found: boolean;
  awaitingPlanApproval: boolean;
  planModeState: string | null;
  planBody: string | null;
  planPath: string | null;
  agentSessionId: string | null;
}

export interface AgentPrivacyView {
  path: string;
  vorrelHome: string;
  mode: 'shared' | 'independent';
  writable: boolean;
  fileExists: boolean;
  telemetry: boolean | null;
  traceUpload: boolean | null;
  mixpanelEnabled: boolean | null;
  disableCodebaseUpload: boolean | null;
  disableWorkspaceTeleport: boolean | null;
  redactedPreview: string;
  cliPrivacyCommand: string;
}

export interface AgentsListing {
  agents: AgentListed[];
  personas: PersonaListed[];
  userAgentsDir: string;
  projectAgentsDir: string | null;
  bundledAgentsDir: string;
  userPersonasDir: string;
  projectPersonasDir: string | null;
  bundledPersonasDir: string;
}

export interface AppDataReset {
  ok: boolean;
  dataRoot: string;
  removed: string[];
  keptSecrets: boolean;
}

export interface AppSettings {
  theme: string;
  locale: string;
  localeFollowSystemMigrated: boolean;
  sessionDataMode: string;
  manualCliPath: string | null;
  cliBackend: string;
  wslDistro?: string;
  wslCliPath?: string;
  permissionPolicy: string;
  modelId: string | null;
  effort: string | null;
  mode: string;
  onboardingDone: boolean;
  setupSkipped: boolean;
  setupWizardCompleted: boolean;
  authSetupDeferred: boolean;
  defaultOpenTarget: string;
  composerPrefsScope: string;
  acpServerAddr?: string;
  maxConcurrentAgents: number;
  agentIdleMinutes: number;
  poolSizeMigrated: boolean;
  streamStallSeconds: number;
  streamStallDefaultMigrated: boolean;
  storeApiKeysInKeychain: boolean;
  sandboxProfile: string;
  experimentalMemory: boolean;
  compactionMode: string;
  compactionDetail: string;
  twoPassCompactionEnabled: boolean;
  maxAgentTurns?: number;
  backgroundWaitPolicy: string;
  backgroundWaitTimeoutSec: number;
  includePartialMessages: boolean;
  disableWebSearch: boolean;
  officialAuxInject: boolean;
  officialAuxWithUserMcp: boolean;
  noAskUser: boolean;
  disallowedTools?: string[];
  allowedTools?: string[];
  todoGateEnabled: boolean;
  todoGateMaxFiresPerPrompt: number;
  reopenLastSession: boolean;
  lastSessionId?: string;
  lastProjectId?: string;
  sidebarCollapsedProjectIds?: string[];
  sidebarOtherSessionsOpen: boolean;
  projectSpaces?: ProjectSpace[];
  activeProjectSpaceId?: string;
  projectSpaceById?: Record<string, string>;
  startupNewChatDefaultMigrated: boolean;
  effortDefaultMigrated: boolean;
  officialModelDefaultMigrated: boolean;
  officialEffortXhighMigrated: boolean;
  officialEffortXhighRowsMigrated: boolean;
  workflowsDefaultMigrated: boolean;
  planEnabled: boolean;
  subagentsEnabled: boolean;
  subagentWorktreeSnapshotEnabled: boolean;
  autoWakeEnabled: boolean;
  workflowsEnabled: boolean;
  preferredAgent: string;
  agentProfilePath: string;
  agentsJson: string;
  useLeader: boolean;
  sshWatchAliases?: string[];
  voiceId: string;
  closeToTray: boolean;
  keepTrayForSchedules: boolean;
  schedulesLaunchAgent: boolean;
  launchAtLogin: boolean;
  notifyOnTurnDone: boolean;
  notifyOnPermission: boolean;
  voiceDictationAutoSend: boolean;
  voiceKeepAgentsOnEnd: boolean;
  sttEngine: string;
  sttCustomBaseUrl?: string;
  sttCustomModel?: string;
  sttCustomLanguage?: string;
  sttZhScript: string;
  proxyMode: string;
  proxyUrl?: string;
  proxyNoProxy?: string;
  allowUnverifiedCliInstall: boolean;
  lastCliChecksumVerified?: boolean;
  auditLedgerRetentionDays: number;
}

export interface AppSettingsPatch {
  theme?: string;
  locale?: string | null;
  localeFollowSystemMigrated?: boolean | null;
  sessionDataMode?: string;
  manualCliPath?: string | null;
  cliBackend?: string | null;
  wslDistro?: string | null;
  wslCliPath?: string | null;
  permissionPolicy?: string;
  modelId?: string | null;
  effort?: string | null;
  mode?: string;
  onboardingDone?: boolean;
  setupSkipped?: boolean;
  setupWizardCompleted?: boolean | null;
  authSetupDeferred?: boolean | null;
  defaultOpenTarget?: string | null;
  composerPrefsScope?: string | null;
  acpServerAddr?: string | null;
  maxConcurrentAgents?: number | null;
  agentIdleMinutes?: number | null;
  poolSizeMigrated?: boolean | null;
  streamStallSeconds?: number | null;
  streamStallDefaultMigrated?: boolean | null;
  storeApiKeysInKeychain?: boolean | null;
  sandboxProfile?: string | null;
  experimentalMemory?: boolean | null;
  compactionMode?: string | null;
  compactionDetail?: string | null;
  twoPassCompactionEnabled?: boolean | null;
  maxAgentTurns?: number | null;
  backgroundWaitPolicy?: string | null;
  backgroundWaitTimeoutSec?: number | null;
  includePartialMessages?: boolean | null;
  disableWebSearch?: boolean | null;
  officialAuxInject?: boolean | null;
  officialAuxWithUserMcp?: boolean | null;
  noAskUser?: boolean | null;
  disallowedTools?: string[] | null;
  allowedTools?: string[] | null;
  todoGateEnabled?: boolean | null;
  todoGateMaxFiresPerPrompt?: number | null;
  reopenLastSession?: boolean | null;
  lastSessionId?: string | null;
  lastProjectId?: string | null;
  sidebarCollapsedProjectIds?: string[] | null;
  sidebarOtherSessionsOpen?: boolean | null;
  projectSpaces?: ProjectSpace[] | null;
  activeProjectSpaceId?: string | null;
  projectSpaceById?: Record<string, string> | null;
  startupNewChatDefaultMigrated?: boolean | null;
  effortDefaultMigrated?: boolean | null;
  officialModelDefaultMigrated?: boolean | null;
  officialEffortXhighMigrated?: boolean | null;
  officialEffortXhighRowsMigrated?: boolean | null;
  workflowsDefaultMigrated?: boolean | null;
  planEnabled?: boolean | null;
  subagentsEnabled?: boolean | null;
  subagentWorktreeSnapshotEnabled?: boolean | null;
  autoWakeEnabled?: boolean | null;
  workflowsEnabled?: boolean | null;
  preferredAgent?: string | null;
  agentProfilePath?: string | null;
  agentsJson?: string | null;
  useLeader?: boolean | null;
  sshWatchAliases?: string[] | null;
  voiceId?: string | null;
  closeToTray?: boolean | null;
  keepTrayForSchedules?: boolean | null;
  schedulesLaunchAgent?: boolean | null;
  launchAtLogin?: boolean | null;
  notifyOnTurnDone?: boolean | null;
  notifyOnPermission?: boolean | null;
  voiceDictationAutoSend?: boolean | null;
  voiceKeepAgentsOnEnd?: boolean | null;
  sttEngine?: string | null;
  sttCustomBaseUrl?: string | null;
  sttCustomModel?: string | null;
  sttCustomLanguage?: string | null;
  sttZhScript?: string | null;
  proxyMode?: string | null;
  proxyUrl?: string | null;
  proxyNoProxy?: string | null;
  allowUnverifiedCliInstall?: boolean | null;
  lastCliChecksumVerified?: boolean | null;
  auditLedgerRetentionDays?: number | null;
}

export interface AppUpdateInfo {
  currentVersion: string;
  latestVersion: string;
  updateAvailable: boolean;
  releaseName: string | null;
  htmlUrl: string;
  publishedAt: string | null;
  body: string | null;
  assetNames: string[];
  downloadUrl: string | null;
  downloadName: string | null;
}

export interface AskUserOption {
  id: string;
  label: string;
  description: string | null;
}

export interface AskUserQuestion {
  id: string;
  question: string;
  options: AskUserOption[];
  multiSelect: boolean;
  header?: string;
}

export interface Automation {
  id: string;
  title: string;
  prompt: string;
  enabled: boolean;
  projectId: string | null;
  modelId: string | null;
  effort: string | null;
  frequency: string;
  time: string;
  weekdays: number[];
  notify: string;
  createdAt: string;
  updatedAt: string;
  lastRunAt: string | null;
  nextRunAt: string | null;
  firing?: AutomationFiring;
}

export interface AutomationFiring {
  at: string;
  sessionId: string | null;
  sending: boolean;
  lastRunAt: string | null;
  nextRunAt: string | null;
  enabled: boolean;
}

export interface AutomationRunnerStatus {
  running: boolean;
  lastTickAt: string | null;
  tickIntervalSecs: number;
  windowRequired: boolean;
  processRequired: boolean;
  enabledCount: number;
  keepTrayForSchedules: boolean;
  oneshotMode: boolean;
  honesty: string;
}

export interface AvailablePlugin {
  name: string;
  status: string;
  marketplace?: string;
  description?: string;
  version?: string;
  skillCount?: number;
  hasHooks: boolean;
  hasAgents: boolean;
  hasMcp: boolean;
}

export interface AvailablePluginList {
  plugins: AvailablePlugin[];
  error?: string;
}

export interface BatchRunResult {
  ok: boolean;
  reason: string | null;
  text: string | null;
  durationMs: number;
  cliPath: string | null;
  cliVersion: string | null;
}

export interface BillingSnapshot {
  available: boolean;
  source: string;
  message: string | null;
  subscriptionTier: string | null;
  creditUsagePercent: number | null;
  remainingPercent: number | null;
  monthlyLimit: number | null;
  includedUsed: number | null;
  totalUsed: number | null;
  prepaidBalance: number | null;
  onDemandEnabled: boolean | null;
  onDemandCap: number | null;
  onDemandUsed: number | null;
  billingPeriodStart: string | null;
  billingPeriodEnd: string | null;
  resetsAt: string | null;
  isUnifiedBillingUser: boolean | null;
  products: QuotaProduct[];
  manageUrl: string;
  subscribeUrl: string;
  fetchedAt: string | null;
}

export interface CallLog {
  id: string;
  title: string;
  model: string | null;
  projectPath: string | null;
  startedAt: string | null;
  durationSecs: number | null;
  turns: number;
  toolCalls: number;
  contextTokens: number;
  usageTokens: number;
  errors: number;
}

export interface CatalogEffort {
  id: string;
  value: string;
  label: string;
  description: string;
  isDefault: boolean;
}

export interface CatalogModel {
  id: string;
  label: string;
  source: string;
  isDefault: boolean;
  reasoningEfforts?: CatalogEffort[];
  contextWindow?: number;
}

export interface ChatMessage {
  id: string;
  role: string;
  content: string;
  thought?: string | null;
  createdAt?: string | null;
  isError?: boolean | null;
  attachments?: MessageAttachment[];
  marker?: string;
}

export interface ClassifiedPath {
  path: string;
  name: string;
  isDir: boolean;
  exists: boolean;
  unreadable: boolean;
}

export interface CliConfigImported {
  messages: string[];
  ok: boolean;
}

export interface CliDoctorReport {
  available: boolean;
  error: string | null;
  report: unknown;
  exitOk?: boolean;
  stdoutPreview?: string;
  reason?: string;
  minVersion?: string;
}

export interface CliInstallCommands {
  primary: string;
  shell: string;
  docsUrl: string;
  mirrors: string[];
}

export interface CliInstallResult {
  ok: boolean;
  path: string | null;
  version: string | null;
  mirrorUsed: string | null;
  message: string;
  sha256?: string;
  checksumVerified?: boolean;
}

export interface CliProbe {
  found: boolean;
  path: string | null;
  version: string | null;
  source: string;
  candidatesTried: string[];
  cliAuthPresent: boolean;
  versionSupported: boolean | null;
  minVersion: string;
  recommendedVersion: string;
  meetsRecommended: boolean | null;
  agentPath?: string;
  agentVersion?: string;
  agentBinarySkew: boolean;
  acpAgentVersion?: string;
  acpAgentVersionSkew: boolean;
  manualRefusal?: string;
}

export interface CliProfile {
  signedIn: boolean;
  authMode: string | null;
  email: string | null;
  displayName: string | null;
  userId: string | null;
  teamId: string | null;
  principalType: string | null;
  expiresAt: string | null;
  expired: boolean;
  hasRefresh: boolean;
  oidcIssuer: string | null;
}

export interface CliSessionHit {
  agentSessionId: string;
  title: string;
  cwd: string | null;
  updatedAt: string;
  dir: string;
  numMessages: number;
  alreadyLinked: boolean;
  appSessionId?: string;
  sourceHome: string;
  firstPrompt?: string;
  status?: string;
  source: string;
}

export interface CliSessionRow {
  agentSessionId: string;
  title: string;
  cwd: string | null;
  updatedAt: string;
  dir: string;
  numMessages: number;
  alreadyLinked: boolean;
  appSessionId?: string;
  sourceHome: string;
  firstPrompt?: string;
}

export interface CliSidecarRepair {
  ok: boolean;
  agentPath: string;
  agentBinarySkew: boolean;
  agentVersion: string | null;
  vorrelVersion: string | null;
}

export interface CliUpdateStatus {
  currentVersion: string;
  latestVersion: string;
  updateAvailable: boolean;
  channel?: 'stable' | 'alpha';
  installer?: string;
  autoUpdate?: boolean;
  error?: string;
  cliPath?: string;
  appVersion?: string;
  minAppVersion?: string;
  latestAppVersion?: string;
  appUpdateAvailable?: boolean;
  appBehind?: boolean;
}

export interface CliWorktree {
  id: string;
  name: string;
  path: string;
  branch?: string;
  status?: string;
  kind?: string;
  repoName?: string;
  sourceRepo?: string;
  pathOk: boolean;
  head?: string;
}

export interface CliWorktreeDbPath {
  available: boolean;
  path?: string;
  pathOk: boolean;
  reason?: string;
  cliFound: boolean;
  unsupported: boolean;
}

export interface CliWorktreeDbRebuild {
  ok: boolean;
  available: boolean;
  message?: string;
  discovered?: number;
  registered?: number;
  alreadyTracked?: number;
  reason?: string;
  cliFound: boolean;
  unsupported: boolean;
}

export interface CliWorktreeDbStats {
  available: boolean;
  stats?: CliWorktreeStats;
  summary?: string;
  raw?: string;
  reason?: string;
  cliFound: boolean;
  unsupported: boolean;
  source: 'json' | 'text' | 'none';
}

export interface CliWorktreeList {
  available: boolean;
  worktrees: CliWorktree[];
  reason?: string;
  cliFound: boolean;
  source: 'json' | 'text' | 'none';
}

export interface CliWorktreeStats {
  total?: number;
  alive?: number;
  dead?: number;
  dbSize?: string;
  dbSizeBytes?: number;
}

export interface CodebaseIndexingView {
  path: string;
  vorrelHome: string;
  mode: 'shared' | 'independent';
  writable: boolean;
  fileExists: boolean;
  kind: 'custom' | 'unset' | 'bool';
  enabled: boolean | null;
  customRaw: string | null;
  cliDefault: boolean;
  effectiveEnabled: boolean;
  redactedPreview: string;
  inventsEmbeddings: boolean;
}

export interface CodebaseSearchHit {
  path: string;
  name: string;
  relativePath: string;
  size: number;
  mtimeMs: number;
  snippet: string;
  contentMatch: boolean;
  line?: number;
}

export interface CodebaseSearchResult {
  hits: CodebaseSearchHit[];
  projectPath: string;
  projectPathExists: boolean;
  projectIsDir: boolean;
  query: string;
  mode: string;
  limit: number;
  truncated: boolean;
  engine: string;
  searchKind: string;
  softFail?: string;
}

export interface ComposerPrefs {
  modelId: string;
  effort: string;
  mode: string;
  permissionPolicy: string;
  scope: string;
  source: string;
}

export interface DoctorCheck {
  id: string;
  level: 'ok' | 'warn' | 'fail';
  title: string;
  detail: string;
  meta: Record<string, unknown>;
}

export interface DoctorFixResult {
  ok: boolean;
  id: string;
  stdout: string;
  stderr: string;
  exitOk: boolean;
  error?: string;
}

export interface DoctorRaw {
  cli: DoctorRawCli;
  auth: DoctorRawAuth;
  workspace: DoctorRawWorkspace;
  logs: DoctorRawLogs;
  app: DoctorRawApp;
  cliDoctor: CliDoctorReport;
}

export interface DoctorRawApp {
  version: string;
  backendDefault: string;
  nonOfficial: boolean;
  license: string;
}

export interface DoctorRawAuth {
  cliAuthJson: boolean;
  authPath: string;
  hasOfficialKey: boolean;
  hasRelay: boolean;
  secretsBackend: string;
}

export interface DoctorRawCli {
  found: boolean;
  path: string | null;
  version: string | null;
  source: string;
  checksumVerified: boolean | null;
  minVersion: string;
  recommendedVersion: string;
  meetsRecommended: boolean | null;
  versionSupported: boolean | null;
  agentPath: string | null;
  agentVersion: string | null;
  agentBinarySkew: boolean;
  acpAgentVersion: string | null;
  acpAgentVersionSkew: boolean;
}

export interface DoctorRawLogs {
  dir: string;
  exists: boolean;
}

export interface DoctorRawWorkspace {
  projectCount: number;
  sessionCount: number;
  dataRoot: string;
  sessionDataMode: string;
}

export interface DoctorReport {
  generatedAt: string;
  summary: DoctorSummary;
  checks: DoctorCheck[];
  cliDoctor: CliDoctorReport;
  raw: DoctorRaw;
}

export interface DoctorSummary {
  ok: number;
  warn: number;
  fail: number;
}

export interface EditorRow {
  id: string;
  label: string;
  command: string;
  available: boolean;
  iconDataUrl?: string;
}

export interface EditorsList {
  editors: EditorRow[];
  finderIcon?: string;
  systemIcon?: string;
  scannedAt?: number;
}

export interface EvidenceItem {
  evidenceId: string;
  statusId?: string;
  url?: string;
  author?: string;
  text?: string;
  createdAt?: string;
  likes?: number;
  query?: string;
  sessionTag?: string;
  source: string;
  verified: boolean;
  fetchedAtMs: number;
}

export interface EvidenceQuotePack {
  markdown: string;
  path: string;
  count: number;
}

export interface EvidenceSearch {
  ok: boolean;
  errorCode?: string;
  message?: string;
  query: string;
  evidence: EvidenceItem[];
  newCount: number;
  unverifiedCount: number;
}

export interface EvidenceStats {
  total: number;
  todayNew: number;
  weekPacks: number;
}

export interface ExportBytesSaved {
  cancelled: boolean;
  ok: boolean;
  path: string | null;
}

export interface ExportDownload {
  url: string;
  name: string;
}

export interface ExportSaved {
  ok: boolean;
  path: string | null;
  sizeBytes: number | null;
  download?: ExportDownload;
}

export interface ExtensionSwitches {
  mcp: Record<string, unknown>;
  skills: Record<string, unknown>;
  discoverExternalSkills?: boolean;
}

export interface FileRead {
  relativePath: string;
  name: string;
  absolutePath: string;
  size: number;
  kind: string;
  mime: string;
  text: string | null;
  base64: string | null;
  stream: boolean;
  truncated: boolean;
  lossy: boolean;
  error: string | null;
  mtimeMs: number;
}

export interface FileWritten {
  relativePath: string;
  absolutePath: string;
  size: number;
  mtimeMs: number;
}

export interface FolderNames {
  path: string;
  refusal: string | null;
  folders: string[];
  files: string[];
  filesRefusal: string | null;
}

export interface FsDirEntry {
  name: string;
  relativePath: string;
  isDir: boolean;
  size: number;
  ext: string;
}

export interface FsResolvedPath {
  absolutePath: string;
  name: string;
  size: number;
  isDir: boolean;
}

export interface GateRef {
  sessionId: string;
  rpcId: number;
}

export interface GitCompareEntry {
  status: string;
  path: string;
  oldPath: string | null;
}

export interface GitFileAction {
  ok: boolean;
  absolutePath: string | null;
  relativePath: string | null;
  needsUntrackedConfirm: boolean;
  reason: string | null;
  action: string;
}

export interface GitFileDiff {
  available: boolean;
  diff: string | null;
  relativePath: string | null;
  reason: string | null;
}

export interface GitPatchAnswer {
  ok: boolean;
  absolutePath: string | null;
  relativePath: string | null;
  reason: string | null;
}

export interface GitPushAnswer {
  available: boolean;
  ok: boolean;
  branch: string | null;
  remote: string | null;
  stdout: string;
  stderr: string;
  reason: string | null;
}

export interface GitShownFile {
  available: boolean;
  content: string | null;
  relativePath: string | null;
  reason: string | null;
}

export interface GitStatus {
  available: boolean;
  files: GitStatusFile[];
  branch: string | null;
  reason: string | null;
}

export interface GitStatusFile {
  path: string;
  absolutePath: string;
  status: string;
  indexStatus: string;
  worktreeStatus: string;
  kind: string;
  name: string;
  originalPath: string | null;
}

export interface GitWorktree {
  path: string;
  head: string | null;
  branch: string | null;
  detached: boolean;
  isMain: boolean;
  locked: boolean;
  prunable: boolean;
}

export interface GitWorktreeAdded {
  path: string;
  name: string;
  startPoint: string | null;
  branch: string;
}

export interface GitWorktreeCompare {
  available: boolean;
  entries: GitCompareEntry[];
  raw: string | null;
  reason: string | null;
  base: string;
  other: string;
  baseRef: string | null;
  otherRef: string | null;
  truncated: boolean;
  total: number;
}

export interface GitWorktreeGc {
  dryRun: boolean;
  forced: boolean;
  maxAge: string | null;
  output: string;
  prunable: string[];
  prunedCount: number;
}

export interface GitWorktreeList {
  available: boolean;
  worktrees: GitWorktree[];
  reason: string | null;
  cliVorrelHome: string;
}

export interface HeatmapDay {
  date: string;
  requests: number;
  tokens: number;
  costUsd: number;
}

export interface HookEntry {
  name: string;
  path: string;
  scope: string;
  kind: string;
  ext: string;
  size: number;
  mtimeMs: number;
}

export interface HookRunResult {
  ok: boolean;
  refused: boolean;
  timedOut: boolean;
  exitCode?: number;
  stdout: string;
  stderr: string;
  durationMs: number;
  path: string;
  scope: string;
  timeoutSecs: number;
  reason?: string;
  message?: string;
}

export interface HooksDir {
  path: string;
  scope: string;
}

export interface HooksListing {
  hooks: HookEntry[];
  userDir: string;
  userDirExists: boolean;
  projectDir?: string;
  projectDirExists?: boolean;
  docsPath?: string;
}

export interface ImBridgeStatus {
  state: string;
  enabled: boolean;
  lifecycle: string;
  allowRemoteYolo: boolean;
  connectedChannels: ImConnectedChannel[];
  lastError: string | null;
  mock: boolean;
  remoteBridgePath: string;
  backend: string;
  restartAttempt: number;
  nextRetrySecs: number | null;
  recoveryPhase: string;
  errorKind: string | null;
  rateLimited: boolean;
}

export interface ImChannelInstance {
  id: string;
  channel: string;
  name: string;
  enabled: boolean;
  hasCredentials: boolean;
  options: unknown;
  acl: unknown;
  projectScope: unknown;
  presenter: string;
  status: string;
  lastError: string | null;
}

export interface ImConnectedChannel {
  channel: string;
  instanceId: string;
  name: string;
  link: 'connected' | 'failed' | 'connecting';
  linkError: string | null;
}

export interface ImConnectionTest {
  ok: boolean;
  message: string;
  mock: boolean;
}

export interface ImDoctor {
  backend: string;
  channelProtocols: Record<string, unknown>;
  channelsSupported: string[];
  enabledWithCreds: number;
  externalAgentConnect: boolean;
  inProcess: boolean;
  instances: number;
  nodeRemoteBridge: boolean;
  resilience: ImResilience;
  scanSupported: string[];
}

export interface ImResilience {
  backoffCapSecs: number;
  nextRetrySecs: number;
  rateGlobal: number;
  ratePerChat: number;
  rateWindowSecs: number;
  restartAttempt: number;
}

export interface ImScanBegin {
  deviceCode: string;
  verificationUri: string;
  intervalSec: number;
  expireInSec: number;
  platform: string;
}

export interface ImScanPoll {
  status: string;
  appId: string | null;
  appSecret: string | null;
  ownerOpenId: string | null;
  platform: string | null;
  error: string | null;
  verificationUri: string | null;
  deviceCode: string | null;
}

export interface ImageThumb {
  thumbPath: string;
  fromCache: boolean;
  width: number;
  height: number;
  isOriginal: boolean;
}

export interface InspectedAgent {
  name: string;
  source: string;
}

export interface InspectedConfigLayer {
  role: string | null;
  path: string | null;
}

export interface InspectedHook {
  event: string | null;
  hookType?: string | null;
  target?: string | null;
  source?: string | null;
  matcher?: string | null;
}

export interface InspectedMcpServer {
  name: string;
  transport: string | null;
  target: string | null;
  source: string | null;
}

export interface InspectedPermissions {
  loaded: number;
  sourcesCount: number;
  managedSettingsActive: boolean;
  managedSettingsExists: boolean | null;
  managedSettingsPath: string | null;
}

export interface InspectedPlugin {
  name: string;
  scope: string | null;
  enabled: boolean | null;
  path: string | null;
  provides: InspectedPluginProvides | null;
}

export interface InspectedPluginProvides {
  skills: number;
  agents: number;
  hooks: boolean;
  mcpServers: number;
}

export interface InspectedRule {
  path: string;
  scope: string | null;
  fileType: string | null;
  sizeBytes: number | null;
}

export interface InspectedSkills {
  total: number;
  userInvocable: number;
  bySource: Record<string, unknown>;
  sample: string[];
  names: string[];
}

export interface InterruptedTool {
  command: string;
  title: string;
  toolName: string;
}

export interface KeepAliveStatus {
  supported: boolean;
  enabled: boolean;
  helperDir: string | null;
  installedPlist: string | null;
  installed: boolean;
  appPath: string | null;
  honesty: string;
}

export interface LeaderInfo {
  pid: number | null;
  socketPath: string | null;
  lockPath: string | null;
  version: string | null;
  protocolVersion: string | null;
  classification: string | null;
  uptimeMs: number | null;
  activeToolCalls: number | null;
  wsUrlSuffix: string | null;
  unsupported: boolean;
  error?: string;
  raw?: unknown;
}

export interface LeaderList {
  leaders: LeaderListEntry[];
  error?: string;
}

export interface LeaderListEntry {
  pid: number | null;
  socketPath: string | null;
  version: string | null;
  classification?: string;
  lockPath?: string;
  wsUrlSuffix?: string;
  raw: unknown;
}

export interface LeaderStatus {
  state: string;
  socketPath: string;
  socketExists: boolean;
  socketAgeSecs: number | null;
  pid: number | null;
  version: string | null;
  classification: string | null;
  trackedPid: number | null;
  cliFound: boolean;
  cliSupportsLeader: boolean;
  message: string | null;
  leaders: LeaderListEntry[];
  serveHint: string;
}

export interface LedgerCleared {
  ok: boolean;
}

export interface LedgerEntry {
  ts: string;
  sessionId?: string;
  projectPath?: string;
  toolName: string;
  event: string;
  permission?: string;
  outcome?: string;
  summary?: string;
}

export interface LedgerPruned {
  ok: boolean;
  dropped: number;
}

export interface ManagedSetupResult {
  ok: boolean;
  payload?: unknown;
  message: string | null;
  error: string | null;
  errorKind: string | null;
}

export interface ManagedSetupStatus {
  ok: boolean;
  cliFound: boolean;
  vorrelHome: string;
  managedConfigPresent: boolean;
  requirementsPresent: boolean;
  configSignaturePresent: boolean;
  identitySignaturePresent: boolean;
  systemManagedConfigPresent: boolean;
  managedSettingsActive?: boolean;
  managedSettingsExists?: boolean;
  managedSettingsPath?: string;
  signatureVerified?: boolean;
  signatureVerifySource?: 'doctor' | 'inspect';
  presenceOnly: boolean;
  reason?: string;
}

export interface MarketplaceChange {
  ok: boolean;
  name: string;
  removed?: string;
  message: string;
}

export interface MarketplaceList {
  sources: MarketplaceSource[];
  error?: string;
}

export interface MarketplaceSource {
  name: string;
  kind: string;
  url?: string;
  path?: string;
  branch?: string;
}

export interface MaskedSecrets {
  agentHome: string;
  defaultModel: string | null;
  hasOfficialKey: boolean;
  hasRelayKey: boolean;
  hasSttCustomKey: boolean;
  providerCount: number;
  relayBaseUrl: string | null;
  secretsBackend: 'keychain' | 'file';
  storeApiKeysInKeychain: boolean;
  sttCustomKeys: Record<string, unknown>;
}

export interface McpAdded {
  ok: boolean;
  name: string;
  url?: string;
  headers?: string[];
  command?: string;
  args?: string[];
  transport: string;
  enabled: boolean;
}

export interface McpDoctorCheck {
  label: string;
  passed: boolean;
  detail?: string;
  hint?: string;
}

export interface McpDoctorReport {
  ok: boolean;
  summary: McpDoctorSummary;
  servers: McpDoctorServer[];
  sources: McpDoctorSource[];
  rawText?: string;
}

export interface McpDoctorServer {
  name: string;
  transport?: string;
  target?: string;
  source?: string;
  healthy: boolean;
  checked?: boolean;
  checks: McpDoctorCheck[];
}

export interface McpDoctorSource {
  path: string;
  status: string;
  serverCount?: number;
}

export interface McpDoctorSummary {
  total: number;
  healthy: number;
  unhealthy: number;
  unchecked?: number;
}

export interface McpInspection {
  servers: McpServerRow[];
  error?: string;
}

export interface McpOAuthStart {
  ok: boolean;
  server: string;
  authUrl: string;
  redirectUri: string;
  message: string;
}

export interface McpOAuthStatus {
  ok: boolean;
  server: string;
  phase: 'idle' | 'pending' | 'success' | 'error';
  message: string;
  error?: string;
}

export interface McpRemoved {
  ok: boolean;
  name: string;
}

export interface McpServerRow {
  name: string;
  transport: string | null;
  target: string | null;
  vendor: string | null;
  compatibilityStatus?: string | null;
  fromPlugin: boolean;
  pluginName: string | null;
  authKind: string | null;
  enabled: boolean;
}

export interface MediaFileInfo {
  bytes: number;
  mime: string;
  name: string;
}

export interface MediaServerEndpoint {
  baseUrl: string;
  token: string;
}

export interface MemoryCleared {
  ok: boolean;
  stdout: string;
  stderr: string;
  cwd: string;
}

export interface MemoryEntry {
  path: string;
  name: string;
  relativePath: string;
  size: number;
  mtimeMs: number;
  preview: string;
  kind: 'global' | 'workspace' | 'session' | 'index' | 'other';
  workspaceSlug?: string;
  matched: boolean;
}

export interface MemoryFileDeleted {
  ok: boolean;
  path: string;
}

export interface MemoryListing {
  entries: MemoryEntry[];
  memoryRoot: string;
  memoryRootExists: boolean;
  vorrelHome: string;
  cwd?: string;
  workspaceSlugs: string[];
}

export interface MemorySearchHit {
  path: string;
  name: string;
  relativePath: string;
  kind: 'global' | 'workspace' | 'session' | 'index' | 'other';
  workspaceSlug?: string;
  size: number;
  mtimeMs: number;
  snippet: string;
  contentMatch: boolean;
  matched: boolean;
}

export interface MemorySearchResult {
  hits: MemorySearchHit[];
  memoryRoot: string;
  memoryRootExists: boolean;
  vorrelHome: string;
  cwd?: string;
  query: string;
  limit: number;
  truncated: boolean;
  searchKind: 'keyword' | 'hybrid_unavailable';
}

export interface MessageAttachment {
  path: string;
  name: string;
  isDir: boolean;
}

export interface MirrorStatus {
  running: boolean;
  publicUrl: string | null;
  localPort: number | null;
  token: string | null;
  tokenTail: string | null;
  clients: number;
  maxClients: number;
  phase: 'stopped' | 'starting' | 'local' | 'waiting_tunnel' | 'live' | 'tunnel_dead' | 'error';
  error: string | null;
  readOnly: boolean;
  allowLan: boolean;
  lanUrl: string | null;
}

export interface ModelCatalog {
  models: CatalogModel[];
  defaultModelId: string;
  origin: string | null;
  fetchedAt: string | null;
}

export interface ModelsAuxOption {
  id: string;
  label: string;
  source: 'auto' | 'official' | 'custom';
  hint: string;
}

export interface ModelsAuxSlots {
  imageDescription: string;
  webSearch: string;
  sessionSummary: string;
  promptSuggestion: string;
}

export interface ModelsAuxView {
  slots: ModelsAuxSlots;
  options: ModelsAuxOption[];
  sessionDataMode: 'shared' | 'independent';
  writable: boolean;
  configPath: string;
  mainDefault: string;
  activeSource: 'custom' | 'official';
  saveVorrelTarget: string | null;
  saveVorrelLabel: string | null;
  saveVorrelReason: string;
  healthCode: string;
  visionReady: boolean;
  mainTextOnly: boolean;
  hasOfficialApiKey: boolean;
}

export interface NetTarget {
  key: string;
  url: string;
  ok: boolean;
  status?: number;
  error?: string;
  millis: number;
}

export interface NetworkProxyUse {
  decision: string;
  source: string;
  url: string | null;
}

export interface NetworkReport {
  allOk: boolean;
  effective: NetworkProxyUse;
  targets: NetTarget[];
}

export interface OfficialAuxStatus {
  available: boolean;
  home: string;
  model: string;
  hasCliAuth: boolean;
  hasApiKey: boolean;
  reason: string;
}

export interface OpenGates {
  sessionId: string;
  permissionRpcId: number | null;
  planRpcId: number | null;
  askUserRpcId: number | null;
}

export interface PendingPermissionGate {
  rpcId: number;
  sessionId: string;
  toolCallId: string;
  toolName: string;
  title: string;
  preview: string;
  scopeKey: string;
  options: unknown;
  openRequests: PermissionGate[];
}

export interface PendingQuestionGate {
  rpcId: number;
  sessionId: string;
  toolCallId: string | null;
  questions: AskUserQuestion[];
  openRequests: QuestionGate[];
}

export interface PermissionGate {
  rpcId: number;
  sessionId: string;
  toolCallId: string;
  toolName: string;
  title: string;
  preview: string;
  scopeKey: string;
  options: unknown;
}

export interface PermissionRulesView {
  allow: string[];
  deny: string[];
  ask: string[];
  configPath: string;
  sessionDataMode: string;
  fileExists: boolean;
}

export interface PersonaListed {
  name: string;
  path: string;
  scope: string;
}

export interface PetFocus {
  kind: string;
  sessionId?: string;
  title?: string;
  toolTitle?: string;
  rank: number;
  updatedAt: number;
  composing: boolean;
}

export interface PetOverlayPolicy {
  compactIdle: boolean;
  cursorClickThrough: boolean;
}

export interface PetPrefs {
  enabled: boolean;
  visible: boolean;
  shape: string;
  color: string;
  eyeColor: string;
  expression: string;
  sizePx: number;
  bubblesEnabled: boolean;
  progressBarEnabled: boolean;
  bubbleDismissSec: number;
  bubbleShape: string;
  bubbleStyle: string;
  x?: number;
  y?: number;
  overlayW?: number;
  overlayH?: number;
}

export interface PetTask {
  sessionId: string;
  title?: string;
  snippet?: string;
  toolTitle?: string;
  kind: string;
  phase: string;
  progress: number;
  updatedAt: number;
}

export interface PlanChromeStored {
  title: string;
  body: string;
  entries: unknown;
  waiting: boolean;
  visible: boolean;
  rpcId: number | null;
  toolCallId: string | null;
  barDismissed: boolean;
  userClosed: boolean;
  closedToolCallId: string | null;
  closedRpcId: number | null;
  gateStale: boolean;
  awaitingAgentApproval: boolean;
  updatedAt: string;
}

export interface PluginAction {
  ok: boolean;
  name: string;
  message: string;
}

export interface PluginAuthStatus {
  server: string;
  authKind: string | null;
  authorized: boolean;
  username: string;
  method: 'oauth1' | 'oauth2' | 'bearer' | 'none';
  shortestPath: string;
  pluginRoot: string;
  hasCli: boolean;
  callback?: string;
}

export interface PluginDetails {
  name: string;
  details: string;
}

export interface PluginList {
  plugins: PluginRow[];
  error?: string;
}

export interface PluginMeta {
  name: string;
  displayName?: string;
  description?: string;
  longDescription?: string;
  version?: string;
  category?: string;
  author?: string;
  homepage?: string;
  repository?: string;
  license?: string;
  logoPath?: string;
  rootPath?: string;
  keywords: string[];
}

export interface PluginMetaIndex {
  plugins: PluginMeta[];
}

export interface PluginProvides {
  skills: number;
  agents: number;
  hooks: boolean;
  mcpServers: number;
}

export interface PluginRow {
  name: string;
  version?: string;
  source?: string;
  marketplace?: string;
  path?: string;
  status: string;
  enabled: boolean;
  repoKey?: string;
  scope?: string;
  provides?: PluginProvides;
}

export interface PluginValidateReport {
  ok: boolean;
  messages: string[];
  path: string | null;
  reason: 'cli_missing' | 'cli_too_old' | null;
}

export interface PrCheck {
  name: string;
  state: string;
  bucket: string;
  link?: string;
  description?: string;
  workflow?: string;
}

export interface PrCheckSummary {
  pass: number;
  fail: number;
  pending: number;
  skipping: number;
  cancel: number;
  total: number;
  overall: 'none' | 'fail' | 'pending' | 'mixed' | 'pass';
}

export interface PrChecks {
  available: boolean;
  checks: PrCheck[];
  summary?: PrCheckSummary;
  reason?: string;
  ghFound: boolean;
  prNumber?: number;
}

export interface PrComment {
  id: string;
  author: string;
  authorLogin?: string;
  body: string;
  excerpt: string;
  url?: string;
  createdAt?: string;
  kind: 'review' | 'comment';
  state?: string;
}

export interface PrComments {
  available: boolean;
  comments: PrComment[];
  reason?: string;
  ghFound: boolean;
  prNumber?: number;
  url?: string;
}

export interface PrCreateAnswer {
  available: boolean;
  ok: boolean;
  url: string | null;
  repo: string | null;
  base: string | null;
  head: string | null;
  stdout: string;
  stderr: string;
  reason: string | null;
}

export interface PrList {
  available: boolean;
  prs: PrRecord[];
  reason?: string;
  ghFound: boolean;
  gitFound: boolean;
}

export interface PrRecord {
  number: number;
  title: string;
  url: string;
  author: string;
  authorLogin?: string;
  state?: string;
  isDraft: boolean;
  mergeable?: string;
  headRefName?: string;
  baseRefName?: string;
  createdAt?: string;
  updatedAt?: string;
  checks?: PrCheckSummary;
  body?: string;
}

export interface PrView {
  available: boolean;
  pr?: PrRecord;
  reason?: string;
  ghFound: boolean;
}

export interface ProcessBudgetSnapshot {
  live: number;
  background: number;
  parked: number;
  totalWarm: number;
  busy: number;
  maxConcurrent: number;
  idleMinutes: number;
  liveSessionIds: string[];
  backgroundSessionIds: string[];
  parkedSessionIds: string[];
  available: boolean;
}

export interface Project {
  id: string;
  name: string;
  path: string;
  trusted: boolean;
  lastOpenedAt: string;
  pathOk: boolean;
  pinned: boolean;
  system: boolean;
  modelId?: string;
  effort?: string;
  mode?: string;
  permissionPolicy?: string;
  sandboxProfile?: string;
  color?: string;
  sshAlias?: string;
}

export interface ProjectInspection {
  projectPath: string | null;
  projectRoot: string | null;
  projectTrusted: boolean | null;
  cwd: string | null;
  vorrelVersion: string | null;
  channel: string | null;
  hasProjectVorrelDir: boolean;
  projectVorrelPath: string | null;
  rules: InspectedRule[];
  plugins: InspectedPlugin[];
  skills: InspectedSkills;
  mcp: InspectedMcpServer[];
  agents: InspectedAgent[];
  hooks: InspectedHook[];
  hooksCount: number;
  configLayers: InspectedConfigLayer[];
  modelsHints: string[];
  permissions: InspectedPermissions;
  error: string | null;
}

export interface ProjectRuleFile {
  relativePath: string;
  absolutePath: string;
  kind: 'agents_md' | 'claude_md' | 'vorrel_rules' | 'nested_agents';
  name: string;
  size: number;
  mtimeMs: number;
}

export interface ProjectRules {
  projectPath: string;
  rules: ProjectRuleFile[];
  hasAgentsMd: boolean;
  preferredAgentsPath: string;
}

export interface ProjectRulesTemplate {
  projectPath: string;
  relativePath: string;
  absolutePath: string;
  created: boolean;
  alreadyExisted: boolean;
}

export interface ProjectSpace {
  id: string;
  name: string;
}

export interface ProviderBalance {
  currency: string;
  totalBalance: string;
  grantedBalance: string;
  toppedUpBalance: string;
}

export interface ProviderBalanceResult {
  kind: 'balance' | 'unsupported';
  provider: string;
  endpoint: string;
  ok: boolean;
  latencyMs: number;
  status?: number;
  error?: string;
  errorKind?: string;
  isAvailable?: boolean;
  balances?: ProviderBalance[];
}

export interface ProviderEffort {
  id: string;
  name: string;
  isDefault: boolean;
}

export interface ProviderHeader {
  name: string;
  value: string;
}

export interface ProviderImportFailure {
  sourceId: string;
  reason: string;
}

export interface ProviderImportItem {
  sourceId: string;
  name: string;
  websiteUrl?: string;
  category?: string;
  isCurrent: boolean;
  suggestedId: string;
  model: string;
  baseUrl: string;
  apiBackend: string;
  hasApiKey: boolean;
  keyHint?: string;
  status: 'official' | 'invalid' | 'missing_key' | 'proxy_managed' | 'exists' | 'importable';
  statusDetail?: string;
}

export interface ProviderImportOutcome {
  imported: number;
  skipped: number;
  failed: ProviderImportFailure[];
  providers?: ProvidersView;
}

export interface ProviderImportScan {
  status: 'ok' | 'not_found' | 'error';
  dbPath?: string;
  triedPaths: string[];
  items: ProviderImportItem[];
  error?: string;
}

export interface ProviderModel {
  id: string;
  name: string;
  contextWindow?: number;
  supportsVision?: boolean;
  supportsVideo?: boolean;
  efforts?: ProviderEffort[];
}

export interface ProviderModelInfo {
  id: string;
  ownedBy: string | null;
  supportsBackendSearch: boolean | null;
  contextWindow?: number;
  supportsVision?: boolean;
  supportsVideo?: boolean;
}

export interface ProviderModelList {
  endpoint: string;
  models: ProviderModelInfo[];
}

export interface ProviderPingAnswer {
  class: string;
  message: string;
  ok: boolean;
  status?: number;
}

export interface ProviderPingResult {
  ok: boolean;
  latencyMs: number;
  endpoint: string;
  status: number | null;
  error: string | null;
}

export interface ProviderRecord {
  id: string;
  model: string;
  baseUrl: string;
  name: string;
  hasApiKey: boolean;
  apiBackend: 'chat_completions' | 'responses' | 'messages';
  providerMode: 'generic' | 'vorrel_build_proxy';
  isDefault: boolean;
  models: ProviderModel[];
  efforts: ProviderEffort[];
  contextWindow?: number;
  baseUrlFullPath: boolean;
  appendPrompt?: string;
  supportsVision: boolean;
  extraHeaders: ProviderHeader[];
}

export interface ProviderTestResult {
  ok: boolean;
  latencyMs: number;
  endpoint: string;
  status: number | null;
  errorKind: string | null;
  error: string | null;
}

export interface ProvidersView {
  providers: ProviderRecord[];
  defaultModel: string | null;
  activeSource: 'custom' | 'official';
  activeProviderId: string | null;
  configPath: string;
  agentHome: string;
  switchedToIndependent: boolean;
}

export interface PtySpawnResult {
  sessionId: string;
  shell: string;
  cwd: string;
  cols: number;
  rows: number;
}

export interface QuestionGate {
  rpcId: number;
  sessionId: string;
  toolCallId: string | null;
  questions: AskUserQuestion[];
}

export interface QuotaProduct {
  productId: number;
  label: string;
  usedPercent: number | null;
}

export interface ReviewBundle {
  available: boolean;
  branch: string | null;
  upstream: string | null;
  files: ReviewFile[];
  totalAdded: number;
  totalRemoved: number;
  reason: string | null;
}

export interface ReviewFile {
  path: string;
  absolutePath: string;
  name: string;
  kind: string;
  status: string;
  added: number;
  removed: number;
  diff: string | null;
  binary: boolean;
}

export interface RewindPoint {
  promptIndex: number;
  messageId: string;
  preview: string;
}

export interface SavedAccount {
  id: string;
  email: string | null;
  displayName: string | null;
  label: string;
  updatedAt: string;
}

export interface ScaffoldedFile {
  name: string;
  path: string;
  scope: 'user' | 'project';
  created: boolean;
  overwritten: boolean;
}

export interface ServeStatus {
  state: 'error' | 'unsupported' | 'running' | 'stopped';
  bind: string;
  remote?: string;
  secretMasked?: string;
  secretLast4?: string;
  connectionUrl?: string;
  connectionCli?: string;
  connectionCliMasked?: string;
  secretOnCommandLine?: boolean;
  pid: number | null;
  trackedPid: number | null;
  portOpen: boolean;
  cliFound: boolean;
  cliSupportsServe: boolean;
  cliSupportsRemote: boolean;
  message: string | null;
}

export interface ServeTcpProbe {
  ok: boolean;
  latencyMs: number | null;
  error: string | null;
  target: string;
}

export interface SessionApiCli {
  supported: boolean;
  installed: boolean;
  ours: boolean;
  matchesRunning: boolean;
  linkPath: string;
  targetPath?: string;
  desiredTarget: string;
}

export interface SessionApiStatus {
  listening: boolean;
  url: string | null;
  tokenFile: string;
  cli: SessionApiCli;
}

export interface SessionCliExport {
  agentSessionId: string;
  markdown: string;
  ok: boolean;
  source: string;
}

export interface SessionError {
  code: string;
  message: string;
}

export interface SessionRow {
  id: string;
  projectId: string | null;
  title: string;
  agentSessionId: string | null;
  createdAt: string;
  updatedAt: string;
  modelId: string | null;
  archived: boolean;
  pinned: boolean;
  effort?: string;
  mode?: string;
  permissionPolicy?: string;
  jsonSchema?: string;
  scheduled: boolean;
  worktreePath?: string;
  worktreeBranch: string | null;
  isWorktreeSession?: boolean;
  pluginDirs?: string[];
  extraRules?: string;
  maxAgentTurns?: number;
  systemPromptOverride?: string;
  forkAgentSession?: boolean;
  forkRewindPromptIndex?: number;
  noAskUser?: boolean;
  sshAlias?: string;
  sshPath?: string;
}

export interface SessionSearchHit {
  id: string;
  title: string;
  projectId?: string;
  snippet: string;
  matchCount: number;
  updatedAt: string;
  archived: boolean;
}

export interface SessionStatePayload {
  sessionId: string | null;
  agentSessionId: string | null;
  state: 'idle' | 'connecting' | 'ready' | 'streaming' | 'awaiting_permission' | 'disconnected';
  lastError: SessionError | null;
  streamingMessageId?: string | null;
  backend: string | null;
  modelId: string | null;
  projectPath: string | null;
  title: string | null;
  waitingOnTool?: string;
}

export interface SideBrowserView {
  label: string;
  url: string | null;
  shown: boolean;
}

export interface SkillCompatState {
  appPref: boolean;
  claudeSkills: boolean | null;
  cursorSkills: boolean | null;
  effective: boolean;
  hiddenCount: number;
  mode: string;
  writable: boolean;
  path: string;
  fileExists: boolean;
}

export interface SkillCreated {
  path: string;
  name: string;
  root: string;
  created: boolean;
  alreadyExisted: boolean;
}

export interface SkillFile {
  path: string;
  name: string;
  content: string;
  size: number;
  mtimeMs: number;
  truncated: boolean;
}

export interface SkillRow {
  name: string;
  description: string;
  source: string;
  path: string | null;
  pluginName: string | null;
  userInvocable: boolean;
  enabled: boolean;
}

export interface SkillWritten {
  path: string;
  size: number;
  mtimeMs: number;
}

export interface SkillsListing {
  skills: SkillRow[];
  skillRoots: string[];
  discoverExternal: SkillCompatState;
  error?: string;
}

export interface SkinCatalogPack {
  id: string;
  name: string;
  description: string;
  author: string;
  previewUrl: string;
  downloadUrl: string;
  sha256: string;
  bytes: number;
  skin: string;
  hasWallpaper: boolean;
  kind: string | null;
  tags: string[];
}

export interface SkinDataUsage {
  bytes: number;
  budget: number;
  hasUndo: boolean;
}

export interface SkinImportPending {
  kind: 'url' | 'file' | 'official';
  href?: string;
  path?: string;
  id?: string;
}

export interface SkinPackExported {
  warning: string | null;
}

export interface SkinPackInspect {
  id: string;
  sourceId: string | null;
  name: string;
  description: string;
  author: string;
  createdAt: number;
  skin: string;
  requestedSkin: string;
  scrim: number;
  composerOpacity: number;
  uiOpacity: number;
  textColor: string | null;
  fontShadow: boolean;
  themePreference: string | null;
  wallpaper: SkinPackWallpaper | null;
  previewPath: string | null;
  warnings: string[];
  source: string;
}

export interface SkinPackWallpaper {
  path: string;
  kind: string;
  mime: string;
  name: string;
  bytes: number;
  width?: number;
  height?: number;
  focus?: unknown;
  clip?: unknown;
}

export interface SkinPresetListing {
  presets: SkinPresetRow[];
  usage: SkinDataUsage;
}

export interface SkinPresetRow {
  id: string;
  sourceId: string;
  name: string;
  description: string;
  author: string;
  createdAt: number;
  updatedAt: number;
  skin: string;
  scrim: number;
  hasWallpaper: boolean;
  kind: string | null;
  bytes: number;
  previewRel: string | null;
  thumbPath?: string;
  wallpaperPath?: string;
}

export interface SkinSource {
  id: string;
  url: string;
  enabled: boolean;
  official: boolean;
  label: string;
}

export interface SkinUploadBegun {
  uploadId: string;
}

export interface SshBrowserPrepared {
  ok: boolean;
  alias: string;
  url: string;
  displayUrl: string;
  tunneled: boolean;
  error?: string;
  localPort?: number;
  remoteHost?: string;
  remotePort?: number;
}

export interface SshDeletedSessions {
  ok: boolean;
  alias: string;
  deleted: string[];
  missing: string[];
  error?: string;
}

export interface SshDirEntry {
  name: string;
  isDir: boolean;
}

export interface SshHost {
  alias: string;
  hostname?: string;
  user?: string;
  port?: number;
  identityFile?: string;
}

export interface SshHostList {
  hosts: SshHost[];
  configPath: string;
  configExists: boolean;
  sshFound: boolean;
}

export interface SshListDirReply {
  ok: boolean;
  alias: string;
  path: string;
  entries: SshDirEntry[];
  error?: string;
  errorCode?: string;
}

export interface SshOpenedSession {
  ok: boolean;
  alias: string;
  remoteSessionId: string;
  appSessionId?: string;
  title?: string;
  messageCount: number;
  projectId?: string;
  error?: string;
}

export interface SshSessionPage {
  ok: boolean;
  alias: string;
  sessions: SshSessionRow[];
  total: number;
  error?: string;
}

export interface SshSessionRow {
  id: string;
  cwd: string;
  title: string;
  updatedAt?: string;
}

export interface SshTestAnswer {
  alias: string;
  ok: boolean;
  sshOk: boolean;
  cli: 'ok' | 'missing' | 'unknown';
  auth: 'ok' | 'missing' | 'unknown';
  latencyMs?: number;
  error?: string;
  errorCode?: string;
  hostKeyChanged?: boolean;
  acceptKeyCmd?: string;
  cliPath?: string;
  cliVersion?: string;
  installCmd: string;
  loginCmd: string;
  installRemoteCmd: string;
  loginRemoteCmd: string;
}

export interface SshWatchAnswer {
  ok: boolean;
  alias: string;
  watching: boolean;
  error?: string;
  errorCode?: string;
}

export interface StreamingMessagesProbe {
  ok: boolean;
  reason: string;
  cliPath: string | null;
  cliVersion: string | null;
  versionSupported: boolean | null;
  minVersion: string;
  outputPath: string | null;
  rawNdjson: string | null;
  lineCount: number;
  durationMs: number;
  includePartial: boolean;
  truncated: boolean;
}

export interface StreamingProbe {
  ok: boolean;
  supported: boolean | null;
  version: string | null;
  minVersion: string;
  binary: string | null;
  args: string[];
  usedStreamingJson: boolean;
  exitCode: number | null;
  stdout: string;
  stderr: string;
  timedOut: boolean;
  error: string | null;
  durationMs: number;
}

export interface TamselConfigImported {
  message: string;
  ok: boolean;
  path: string;
}

export interface TraceExportSaved {
  ok: boolean;
  path: string | null;
  sizeBytes: number | null;
  download?: ExportDownload;
  localOnly: boolean;
  uploaded?: boolean;
}

export interface UpdaterStatus {
  platformSupported: boolean;
  pluginEnabled: boolean;
  channel: string;
  endpoint: string;
}

export interface VideoPoster {
  posterPath: string;
  fromCache: boolean;
}

export interface VoiceDictation {
  text: string;
  duration: number | null;
  language: string | null;
}

export interface VoiceState {
  active: boolean;
  mode: 'idle' | 'live' | 'mock';
  projectPath: string | null;
  projectId: string | null;
  projectName: string | null;
  mock: boolean;
  listening: boolean;
  speaking: boolean;
  thinking: boolean;
  activeTool: string | null;
  toolStatus: string | null;
  keepAgentsOnEnd: boolean;
  error: string | null;
  delegatedSessionIds: string[];
}

export interface VoiceStatus {
  available: boolean;
  reason: string | null;
  authSource: string | null;
}

export interface VoiceSttResult {
  ok: boolean;
  text: string | null;
  error: string | null;
  errorClass: string | null;
}

export interface WallpaperFetched {
  path: string;
  mime: string;
  bytes: number;
  name: string;
}

export interface WallpaperLibraryItem {
  path: string;
  name: string;
  source: string;
  kind: 'image' | 'video';
  bytes: number;
  modifiedMs: number;
}

export interface WallpaperMediaItem {
  id: string;
  thumbUrl: string;
  fullUrl: string;
  kind: string;
  width?: number;
  height?: number;
  source: string;
  username?: string;
  postUrl?: string;
  textPreview?: string;
  likes?: number;
  localPath?: string;
  prompt?: string;
}

export interface WallpaperMediaResult {
  items: WallpaperMediaItem[];
  errorCode?: string;
  message?: string;
}

export interface WorkflowEntry {
  name: string;
  path: string;
  scope: 'project' | 'user' | 'agent_home';
}

export interface WorkflowListing {
  workflows: WorkflowEntry[];
  userDir: string;
  projectDir: string | null;
  agentHomeDir: string | null;
  createWorkflowSkill: string;
}

export interface WorkflowRunResult {
  ok: boolean;
  reason: string;
  workflowName: string;
  mode: 'validate' | 'launch';
  log: string | null;
  truncated: boolean;
  durationMs: number;
  cliPath: string | null;
  cliVersion: string | null;
  invokePath: string;
  timeoutMs: number;
}

export interface WslStatus {
  available: boolean;
  wslExe: string | null;
  distros: unknown[];
  backendActive: boolean;
  probe: unknown;
  error: string;
}

/** Each event the host sends, with its payload. */
export interface HostEvents {
  /** the agent CLI was switched to another saved account */
  'account://changed': { source: string; };
  /** the agent home's config.toml was rewritten: its option views may read it again */
  'agent-home://config-changed': null;
  /** the main window is closing while the app keeps running */
  'app://close-requested': null;
  /** the window-close shortcut */
  'app://close-tab-or-window': null;
  /** a scheduled prompt could not fire */
  'automation://error': { automationId: string; title: string; error: string; oneshot: boolean; };
  /** a scheduled prompt fired into a new session */
  'automation://ran': { automationId: string; title: string; sessionId: string; oneshot: boolean; };
  /** links handed to the running app */
  'deep-link://new-url': string[];
  /** the list of installed editors was read again */
  'editors://updated': EditorsList;
  /** the mirror's write access changed: a read-only client may only watch */
  'mirror://access': { readOnly: boolean; };
  /** the mirror's greeting, the first frame a mirror client receives */
  'mirror://hello': { protocol: number; hostVersion: string; account: Record<string, unknown>; connection: Record<string, unknown>; readOnly: boolean; };
  /** a desktop notification was clicked */
  'notify://clicked': { sessionId?: string; };
  /** the pointer around the pet window */
  'pet://cursor': { dx: number | null; dy: number | null; localR: number | null; };
  /** the focus record the main window set for the pet */
  'pet://focus': PetFocus;
  /** the pet's preferences changed */
  'pet://prefs': PetPrefs;
  /** the task list the main window set for the pet */
  'pet://tasks': PetTask[];
  /** the live agent restarts between turns */
  'session://agent_soft_respawn': { reason: string; };
  /** every agent process was recycled */
  'session://agents_recycled': { reason: string; killed: number; background: number; parked: number; prewarm: number; };
  /** the agent asks the user a question */
  'session://ask_user': QuestionGate;
  /** an open question was withdrawn */
  'session://ask_user_cleared': { sessionId: string; reason: string; };
  /** a chat in the background waits for an answer */
  'session://background_permission': { sessionId: string; kind?: string; };
  /** the agent compacted its context */
  'session://context_compact': { sessionId: string; messageId: string; trigger: string; tokensBefore: number | null; tokensAfter: number | null; summaryPreview: string | null; note: string | null; content: string; };
  /** a fork or rewind was opened */
  'session://fork_trimmed': { sessionId: string; outcome: string; };
  /** a tool wrote an image or video */
  'session://generated_image': { sessionId: string; messageId: string; path: string; name: string; toolCallId: string; kind: string; };
  /** the agent's goal status */
  'session://goal': { sessionId: string | null; goalId: string | null; currentSubagentRole: string | null; currentDeliverableTitle: string | null; completedDeliverables: number | null; totalDeliverables: number | null; verifyingCompletion: boolean | null; lastClassifierVerdict: string | null; update: unknown; };
  /** an agent hook ran */
  'session://hook': { sessionId: string | null; kind: string; eventName: string; toolName: string | null; ok: boolean | null; detail: string; update: unknown; };
  /** an idle agent process was stopped */
  'session://idle_recycled': { sessionId: string; reason: string; };
  /** the sessions index changed outside the page */
  'session://index_changed': { reason?: string; source?: string; sessionId?: string; };
  /** a message was added to the running turn */
  'session://interjection': { sessionId: string; message: ChatMessage; postStreamMessageId?: string | null; };
  /** the journal was checked against the agent's history after a turn */
  'session://journal_reconciled': { sessionId: string; changed: number; };
  /** the MCP servers changed without a restart */
  'session://mcp_hot_updated': { sessionId: string; };
  /** the agent asks for a permission */
  'session://permission': PermissionGate;
  /** open permission and question gates were closed */
  'session://permissions_invalidated': { reason: string; sessions?: OpenGates[]; gates?: GateRef[]; };
  /** the agent's plan changed */
  'session://plan': { sessionId: string; entries: unknown; body: string | null; rpcId: number | null; toolCallId: string | null; waiting: boolean; };
  /** the user approved a plan or sent it back (the chat's journal keeps the row) */
  'session://plan_decision': { sessionId: string; messageId: string; decision: string; content: string; };
  /** no agent process could start: the limit is reached */
  'session://process_limit': { sessionId: string; maxConcurrentAgents: number; code: string; message: string; };
  /** the agent retries its model provider */
  'session://retry': { sessionId?: string; attempt: number; maxRetries: number; reason: string; status: string; aborting: boolean; };
  /** the state of a chat in the background */
  'session://runtime': SessionStatePayload;
  /** a prompt was queued from outside the page */
  'session://send_queue': { sessionId: string; itemId: string; prompt: string; source: string; createdAt: number; };
  /** a queued prompt was taken */
  'session://send_queue_take': { sessionId: string; itemId: string; };
  /** the state of the chat in the live slot */
  'session://state': SessionStatePayload;
  /** a line the agent wrote to its error output */
  'session://stderr': { line: string; };
  /** streamed reply text */
  'session://stream': { sessionId: string; messageId: string; text: string; done: boolean; kind: string; thoughtPhase?: string; at?: number; };
  /** a turn shows no progress: end it or keep waiting */
  'session://stream_stall': { sessionId: string; stallSeconds: number; code: string; message: string; tier: string; sawModelOutput: boolean; sawToolActivity: boolean; };
  /** a stalled turn was closed by the host, its streamed text kept */
  'session://stream_stall_hard_end': { sessionId: string; stallSeconds: number; };
  /** a chat's title changed */
  'session://title': { sessionId: string; title: string; };
  /** a tool call started, changed or ended */
  'session://tool': { sessionId: string; toolCallId: string; title: string; kind: string; status: string; path: string | null; detail: string | null; input?: string | null; output?: string | null; before?: string | null; after?: string | null; };
  /** long tool calls are still running */
  'session://tool_heartbeat': { sessionId: string; toolCallIds: string[]; openCount: number; intervalSecs: number; };
  /** a turn ended without output */
  'session://turn_empty_run': { sessionId: string; stopReason: string; mode: string; toolCount: number; };
  /** a turn failed */
  'session://turn_error': { sessionId: string; messageId: string; code: string; message: string; content: string; };
  /** a turn was cancelled */
  'session://turn_marker': { sessionId: string; messageId: string; marker?: string; mark?: string; reason: string; content: string; };
  /** the turn's token use */
  'session://usage': { sessionId: string; totalTokens: number | null; inputTokens: number | null; outputTokens: number | null; systemTokens: number | null; toolsTokens: number | null; historyTokens: number | null; cachedReadTokens: number | null; cacheCreationTokens: number | null; reasoningTokens: number | null; costUsdTicks: number | null; modelCalls: number | null; apiDurationMs: number | null; costIsPartial: boolean | null; usageIsIncomplete: boolean | null; contextWindow: number | null; percentage: number | null; source: string; };
  /** the user's message of a new turn */
  'session://user_message': { sessionId: string; message: ChatMessage; streamMessageId: string | null; };
  /** a mirror client created, renamed or titled a chat */
  'sessions://changed': { reason: string; sessionId: string; };
  /** the agent CLI installation's progress */
  'setup://cli-install-progress': { phase: string; message: string; percent?: number; bytesDownloaded?: number; totalBytes?: number; mirror?: string; version?: string; sha256?: string; };
  /** a download of the side browser started, was placed or ended */
  'side-browser://download': { phase: 'requested' | 'cancelled' | 'finished'; label: string; url: string; path: string | null; success: boolean | null; fileName: string | null; };
  /** a page of the side browser started or finished loading */
  'side-browser://page-load': { phase: 'started' | 'finished'; label: string; url: string; };
  /** a theme pack waits to be imported */
  'skin://import-pending': null;
  /** output of a terminal tab */
  'terminal://data': { sessionId: string; data: string; };
  /** a terminal tab's shell ended */
  'terminal://exit': { sessionId: string; code: number | null; };
  /** the tray's new-chat item */
  'tray://new-chat': null;
  /** the tray's doctor item */
  'tray://open-doctor': null;
  /** a chat chosen in the tray or the pet */
  'tray://open-session': { sessionId: string; };
  /** a settings page chosen in the tray or the pet */
  'tray://open-settings': { section?: string; };
  /** base64 audio of the assistant's speech */
  'voice://audio': { delta: string; };
  /** a voice session or tool failed */
  'voice://error': { message: string; errorClass?: string; };
  /** the voice session's state changed */
  'voice://state': VoiceState;
  /** a voice tool started or finished */
  'voice://tool': { name: string; status: string; args?: string; result?: unknown; reason?: string; errorClass?: string; message?: string; sessionId?: string; };
  /** a voice tool's result */
  'voice://tool_result': { name: string; status: string; result: unknown; reason?: string; };
  /** a line of the voice conversation */
  'voice://transcript': { role: 'user' | 'assistant' | 'system'; text: string; final: boolean; };
  /** files were dropped on the window */
  'window://drop': { paths: string[]; };
  /** a line of a running workflow */
  'workflows://run-progress': { workflowName: string; mode: string; kind: 'status' | 'stdout' | 'stderr'; line: string; elapsedMs: number; };
}

export type HostEventName = keyof HostEvents;

/** Each command of the host's table and the arguments it reads. */
export interface HostCommands {
  account_login: { method?: string | null; manualCliPath?: string | null; };
  account_login_cancel: Record<string, never>;
  account_login_submit_code: { code: string; };
  account_logout: { manualCliPath?: string | null; };
  account_open_subscribe: Record<string, never>;
  account_open_usage: Record<string, never>;
  account_remove: { id: string; };
  account_rename: { id: string; label: string; };
  account_save_current: { label?: string | null; };
  account_status: { refreshBilling?: boolean | null; includeLocalUsage?: boolean | null; manualCliPath?: string | null; };
  account_switch: { id: string; };
  accounts_list: Record<string, never>;
  accounts_quota: Record<string, never>;
  acp_server_probe: { addr: string; };
  acp_test_connection: { addr: string; };
  agent_config_edit_get: Record<string, never>;
  agent_config_edit_set: { permissionMode?: string | null; yolo?: boolean | null; subagentsEnabled?: boolean | null; memoryEnabled?: boolean | null; workflowsEnabled?: boolean | null; autoWakeEnabled?: boolean | null; twoPassCompactionEnabled?: boolean | null; lspToolsEnabled?: boolean | null; codebaseIndexing?: boolean | null; remoteFetch?: boolean | null; };
  agent_config_toml_read: Record<string, never>;
  agents_catalog: { projectPath?: string | null; };
  agents_list: { projectPath?: string | null; };
  agents_recycle_all: Record<string, never>;
  agents_scaffold: { name: string; scope?: string | null; projectPath?: string | null; force?: boolean | null; description?: string | null; };
  agora_evidence_get: { ids: string[]; };
  agora_evidence_list: { filter?: unknown; };
  agora_evidence_search: { query: string; limit?: number | null; sessionTag?: string | null; };
  agora_evidence_stats: Record<string, never>;
  agora_quote_pack: { ids: string[]; title?: string | null; };
  app_cancel_pending_quit: Record<string, never>;
  app_check_update: Record<string, never>;
  app_force_quit: Record<string, never>;
  apply_file_patch: { projectPath: string; path: string; content: string; };
  audit_ledger_clear: Record<string, never>;
  audit_ledger_export: { filter?: unknown; };
  audit_ledger_list: { limit?: number | null; };
  audit_ledger_prune: { retentionDays?: number | null; };
  automation_create: { input: unknown; };
  automation_delete: { id: string; };
  automation_mark_run: { id: string; lastRunAt: string; nextRunAt?: string | null; };
  automation_runner_status: Record<string, never>;
  automation_set_enabled: { id: string; enabled: boolean; };
  automation_update: { id: string; input: unknown; };
  automations_list: Record<string, never>;
  batch_agents_headless: { projectPath: string; prompt: string; timeoutMs?: number | null; };
  cli_doctor_fix: { id: string; };
  cli_install_commands: Record<string, never>;
  cli_install_latest: { allowUnverified?: boolean | null; };
  cli_repair_agent_sidecar: { vorrelPath?: string | null; };
  cli_session_continue_cwd: { projectPath: string; projectId?: string | null; };
  cli_session_find_latest_for_cwd: { projectPath: string; };
  cli_session_import: { agentSessionId: string; dir?: string | null; projectId?: string | null; };
  cli_sessions_delete: { agentSessionId: string; dir?: string | null; };
  cli_sessions_import_all: { limit?: number | null; };
  cli_sessions_list: Record<string, never>;
  cli_sessions_search: { query: string; limit?: number | null; };
  cli_update_check: Record<string, never>;
  cli_update_install: { channel?: string | null; version?: string | null; force?: boolean | null; acknowledgeAppBehind?: boolean | null; };
  cli_worktree_db_path: Record<string, never>;
  cli_worktree_db_rebuild: Record<string, never>;
  cli_worktree_db_stats: Record<string, never>;
  cli_worktrees_list: { all?: boolean | null; repo?: string | null; };
  clipboard_file_paths: Record<string, never>;
  clipboard_paste_image: Record<string, never>;
  clipboard_write_image: { bytesBase64: string; };
  clipboard_write_image_path: { path: string; };
  codebase_indexing_get: Record<string, never>;
  codebase_indexing_set: { enabled?: boolean | null; };
  composer_prefs_resolve: { projectId?: string | null; sessionId?: string | null; };
  composer_prefs_set: { projectId?: string | null; sessionId?: string | null; modelId?: string | null; effort?: string | null; mode?: string | null; permissionPolicy?: string | null; };
  delete_project_file: { projectPath: string; path: string; confirm: boolean; };
  desktop_notify_available: Record<string, never>;
  desktop_notify_show: { title: string; body?: string | null; sessionId?: string | null; };
  doctor_report: Record<string, never>;
  editors_list: Record<string, never>;
  export_bytes_save: { bytesBase64: string; defaultName: string; dialogTitle?: string | null; filterName?: string | null; extensions?: string[] | null; };
  export_session_bundle: { sessionId: string; };
  export_support_bundle: { doctorJson?: string | null; stallTimelineJson?: string | null; };
  extensions_enable_all_mcp: { names: string[]; };
  extensions_enable_all_skills: { names: string[]; };
  extensions_get: Record<string, never>;
  extensions_set_mcp: { name: string; enabled: boolean; };
  extensions_set_skill: { name: string; enabled: boolean; };
  focus_main_window: Record<string, never>;
  fs_list_dir: { projectPath: string; relative?: string | null; };
  fs_list_folders: { path: string; files?: string | null; };
  fs_open_path: { path: string; projectPath?: string | null; };
  fs_read_absolute: { path: string; };
  fs_read_file: { projectPath: string; relative: string; };
  fs_resolve_path: { path: string; projectPath?: string | null; };
  fs_write_absolute: { path: string; content: string; expectedMtimeMs?: number | null; };
  fs_write_file: { projectPath: string; relative: string; content: string; expectedMtimeMs?: number | null; };
  general_workspace_path: Record<string, never>;
  gh_pr_create: { projectPath: string; title: string; body?: string | null; draft?: boolean | null; base?: string | null; head?: string | null; repo?: string | null; };
  git_checkout_file: { projectPath: string; path: string; confirmUntracked: boolean; };
  git_file_diff: { projectPath: string; path: string; };
  git_pr_checks: { projectPath: string; number: number; };
  git_pr_comments: { projectPath: string; number: number; };
  git_pr_list: { projectPath: string; limit?: number | null; state?: string | null; };
  git_pr_view: { projectPath: string; number: number; };
  git_push_branch: { projectPath: string; };
  git_review_bundle: { projectPath: string; };
  git_show_file: { projectPath: string; path: string; };
  git_status: { projectPath: string; };
  git_worktree_add: { projectPath: string; name: string; startPoint?: string | null; layout?: string | null; };
  git_worktree_compare: { basePath: string; otherPath: string; baseBranch?: string | null; otherBranch?: string | null; };
  git_worktree_gc: { projectPath: string; dryRun: boolean; force?: boolean | null; maxAge?: string | null; };
  git_worktree_remove: { projectPath: string; worktreePath: string; force?: boolean | null; };
  git_worktrees_list: { projectPath: string; };
  hooks_ensure_dir: { scope?: string | null; projectPath?: string | null; create?: boolean | null; };
  hooks_list: { projectPath?: string | null; };
  hooks_open_dir: { scope?: string | null; projectPath?: string | null; create?: boolean | null; };
  hooks_reveal: { path: string; };
  hooks_try_run: { path: string; projectPath?: string | null; stdinJson?: string | null; timeoutSecs?: number | null; };
  import_tamsel_config: Record<string, never>;
  import_vorrel_cli_config: Record<string, never>;
  inspect_mcp: { projectPath?: string | null; };
  is_auto_update_supported: Record<string, never>;
  is_updater_plugin_enabled: Record<string, never>;
  leader_info: { pid?: number | null; };
  leader_kill_all: Record<string, never>;
  leader_list: Record<string, never>;
  leader_start: Record<string, never>;
  leader_status: Record<string, never>;
  leader_stop: Record<string, never>;
  list_system_font_families: Record<string, never>;
  managed_setup_status: Record<string, never>;
  marketplace_add: { source: string; };
  marketplace_available: Record<string, never>;
  marketplace_list: Record<string, never>;
  marketplace_plugin_meta_index: Record<string, never>;
  marketplace_remove: { nameOrUrl: string; };
  marketplace_update: { name?: string | null; };
  mcp_add: { name: string; command?: string | null; args?: string[] | null; env?: object | null; url?: string | null; headers?: object | null; transport?: string | null; replace?: boolean | null; };
  mcp_doctor: { name?: string | null; };
  mcp_oauth_start: { name: string; };
  mcp_oauth_status: { name: string; };
  mcp_remove: { name: string; };
  media_file_info: { path: string; };
  media_image_thumb: { pathOrUrl: string; };
  media_read_file_chunk: { path: string; offset: number; length: number; };
  media_server_endpoint: Record<string, never>;
  media_video_poster: { path: string; };
  media_video_poster_save: { path: string; jpegBase64: string; };
  memory_clear: { cwd?: string | null; scope?: string | null; };
  memory_delete_file: { path: string; };
  memory_embed_config_get: Record<string, never>;
  memory_embed_config_set: { embeddingModel?: string | null; clearEmbeddingModel?: boolean | null; embeddingDimensions?: number | null; embeddingProvider?: string | null; searchMaxResults?: number | null; searchMinScore?: number | null; searchVectorWeight?: number | null; searchTextWeight?: number | null; mmrEnabled?: boolean | null; mmrLambda?: number | null; temporalDecayEnabled?: boolean | null; temporalDecayHalfLifeDays?: number | null; dreamEnabled?: boolean | null; dreamMinHours?: number | null; dreamMinSessions?: number | null; dreamCheckIntervalSecs?: number | null; watcherEnabled?: boolean | null; initialInjectionEnabled?: boolean | null; initialInjectionMinScore?: number | null; };
  memory_list: { cwd?: string | null; };
  memory_search: { query: string; cwd?: string | null; limit?: number | null; };
  mirror_rotate_token: Record<string, never>;
  mirror_set_allow_lan: { allowLan: boolean; };
  mirror_set_max_clients: { maxClients: number; };
  mirror_set_read_only: { readOnly: boolean; };
  mirror_start: Record<string, never>;
  mirror_status: Record<string, never>;
  mirror_stop: Record<string, never>;
  models_aux_apply_save_vorrel: Record<string, never>;
  models_aux_get: Record<string, never>;
  models_aux_headless: { modelId: string; prompt: string; maxTurns?: number | null; };
  models_aux_reset_defaults: Record<string, never>;
  models_aux_set: { imageDescription?: string | null; webSearch?: string | null; sessionSummary?: string | null; promptSuggestion?: string | null; };
  models_aux_web_search: { query: string; };
  models_list_available: Record<string, never>;
  network_probe: Record<string, never>;
  official_aux_agora_keyword_search: { query: string; limit?: number | null; minFaves?: number | null; };
  official_aux_agora_semantic_search: { query: string; limit?: number | null; };
  official_aux_agora_thread_fetch: { postIdOrUrl: string; };
  official_aux_agora_user_search: { query: string; count?: number | null; };
  official_aux_dispatch: { tool: string; args: unknown; };
  official_aux_ensure_home: Record<string, never>;
  official_aux_status: Record<string, never>;
  official_aux_vision_describe: { paths: string[]; question?: string | null; };
  official_aux_web_search: { query: string; };
  open_external_url: { url: string; };
  open_in_editor: { path: string; line?: number | null; editor?: string | null; };
  open_session_window: { sessionId: string; title?: string | null; };
  open_theme_editor_window: Record<string, never>;
  os_theme_current: Record<string, never>;
  path_exists_many: { paths: string[]; };
  path_open: { path: string; };
  path_reveal: { path: string; };
  paths_classify: { paths: string[]; };
  permission_rules_get: Record<string, never>;
  permission_rules_set: { allow?: string[] | null; deny?: string[] | null; ask?: string[] | null; };
  pet_focus_session: { sessionId: string; };
  pet_get_focus: Record<string, never>;
  pet_get_tasks: Record<string, never>;
  pet_hide: Record<string, never>;
  pet_hide_main: Record<string, never>;
  pet_is_visible: Record<string, never>;
  pet_nudge: { dx: number; dy: number; };
  pet_open_settings: Record<string, never>;
  pet_overlay_policy: Record<string, never>;
  pet_prefs_get: Record<string, never>;
  pet_prefs_set: { prefs: object; };
  pet_push_focus: { focus: object; };
  pet_push_tasks: { tasks: object[]; };
  pet_set_dragging: { dragging: boolean; };
  pet_set_hit_chrome: { chrome: object; };
  pet_set_ignore_cursor: { ignore: boolean; };
  pet_set_menu_open: { open: boolean; };
  pet_show: Record<string, never>;
  pet_show_main: Record<string, never>;
  pet_toggle: Record<string, never>;
  pet_webview_ready: Record<string, never>;
  pick_agent_profile: Record<string, never>;
  pick_attach_files: Record<string, never>;
  pick_attach_folder: Record<string, never>;
  pick_cli_binary: Record<string, never>;
  pick_directory: Record<string, never>;
  plugin_details: { name: string; };
  plugin_disable: { name: string; };
  plugin_enable: { name: string; };
  plugin_install: { source: string; trust?: boolean | null; };
  plugin_mcp_auth_logout: { name: string; };
  plugin_mcp_auth_oauth2: { name: string; clientId: string; clientSecret?: string | null; };
  plugin_mcp_auth_save_tokens: { name: string; apiKey: string; apiSecret: string; accessToken: string; accessTokenSecret: string; };
  plugin_mcp_auth_status: { name: string; };
  plugin_uninstall: { name: string; };
  plugin_update: { name?: string | null; };
  plugin_validate: { pathOrName?: string | null; };
  plugins_list: Record<string, never>;
  prepare_for_app_update: Record<string, never>;
  privacy_config_get: Record<string, never>;
  privacy_config_set: { telemetry?: boolean | null; traceUpload?: boolean | null; mixpanelEnabled?: boolean | null; disableCodebaseUpload?: boolean | null; disableWorkspaceTeleport?: boolean | null; };
  probe_cli: { manualPath?: string | null; };
  probe_streaming_acp_ndjson: { prompt?: string | null; manualPath?: string | null; cwd?: string | null; };
  process_budget_snapshot: Record<string, never>;
  project_add: { path: string; trust: boolean; };
  project_add_dialog: { trust: boolean; };
  project_add_ssh: { alias: string; path: string; trust: boolean; };
  project_archive_sessions: { id: string; };
  project_codebase_search: { projectPath: string; query: string; mode?: string | null; limit?: number | null; };
  project_inspect: { projectPath?: string | null; };
  project_relocate: { id: string; path: string; };
  project_remove: { id: string; };
  project_rename: { id: string; name: string; };
  project_reveal: { id: string; };
  project_rules_ensure_template: { projectPath: string; };
  project_rules_list: { projectPath: string; };
  project_set_color: { id: string; color?: string | null; };
  project_set_permission_policy: { id: string; policy?: string | null; };
  project_set_pinned: { id: string; pinned: boolean; };
  project_set_sandbox_profile: { id: string; profile?: string | null; };
  project_trust: { id: string; };
  projects_list: Record<string, never>;
  projects_reorder: { orderedIds: string[]; };
  provider_ping: Record<string, never>;
  providers_activate: { source: string; providerId?: string | null; };
  providers_balance: { baseUrl?: string | null; apiKey?: string | null; providerId?: string | null; };
  providers_cc_switch_import: { body: object; };
  providers_cc_switch_scan: Record<string, never>;
  providers_list: Record<string, never>;
  providers_list_models: { baseUrl: string; apiKey?: string | null; providerId?: string | null; };
  providers_ping: { baseUrl?: string | null; apiKey?: string | null; providerId?: string | null; };
  providers_remove: { id: string; };
  providers_set_default: { modelId: string; };
  providers_test_model: { model: string; baseUrl?: string | null; apiKey?: string | null; providerId?: string | null; apiBackend?: string | null; baseUrlFullPath?: boolean | null; };
  providers_upsert: { id: string; model: string; baseUrl: string; name?: string | null; apiKey?: string | null; apiBackend?: string | null; providerMode?: string | null; setAsDefault?: boolean | null; createOnly?: boolean | null; models?: object[] | null; efforts?: object[] | null; contextWindow?: number | null; baseUrlFullPath?: boolean | null; appendPrompt?: string | null; supportsVision?: boolean | null; extraHeaders?: object[] | null; };
  remote_im_bridge_reload: { instanceId: string; channel: string; };
  remote_im_bridge_set_config: { enabled?: boolean | null; lifecycle?: string | null; allowRemoteYolo?: boolean | null; };
  remote_im_bridge_start: Record<string, never>;
  remote_im_bridge_status: Record<string, never>;
  remote_im_bridge_stop: Record<string, never>;
  remote_im_delete_instance: { instanceId: string; };
  remote_im_doctor: Record<string, never>;
  remote_im_list_instances: Record<string, never>;
  remote_im_save_instance: { body: unknown; };
  remote_im_scan_begin: { channel: string; options?: object | null; };
  remote_im_scan_poll: { channel: string; deviceCode: string; };
  remote_im_test_connection: { channel: string; instanceId: string; };
  reset_app_data: { keepSecrets?: boolean | null; };
  save_temp_attachment: { bytesBase64: string; suggestedName?: string | null; mime?: string | null; };
  schedules_launch_agent_reveal_helper: Record<string, never>;
  schedules_launch_agent_set_enabled: { enabled: boolean; };
  schedules_launch_agent_status: Record<string, never>;
  secrets_get_masked: Record<string, never>;
  secrets_set: { officialApiKey?: string | null; relayBaseUrl?: string | null; relayApiKey?: string | null; defaultModel?: string | null; sttCustomApiKey?: string | null; sttCustomApiKeyProvider?: string | null; };
  serve_start: { bind?: string | null; remote?: string | null; };
  serve_status: Record<string, never>;
  serve_stop: Record<string, never>;
  serve_tcp_probe: { addr: string; };
  session_agent_plan_snapshot: { sessionId: string; };
  session_api_install_cli: Record<string, never>;
  session_api_remove_cli: Record<string, never>;
  session_api_reveal_cli_link: Record<string, never>;
  session_api_reveal_token_file: Record<string, never>;
  session_api_status: Record<string, never>;
  session_auto_title: { id: string; firstMessage: string; };
  session_cli_export: { sessionId: string; };
  session_connect: { projectPath?: string | null; sessionId?: string | null; mode?: string | null; sshAlias?: string | null; };
  session_create: { projectId?: string | null; title?: string | null; scheduled?: boolean | null; };
  session_delete: { id: string; };
  session_disconnect: Record<string, never>;
  session_fork: { sourceId: string; throughUserPromptIndex?: number | null; title?: string | null; forkAgentSession?: boolean | null; };
  session_get_state: Record<string, never>;
  session_import_transcript: { text: string; title?: string | null; projectId?: string | null; };
  session_import_transcript_file: { title?: string | null; projectId?: string | null; };
  session_interject: { text: string; displayText?: string | null; attachments?: unknown; sessionId?: string | null; };
  session_interrupt_context: { sessionId: string; };
  session_media_root: { id: string; };
  session_messages: { id: string; reconcile?: boolean | null; fromId?: string | null; last?: number | null; };
  session_messages_page: { id: string; start?: number | null; count?: number | null; messageId?: string | null; };
  session_move_to_project: { id: string; projectId?: string | null; };
  session_pending_ask_user: { sessionId?: string | null; };
  session_pending_permission: { sessionId?: string | null; };
  session_plan_chrome_get: { sessionId: string; };
  session_plan_chrome_set: { sessionId: string; chrome: object; };
  session_prewarm: Record<string, never>;
  session_reattach: Record<string, never>;
  session_rename: { id: string; title: string; };
  session_resolve_ask_user: { sessionId?: string | null; rpcId?: number | null; decision: string; answers?: unknown; };
  session_resolve_permission: { sessionId?: string | null; rpcId: number; decision: string; optionId?: string | null; scopeKey?: string | null; options?: unknown; toolName?: string | null; };
  session_resolve_plan: { sessionId?: string | null; rpcId?: number | null; decision: string; feedback?: string | null; };
  session_resolve_relative_media: { id: string; relatives: string[]; };
  session_rewind_drop_last_user: { sessionId?: string | null; };
  session_rewind_execute: { targetPromptIndex: number; restoreFiles?: boolean | null; sessionId?: string | null; };
  session_rewind_points: { sessionId?: string | null; };
  session_send: { text: string; displayText?: string | null; attachments?: unknown; sessionId?: string | null; };
  session_set_archived: { id: string; archived: boolean; };
  session_set_extra_rules: { id: string; extraRules?: string | null; };
  session_set_fork_agent_session: { id: string; forkAgentSession: boolean; };
  session_set_json_schema: { id: string; jsonSchema?: string | null; };
  session_set_max_agent_turns: { id: string; maxAgentTurns?: number | null; };
  session_set_model: { modelId: string; projectId?: string | null; sessionId?: string | null; };
  session_set_no_ask_user: { id: string; noAskUser?: boolean | null; };
  session_set_pinned: { id: string; pinned: boolean; };
  session_set_plugin_dirs: { id: string; pluginDirs: string[]; };
  session_set_policy: { policy: string; projectId?: string | null; sessionId?: string | null; };
  session_set_project: { id: string; projectId?: string | null; };
  session_set_scheduled: { id: string; scheduled: boolean; };
  session_set_system_prompt_override: { id: string; systemPromptOverride?: string | null; };
  session_set_worktree: { id: string; worktreePath?: string | null; worktreeBranch?: string | null; };
  session_stop: { sessionId?: string | null; };
  session_trace_export: { sessionId: string; localOnly?: boolean | null; };
  sessions_list: Record<string, never>;
  sessions_runtime_states: Record<string, never>;
  sessions_search: { query: string; limit?: number | null; };
  settings_get: Record<string, never>;
  settings_patch: { patch: AppSettingsPatch; };
  settings_remember_last_session: { sessionId?: string | null; projectId?: string | null; };
  settings_set: { settings: AppSettings; };
  setup_install: Record<string, never>;
  setup_preview: Record<string, never>;
  side_browser_close: { label: string; };
  side_browser_create: { label: string; url: string; windowLabel: string; x: number; y: number; width: number; height: number; };
  side_browser_eval: { label: string; script: string; };
  side_browser_install_download_hook: { label: string; };
  side_browser_list: Record<string, never>;
  side_browser_navigate: { label: string; url: string; };
  side_browser_reload: { label: string; };
  side_browser_snapshot: { label: string; };
  side_browser_url: { label: string; };
  skill_create: { name: string; description?: string | null; projectPath?: string | null; scope?: string | null; };
  skill_read: { path: string; projectPath?: string | null; };
  skill_roots: { projectPath?: string | null; };
  skill_write: { path: string; content: string; expectedMtimeMs?: number | null; projectPath?: string | null; };
  skills_compat_set: { enabled: boolean; };
  skills_list: { projectPath?: string | null; sshAlias?: string | null; };
  skin_catalog_download: { sourceId: string; packId: string; };
  skin_catalog_fetch: { sourceId: string; force?: boolean | null; };
  skin_catalog_preview_path: { sourceId: string; packId: string; };
  skin_import_take_pending: Record<string, never>;
  skin_inspect_abort: { inspectId: string; };
  skin_pack_export: { destPath: string; stagingId?: string | null; manifest: unknown; };
  skin_pack_fetch_url: { href: string; };
  skin_pack_inspect: { path: string; };
  skin_pick_open: Record<string, never>;
  skin_pick_save: { defaultName?: string | null; };
  skin_preset_delete: { id: string; };
  skin_preset_export: { id: string; destPath: string; };
  skin_preset_list: Record<string, never>;
  skin_preset_materialize: { id: string; };
  skin_preset_rename: { id: string; name: string; };
  skin_preset_replace_from_upload: { id: string; stagingId: string; manifest: unknown; };
  skin_preset_save_from_inspect: { inspectId: string; };
  skin_preset_save_from_upload: { stagingId: string; manifest: unknown; };
  skin_sources_add: { url: string; label?: string | null; };
  skin_sources_list: Record<string, never>;
  skin_sources_remove: { id: string; };
  skin_sources_set_enabled: { id: string; enabled: boolean; };
  skin_staging_abort: { stagingId: string; };
  skin_staging_append: { stagingId: string; chunkBase64: string; };
  skin_staging_begin: Record<string, never>;
  skin_undo_abort: { snapshotId: string; };
  skin_undo_append: { snapshotId: string; chunkBase64: string; };
  skin_undo_commit: { snapshotId: string; manifest: unknown; };
  skin_undo_prepare: Record<string, never>;
  ssh_browser_prepare: { alias: string; url: string; };
  ssh_delete_sessions: { alias: string; sessionIds: string[]; };
  ssh_list_dir: { alias: string; path?: string | null; };
  ssh_list_hosts: Record<string, never>;
  ssh_list_sessions: { alias: string; offset?: number | null; limit?: number | null; };
  ssh_open_session: { alias: string; sessionId: string; cwd?: string | null; titleHint?: string | null; };
  ssh_read_file: { alias: string; projectPath: string; relative: string; };
  ssh_test_host: { alias: string; };
  ssh_watch_start: { alias: string; };
  ssh_watch_stop: { alias: string; };
  ssh_write_file: { alias: string; projectPath: string; relative: string; content: string; expectedMtimeMs?: number | null; };
  store_take_quarantine: Record<string, never>;
  streaming_messages_json_probe: { includePartial?: boolean | null; };
  terminal_pty_kill: { sessionId: string; };
  terminal_pty_resize: { sessionId: string; cols: number; rows: number; };
  terminal_pty_spawn: { sessionId?: string | null; projectPath?: string | null; sshAlias?: string | null; cols?: number | null; rows?: number | null; };
  terminal_pty_write: { sessionId: string; data: string; };
  tray_refresh: Record<string, never>;
  tray_set_busy_count: { count: number; };
  tray_set_windows_overlay: { count: number; };
  updater_status: Record<string, never>;
  voice_dictation_transcribe: { audioBase64: string; mime?: string | null; language?: string | null; };
  voice_invoke_tool: { name: string; argsJson?: string | null; };
  voice_push_pcm: { pcmBase64: string; };
  voice_start: { projectPath?: string | null; projectId?: string | null; projectName?: string | null; keepAgentsOnEnd?: boolean | null; };
  voice_state: Record<string, never>;
  voice_status: Record<string, never>;
  voice_stop: Record<string, never>;
  voice_transcribe: { audioBase64: string; filename?: string | null; mime?: string | null; locale?: string | null; };
  wallpaper_agora_search: { query: string; sort?: string | null; };
  wallpaper_fetch_media: { url: string; source?: string | null; };
  wallpaper_imagine: { prompt: string; aspectRatio?: string | null; };
  wallpaper_library_delete: { path: string; };
  wallpaper_library_list: { limit?: number | null; };
  workflows_create: { name: string; scope?: string | null; projectPath?: string | null; force?: boolean | null; };
  workflows_list: { projectPath?: string | null; };
  workflows_run: { name: string; projectPath?: string | null; mode?: string | null; timeoutMs?: number | null; };
  wsl_status: Record<string, never>;
}

export type HostCommandName = keyof HostCommands;

/** The commands a mirror client may call, each with the mirror method it is sent as. */
export const MIRROR_METHODS = {
  voice_status: 'voice.status',
  voice_transcribe: 'voice.transcribe',
  session_send: 'session.send',
  session_stop: 'session.stop',
  session_connect: 'session.connect',
  session_get_state: 'session.getState',
  session_pending_permission: 'session.pendingPermission',
  session_pending_ask_user: 'session.pendingAskUser',
  session_plan_chrome_get: 'session.planChromeGet',
  session_resolve_permission: 'session.resolvePermission',
  session_resolve_plan: 'session.resolvePlan',
  session_resolve_ask_user: 'session.resolveAskUser',
  export_session_bundle: 'session.exportBundle',
  session_trace_export: 'session.exportTrace',
  export_support_bundle: 'doctor.exportBundle',
  audit_ledger_list: 'audit.list',
  audit_ledger_export: 'audit.exportLedger',
  session_create: 'session.create',
  session_rename: 'session.rename',
  session_auto_title: 'session.autoTitle',
  session_messages: 'session.messages',
  composer_prefs_resolve: 'composer.prefsResolve',
  projects_list: 'projects.list',
  sessions_list: 'sessions.list',
  models_list_available: 'models.list',
  settings_get: 'settings.get',
  account_status: 'account.status',
} as const satisfies { readonly [C in HostCommandName]?: string };

export type MirrorServedCommand = keyof typeof MIRROR_METHODS;
export type MirrorMethod = (typeof MIRROR_METHODS)[MirrorServedCommand];

/** The answers the host declares, by command. */
export interface HostResults {
  account_login: AccountLoginResult;
  account_login_cancel: null;
  account_login_submit_code: null;
  account_logout: CliProfile;
  account_open_subscribe: null;
  account_open_usage: null;
  account_remove: null;
  account_rename: SavedAccount;
  account_save_current: SavedAccount;
  account_status: AccountStatus;
  account_switch: CliProfile;
  accounts_list: AccountsList;
  accounts_quota: AccountQuotaList;
  acp_server_probe: AcpServerProbe;
  acp_test_connection: AcpTestConnection;
  agent_config_edit_get: AgentConfigEditView;
  agent_config_edit_set: AgentConfigEditView;
  agent_config_toml_read: AgentConfigText;
  agents_catalog: AgentCatalog;
  agents_list: AgentsListing;
  agents_recycle_all: null;
  agents_scaffold: ScaffoldedFile;
  agora_evidence_get: EvidenceItem[];
  agora_evidence_list: EvidenceItem[];
  agora_evidence_search: EvidenceSearch;
  agora_evidence_stats: EvidenceStats;
  agora_quote_pack: EvidenceQuotePack;
  app_cancel_pending_quit: null;
  app_check_update: AppUpdateInfo;
  app_force_quit: null;
  apply_file_patch: GitPatchAnswer;
  audit_ledger_clear: LedgerCleared;
  audit_ledger_export: ExportSaved;
  audit_ledger_list: LedgerEntry[];
  audit_ledger_prune: LedgerPruned;
  automation_create: Automation;
  automation_delete: null;
  automation_mark_run: Automation;
  automation_runner_status: AutomationRunnerStatus;
  automation_set_enabled: Automation;
  automation_update: Automation;
  automations_list: Automation[];
  batch_agents_headless: BatchRunResult;
  cli_doctor_fix: DoctorFixResult;
  cli_install_commands: CliInstallCommands;
  cli_install_latest: CliInstallResult;
  cli_repair_agent_sidecar: CliSidecarRepair;
  cli_session_continue_cwd: SessionRow | null;
  cli_session_find_latest_for_cwd: CliSessionRow | null;
  cli_session_import: SessionRow;
  cli_sessions_delete: null;
  cli_sessions_import_all: SessionRow[];
  cli_sessions_list: CliSessionRow[];
  cli_sessions_search: CliSessionHit[];
  cli_update_check: CliUpdateStatus;
  cli_update_install: CliInstallResult;
  cli_worktree_db_path: CliWorktreeDbPath;
  cli_worktree_db_rebuild: CliWorktreeDbRebuild;
  cli_worktree_db_stats: CliWorktreeDbStats;
  cli_worktrees_list: CliWorktreeList;
  clipboard_file_paths: string[];
  clipboard_paste_image: ClassifiedPath | null;
  clipboard_write_image: null;
  clipboard_write_image_path: null;
  codebase_indexing_get: CodebaseIndexingView;
  codebase_indexing_set: CodebaseIndexingView;
  composer_prefs_resolve: ComposerPrefs;
  composer_prefs_set: ComposerPrefs;
  delete_project_file: GitFileAction;
  desktop_notify_available: boolean;
  desktop_notify_show: string;
  doctor_report: DoctorReport;
  editors_list: EditorsList;
  export_bytes_save: ExportBytesSaved;
  export_session_bundle: ExportSaved;
  export_support_bundle: ExportSaved;
  extensions_enable_all_mcp: ExtensionSwitches;
  extensions_enable_all_skills: ExtensionSwitches;
  extensions_get: ExtensionSwitches;
  extensions_set_mcp: ExtensionSwitches;
  extensions_set_skill: ExtensionSwitches;
  focus_main_window: null;
  fs_list_dir: FsDirEntry[];
  fs_list_folders: FolderNames;
  fs_open_path: FileRead;
  fs_read_absolute: FileRead;
  fs_read_file: FileRead;
  fs_resolve_path: FsResolvedPath;
  fs_write_absolute: FileWritten;
  fs_write_file: FileWritten;
  general_workspace_path: string;
  gh_pr_create: PrCreateAnswer;
  git_checkout_file: GitFileAction;
  git_file_diff: GitFileDiff;
  git_pr_checks: PrChecks;
  git_pr_comments: PrComments;
  git_pr_list: PrList;
  git_pr_view: PrView;
  git_push_branch: GitPushAnswer;
  git_review_bundle: ReviewBundle;
  git_show_file: GitShownFile;
  git_status: GitStatus;
  git_worktree_add: GitWorktreeAdded;
  git_worktree_compare: GitWorktreeCompare;
  git_worktree_gc: GitWorktreeGc;
  git_worktree_remove: { path: string; forced: boolean; };
  git_worktrees_list: GitWorktreeList;
  hooks_ensure_dir: HooksDir;
  hooks_list: HooksListing;
  hooks_open_dir: HooksDir;
  hooks_reveal: null;
  hooks_try_run: HookRunResult;
  import_tamsel_config: TamselConfigImported;
  import_vorrel_cli_config: CliConfigImported;
  inspect_mcp: McpInspection;
  is_auto_update_supported: boolean;
  is_updater_plugin_enabled: boolean;
  leader_info: LeaderInfo;
  leader_kill_all: { ok: boolean; state: string; message: string | null; };
  leader_list: LeaderList;
  leader_start: LeaderStatus;
  leader_status: LeaderStatus;
  leader_stop: LeaderStatus;
  list_system_font_families: string[];
  managed_setup_status: ManagedSetupStatus;
  marketplace_add: MarketplaceChange;
  marketplace_available: AvailablePluginList;
  marketplace_list: MarketplaceList;
  marketplace_plugin_meta_index: PluginMetaIndex;
  marketplace_remove: MarketplaceChange;
  marketplace_update: MarketplaceChange;
  mcp_add: McpAdded;
  mcp_doctor: McpDoctorReport;
  mcp_oauth_start: McpOAuthStart;
  mcp_oauth_status: McpOAuthStatus;
  mcp_remove: McpRemoved;
  media_file_info: MediaFileInfo;
  media_image_thumb: ImageThumb;
  media_server_endpoint: MediaServerEndpoint;
  media_video_poster: VideoPoster;
  media_video_poster_save: VideoPoster;
  memory_clear: MemoryCleared;
  memory_delete_file: MemoryFileDeleted;
  memory_embed_config_get: AgentMemoryEmbedView;
  memory_embed_config_set: AgentMemoryEmbedView;
  memory_list: MemoryListing;
  memory_search: MemorySearchResult;
  mirror_rotate_token: MirrorStatus;
  mirror_set_allow_lan: MirrorStatus;
  mirror_set_max_clients: MirrorStatus;
  mirror_set_read_only: MirrorStatus;
  mirror_start: MirrorStatus;
  mirror_status: MirrorStatus;
  mirror_stop: MirrorStatus;
  models_aux_apply_save_vorrel: ModelsAuxView;
  models_aux_get: ModelsAuxView;
  models_aux_headless: string;
  models_aux_reset_defaults: ModelsAuxView;
  models_aux_set: ModelsAuxView;
  models_aux_web_search: string;
  models_list_available: ModelCatalog;
  network_probe: NetworkReport;
  official_aux_agora_keyword_search: string;
  official_aux_agora_semantic_search: string;
  official_aux_agora_thread_fetch: string;
  official_aux_agora_user_search: string;
  official_aux_dispatch: string;
  official_aux_ensure_home: string;
  official_aux_status: OfficialAuxStatus;
  official_aux_vision_describe: string;
  official_aux_web_search: string;
  open_external_url: null;
  open_in_editor: null;
  open_session_window: null;
  open_theme_editor_window: null;
  os_theme_current: string;
  path_exists_many: { existing: string[]; };
  path_open: null;
  path_reveal: null;
  paths_classify: ClassifiedPath[];
  permission_rules_get: PermissionRulesView;
  permission_rules_set: PermissionRulesView;
  pet_focus_session: null;
  pet_get_focus: PetFocus | null;
  pet_get_tasks: PetTask[];
  pet_hide: PetPrefs;
  pet_hide_main: null;
  pet_is_visible: boolean;
  pet_nudge: null;
  pet_open_settings: null;
  pet_overlay_policy: PetOverlayPolicy;
  pet_prefs_get: PetPrefs;
  pet_prefs_set: PetPrefs;
  pet_push_focus: null;
  pet_push_tasks: null;
  pet_set_dragging: null;
  pet_set_hit_chrome: null;
  pet_set_ignore_cursor: null;
  pet_set_menu_open: null;
  pet_show: PetPrefs;
  pet_show_main: null;
  pet_toggle: PetPrefs;
  pet_webview_ready: PetOverlayPolicy;
  pick_agent_profile: string | null;
  pick_attach_files: string[];
  pick_attach_folder: string | null;
  pick_cli_binary: string | null;
  pick_directory: string | null;
  plugin_details: PluginDetails;
  plugin_disable: PluginAction;
  plugin_enable: PluginAction;
  plugin_install: PluginAction;
  plugin_mcp_auth_logout: PluginAuthStatus;
  plugin_mcp_auth_oauth2: PluginAuthStatus;
  plugin_mcp_auth_save_tokens: PluginAuthStatus;
  plugin_mcp_auth_status: PluginAuthStatus;
  plugin_uninstall: PluginAction;
  plugin_update: PluginAction;
  plugin_validate: PluginValidateReport;
  plugins_list: PluginList;
  prepare_for_app_update: null;
  privacy_config_get: AgentPrivacyView;
  privacy_config_set: AgentPrivacyView;
  probe_cli: CliProbe;
  probe_streaming_acp_ndjson: StreamingProbe;
  process_budget_snapshot: ProcessBudgetSnapshot;
  project_add: Project;
  project_add_dialog: Project | null;
  project_add_ssh: Project;
  project_archive_sessions: number;
  project_codebase_search: CodebaseSearchResult;
  project_inspect: ProjectInspection;
  project_relocate: Project;
  project_remove: null;
  project_rename: Project;
  project_reveal: null;
  project_rules_ensure_template: ProjectRulesTemplate;
  project_rules_list: ProjectRules;
  project_set_color: Project;
  project_set_permission_policy: Project;
  project_set_pinned: Project;
  project_set_sandbox_profile: Project;
  project_trust: Project;
  projects_list: Project[];
  projects_reorder: Project[];
  provider_ping: ProviderPingAnswer;
  providers_activate: ProvidersView;
  providers_balance: ProviderBalanceResult;
  providers_cc_switch_import: ProviderImportOutcome;
  providers_cc_switch_scan: ProviderImportScan;
  providers_list: ProvidersView;
  providers_list_models: ProviderModelList;
  providers_ping: ProviderPingResult;
  providers_remove: ProvidersView;
  providers_set_default: ProvidersView;
  providers_test_model: ProviderTestResult;
  providers_upsert: ProvidersView;
  remote_im_bridge_reload: ImBridgeStatus;
  remote_im_bridge_set_config: ImBridgeStatus;
  remote_im_bridge_start: ImBridgeStatus;
  remote_im_bridge_status: ImBridgeStatus;
  remote_im_bridge_stop: ImBridgeStatus;
  remote_im_delete_instance: null;
  remote_im_doctor: ImDoctor;
  remote_im_list_instances: ImChannelInstance[];
  remote_im_save_instance: ImChannelInstance;
  remote_im_scan_begin: ImScanBegin;
  remote_im_scan_poll: ImScanPoll;
  remote_im_test_connection: ImConnectionTest;
  reset_app_data: AppDataReset;
  save_temp_attachment: ClassifiedPath;
  schedules_launch_agent_reveal_helper: string;
  schedules_launch_agent_set_enabled: KeepAliveStatus;
  schedules_launch_agent_status: KeepAliveStatus;
  secrets_get_masked: MaskedSecrets;
  secrets_set: null;
  serve_start: ServeStatus;
  serve_status: ServeStatus;
  serve_stop: ServeStatus;
  serve_tcp_probe: ServeTcpProbe;
  session_agent_plan_snapshot: AgentPlanSnapshot;
  session_api_install_cli: SessionApiStatus;
  session_api_remove_cli: SessionApiStatus;
  session_api_reveal_cli_link: string;
  session_api_reveal_token_file: string;
  session_api_status: SessionApiStatus;
  session_auto_title: SessionRow;
  session_cli_export: SessionCliExport;
  session_connect: SessionStatePayload;
  session_create: SessionRow;
  session_delete: null;
  session_disconnect: SessionStatePayload;
  session_fork: SessionRow;
  session_get_state: SessionStatePayload;
  session_import_transcript: SessionRow;
  session_import_transcript_file: SessionRow | null;
  session_interject: SessionStatePayload;
  session_interrupt_context: InterruptedTool | null;
  session_media_root: string | null;
  session_messages: ChatMessage[];
  session_messages_page: { total: number; start: number; rows: ChatMessage[]; };
  session_move_to_project: SessionRow;
  session_pending_ask_user: PendingQuestionGate | null;
  session_pending_permission: PendingPermissionGate | null;
  session_plan_chrome_get: PlanChromeStored | null;
  session_plan_chrome_set: null;
  session_prewarm: null;
  session_reattach: SessionStatePayload;
  session_rename: SessionRow;
  session_resolve_ask_user: SessionStatePayload;
  session_resolve_permission: SessionStatePayload;
  session_resolve_plan: SessionStatePayload;
  session_resolve_relative_media: MessageAttachment[];
  session_rewind_drop_last_user: SessionStatePayload;
  session_rewind_execute: { snapshot: SessionStatePayload; agentOk: boolean; agentError: string | null; localOk: boolean; keptCount: number; };
  session_rewind_points: RewindPoint[];
  session_send: SessionStatePayload;
  session_set_archived: SessionRow;
  session_set_extra_rules: SessionRow;
  session_set_fork_agent_session: SessionRow;
  session_set_json_schema: SessionRow;
  session_set_max_agent_turns: SessionRow;
  session_set_model: ComposerPrefs;
  session_set_no_ask_user: SessionRow;
  session_set_pinned: SessionRow;
  session_set_plugin_dirs: SessionRow;
  session_set_policy: ComposerPrefs;
  session_set_project: SessionRow;
  session_set_scheduled: SessionRow;
  session_set_system_prompt_override: SessionRow;
  session_set_worktree: SessionRow;
  session_stop: SessionStatePayload;
  session_trace_export: TraceExportSaved;
  sessions_list: SessionRow[];
  sessions_runtime_states: SessionStatePayload[];
  sessions_search: SessionSearchHit[];
  settings_get: AppSettings;
  settings_patch: AppSettings;
  settings_remember_last_session: null;
  settings_set: AppSettings;
  setup_install: ManagedSetupResult;
  setup_preview: ManagedSetupResult;
  side_browser_close: null;
  side_browser_create: null;
  side_browser_eval: string;
  side_browser_install_download_hook: null;
  side_browser_list: SideBrowserView[];
  side_browser_navigate: null;
  side_browser_reload: null;
  side_browser_snapshot: string;
  side_browser_url: string;
  skill_create: SkillCreated;
  skill_read: SkillFile;
  skill_roots: string[];
  skill_write: SkillWritten;
  skills_compat_set: SkillCompatState;
  skills_list: SkillsListing;
  skin_catalog_download: SkinPackInspect;
  skin_catalog_fetch: SkinCatalogPack[];
  skin_catalog_preview_path: string | null;
  skin_import_take_pending: SkinImportPending | null;
  skin_inspect_abort: null;
  skin_pack_export: SkinPackExported;
  skin_pack_fetch_url: SkinPackInspect;
  skin_pack_inspect: SkinPackInspect;
  skin_pick_open: string | null;
  skin_pick_save: string | null;
  skin_preset_delete: null;
  skin_preset_export: SkinPackExported;
  skin_preset_list: SkinPresetListing;
  skin_preset_materialize: SkinPackInspect;
  skin_preset_rename: { id: string; sourceId: string; name: string; description: string; author: string; createdAt: number; updatedAt: number; skin: string; scrim: number; hasWallpaper: boolean; kind: string | null; bytes: number; previewRel: string | null; };
  skin_preset_replace_from_upload: { id: string; sourceId: string; name: string; description: string; author: string; createdAt: number; updatedAt: number; skin: string; scrim: number; hasWallpaper: boolean; kind: string | null; bytes: number; previewRel: string | null; };
  skin_preset_save_from_inspect: { id: string; sourceId: string; name: string; description: string; author: string; createdAt: number; updatedAt: number; skin: string; scrim: number; hasWallpaper: boolean; kind: string | null; bytes: number; previewRel: string | null; };
  skin_preset_save_from_upload: { id: string; sourceId: string; name: string; description: string; author: string; createdAt: number; updatedAt: number; skin: string; scrim: number; hasWallpaper: boolean; kind: string | null; bytes: number; previewRel: string | null; };
  skin_sources_add: SkinSource;
  skin_sources_list: SkinSource[];
  skin_sources_remove: null;
  skin_sources_set_enabled: SkinSource;
  skin_staging_abort: null;
  skin_staging_append: number;
  skin_staging_begin: SkinUploadBegun;
  skin_undo_abort: null;
  skin_undo_append: number;
  skin_undo_commit: null;
  skin_undo_prepare: string;
  ssh_browser_prepare: SshBrowserPrepared;
  ssh_delete_sessions: SshDeletedSessions;
  ssh_list_dir: SshListDirReply;
  ssh_list_hosts: SshHostList;
  ssh_list_sessions: SshSessionPage;
  ssh_open_session: SshOpenedSession;
  ssh_read_file: FileRead;
  ssh_test_host: SshTestAnswer;
  ssh_watch_start: SshWatchAnswer;
  ssh_watch_stop: SshWatchAnswer;
  ssh_write_file: FileWritten;
  store_take_quarantine: string | null;
  streaming_messages_json_probe: StreamingMessagesProbe;
  terminal_pty_kill: null;
  terminal_pty_resize: null;
  terminal_pty_spawn: PtySpawnResult;
  terminal_pty_write: null;
  tray_refresh: null;
  tray_set_busy_count: null;
  tray_set_windows_overlay: null;
  updater_status: UpdaterStatus;
  voice_dictation_transcribe: VoiceDictation;
  voice_invoke_tool: string;
  voice_push_pcm: null;
  voice_start: VoiceState;
  voice_state: VoiceState;
  voice_status: VoiceStatus;
  voice_stop: VoiceState;
  voice_transcribe: VoiceSttResult;
  wallpaper_agora_search: WallpaperMediaResult;
  wallpaper_fetch_media: WallpaperFetched;
  wallpaper_imagine: WallpaperMediaResult;
  wallpaper_library_delete: null;
  wallpaper_library_list: WallpaperLibraryItem[];
  workflows_create: ScaffoldedFile;
  workflows_list: WorkflowListing;
  workflows_run: WorkflowRunResult;
  wsl_status: WslStatus;
}

/** The shell's own operations a page may call. */
export type ShellOperation =
  | 'plugin:app|identifier'
  | 'plugin:app|name'
  | 'plugin:app|shell_version'
  | 'plugin:app|version'
  | 'plugin:deep-link|get_current'
  | 'plugin:event|emit'
  | 'plugin:event|emit_to'
  | 'plugin:event|listen'
  | 'plugin:event|unlisten'
  | 'plugin:notification|notify'
  | 'plugin:process|restart'
  | 'plugin:webview|set_webview_zoom'
  | 'plugin:window|close'
  | 'plugin:window|is_focused'
  | 'plugin:window|is_maximized'
  | 'plugin:window|is_visible'
  | 'plugin:window|maximize'
  | 'plugin:window|set_always_on_top'
  | 'plugin:window|set_focus'
  | 'plugin:window|show'
  | 'plugin:window|title'
  | 'plugin:window|unminimize';
