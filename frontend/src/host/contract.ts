// The page's contract with the host: written by tools/write_contract.py from the host's
// command table and event catalogue each time the host is built. Do not edit it by hand.

export interface ChatMessage {
  id: string;
  role: string;
  content: string;
  createdAt?: string | null;
  thought?: string | null;
  isError?: boolean | null;
  marker?: unknown;
  attachments?: unknown;
}

export interface GateRef {
  sessionId: string;
  rpcId: number;
}

export interface PermissionGate {
  rpcId: number;
  sessionId: string;
  toolCallId: string;
  toolName: string;
  title: string;
  preview: string;
  scopeKey: string;
  options: unknown[];
}

export interface QuestionGate {
  rpcId: number;
  sessionId: string;
  toolCallId: string | null;
  questions: Record<string, unknown>[];
}

export interface SessionStatePayload {
  sessionId: string | null;
  agentSessionId: string | null;
  state: string;
  lastError: Record<string, unknown> | null;
  streamingMessageId: string | null;
  backend: string | null;
  modelId: string | null;
  projectPath: string | null;
  title: string | null;
}

/** Each event the host sends, with its payload. */
export interface HostEvents {
  /** the agent CLI was switched to another saved account */
  'account://changed': { source: string; };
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
  'editors://updated': Record<string, unknown>;
  /** the mirror's greeting, the first frame a mirror client receives */
  'mirror://hello': { protocol: number; hostVersion: string; account: Record<string, unknown>; connection: Record<string, unknown>; };
  /** a desktop notification was clicked */
  'notify://clicked': { sessionId?: string; };
  /** the pointer around the pet window */
  'pet://cursor': { dx: number | null; dy: number | null; localR: number | null; };
  /** the focus record the main window set for the pet */
  'pet://focus': unknown;
  /** the pet's preferences changed */
  'pet://prefs': Record<string, unknown>;
  /** the task list the main window set for the pet */
  'pet://tasks': unknown;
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
  'session://journal_reconciled': { sessionId: string; changed: boolean; };
  /** the MCP servers changed without a restart */
  'session://mcp_hot_updated': { sessionId: string; };
  /** the agent asks for a permission */
  'session://permission': PermissionGate;
  /** open permission and question gates were closed */
  'session://permissions_invalidated': { reason: string; sessions?: Record<string, unknown>[]; gates?: GateRef[]; };
  /** the agent's plan changed */
  'session://plan': { sessionId: string; entries: unknown[]; body: string | null; rpcId: unknown; toolCallId: string | null; waiting: boolean; };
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
  'session://stream': { sessionId: string; messageId: string; text: string; done: boolean; kind: string; thoughtPhase?: unknown; };
  /** a turn shows no progress: end it or keep waiting */
  'session://stream_stall': { sessionId: string; stallSeconds: number; code: string; message: string; tier: string; sawModelOutput: boolean; sawToolActivity: boolean; };
  /** a stalled turn was closed by the host, its streamed text kept */
  'session://stream_stall_hard_end': { sessionId: string; stallSeconds: number; };
  /** a chat's title changed */
  'session://title': { sessionId: string; title: string; };
  /** a tool call started, changed or ended */
  'session://tool': { sessionId: string; toolCallId: string; title: string; kind: string; status: string; path: string | null; detail: string | null; input?: unknown; output?: string | null; before?: string | null; after?: string | null; };
  /** long tool calls are still running */
  'session://tool_heartbeat': { sessionId: string; toolCallIds: string[]; openCount: number; intervalSecs: number; };
  /** a turn ended without output */
  'session://turn_empty_run': { sessionId: string; stopReason: string; mode: string; toolCount: number; };
  /** a turn failed */
  'session://turn_error': { sessionId: string; messageId: string; code: string; message: string; content: string; };
  /** a turn was cancelled */
  'session://turn_marker': { sessionId: string; messageId: string; marker?: string; mark?: string; reason: string; content: string; };
  /** the turn's token use */
  'session://usage': { sessionId: string; totalTokens: number | null; inputTokens: number | null; outputTokens: number | null; systemTokens: number | null; toolsTokens: number | null; historyTokens: number | null; cachedReadTokens: number | null; cacheCreationTokens: number | null; reasoningTokens: number | null; costUsdTicks: number | null; modelCalls: number | null; contextWindow?: number | null; percentage?: number | null; };
  /** the user's message of a new turn */
  'session://user_message': { sessionId: string; message: ChatMessage; streamMessageId: string | null; };
  /** a mirror client created, renamed or titled a chat */
  'sessions://changed': { reason: string; sessionId: string; };
  /** the agent CLI installation's progress */
  'setup://cli-install-progress': { phase: string; message: string; percent?: number; bytesDownloaded?: number; totalBytes?: number; mirror?: string; version?: string; sha256?: string; };
  /** a download of the side browser started, was placed or ended */
  'side-browser://download': { phase: string; label: string; url: string; path: string | null; success: boolean | null; fileName: string | null; };
  /** a page of the side browser started or finished loading */
  'side-browser://page-load': { phase: string; label: string; url: string; };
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
  'voice://state': Record<string, unknown>;
  /** a voice tool started or finished */
  'voice://tool': { name: string; status: string; args?: string; result?: unknown; reason?: string; errorClass?: string; message?: string; sessionId?: string; };
  /** a voice tool's result */
  'voice://tool_result': { name: string; status: string; result: unknown; reason?: string; };
  /** a line of the voice conversation */
  'voice://transcript': { role: string; text: string; final: boolean; };
  /** files were dropped on the window */
  'window://drop': { paths: string[]; };
  /** a line of a running workflow */
  'workflows://run-progress': { workflowName: string; mode: string; kind: string; line: string; elapsedMs: number; };
}

export type HostEventName = keyof HostEvents;

/** Each command of the host's table and the argument keys it reads. */
export interface HostCommands {
  account_login: { method?: unknown; manualCliPath?: unknown; };
  account_login_cancel: Record<string, never>;
  account_login_submit_code: { code?: unknown; };
  account_logout: { manualCliPath?: unknown; };
  account_open_subscribe: Record<string, never>;
  account_open_usage: Record<string, never>;
  account_remove: { id?: unknown; };
  account_rename: { id?: unknown; label?: unknown; };
  account_save_current: { label?: unknown; };
  account_status: { refreshBilling?: unknown; includeLocalUsage?: unknown; manualCliPath?: unknown; };
  account_switch: { id?: unknown; };
  accounts_list: Record<string, never>;
  accounts_quota: Record<string, never>;
  acp_server_probe: { addr?: unknown; };
  acp_test_connection: { addr?: unknown; };
  agent_config_edit_get: Record<string, never>;
  agent_config_edit_set: { permissionMode?: unknown; yolo?: unknown; subagentsEnabled?: unknown; memoryEnabled?: unknown; workflowsEnabled?: unknown; autoWakeEnabled?: unknown; twoPassCompactionEnabled?: unknown; lspToolsEnabled?: unknown; codebaseIndexing?: unknown; remoteFetch?: unknown; };
  agent_config_toml_read: Record<string, never>;
  agents_catalog: { projectPath?: unknown; };
  agents_list: { projectPath?: unknown; };
  agents_recycle_all: Record<string, never>;
  agents_scaffold: { name?: unknown; scope?: unknown; projectPath?: unknown; force?: unknown; description?: unknown; };
  agora_evidence_get: { ids?: unknown; };
  agora_evidence_list: { filter?: unknown; };
  agora_evidence_search: { query?: unknown; limit?: unknown; sessionTag?: unknown; };
  agora_evidence_stats: Record<string, never>;
  agora_quote_pack: { ids?: unknown; title?: unknown; };
  app_cancel_pending_quit: Record<string, never>;
  app_check_update: Record<string, never>;
  app_force_quit: Record<string, never>;
  apply_file_patch: { projectPath?: unknown; path?: unknown; content?: unknown; };
  audit_ledger_clear: Record<string, never>;
  audit_ledger_export: { filter?: unknown; };
  audit_ledger_list: { limit?: unknown; };
  audit_ledger_prune: { retentionDays?: unknown; };
  automation_create: { input?: unknown; };
  automation_delete: { id?: unknown; };
  automation_mark_run: { id?: unknown; lastRunAt?: unknown; nextRunAt?: unknown; };
  automation_runner_status: Record<string, never>;
  automation_set_enabled: { id?: unknown; enabled?: unknown; };
  automation_update: { id?: unknown; input?: unknown; };
  automations_list: Record<string, never>;
  batch_agents_headless: { projectPath?: unknown; prompt?: unknown; timeoutMs?: unknown; };
  cli_doctor_fix: { id?: unknown; };
  cli_install_commands: Record<string, never>;
  cli_install_latest: { allowUnverified?: unknown; };
  cli_repair_agent_sidecar: { vorrelPath?: unknown; };
  cli_session_continue_cwd: { projectPath?: unknown; projectId?: unknown; };
  cli_session_find_latest_for_cwd: { projectPath?: unknown; };
  cli_session_import: { agentSessionId?: unknown; dir?: unknown; projectId?: unknown; };
  cli_sessions_delete: { agentSessionId?: unknown; dir?: unknown; };
  cli_sessions_import_all: { limit?: unknown; };
  cli_sessions_list: Record<string, never>;
  cli_sessions_search: { query?: unknown; limit?: unknown; };
  cli_update_check: Record<string, never>;
  cli_update_install: { channel?: unknown; version?: unknown; force?: unknown; acknowledgeAppBehind?: unknown; };
  cli_worktree_db_path: Record<string, never>;
  cli_worktree_db_rebuild: Record<string, never>;
  cli_worktree_db_stats: Record<string, never>;
  cli_worktrees_list: { all?: unknown; repo?: unknown; };
  clipboard_file_paths: Record<string, never>;
  clipboard_paste_image: Record<string, never>;
  clipboard_write_image: { bytesBase64?: unknown; };
  clipboard_write_image_path: { path?: unknown; };
  codebase_indexing_get: Record<string, never>;
  codebase_indexing_set: { enabled?: unknown; };
  composer_prefs_resolve: { projectId?: unknown; sessionId?: unknown; };
  composer_prefs_set: { projectId?: unknown; sessionId?: unknown; modelId?: unknown; effort?: unknown; mode?: unknown; permissionPolicy?: unknown; };
  delete_project_file: { projectPath?: unknown; path?: unknown; confirm?: unknown; };
  desktop_notify_available: Record<string, never>;
  desktop_notify_show: { title?: unknown; body?: unknown; sessionId?: unknown; };
  doctor_report: Record<string, never>;
  editors_list: Record<string, never>;
  export_bytes_save: { bytesBase64?: unknown; defaultName?: unknown; dialogTitle?: unknown; filterName?: unknown; extensions?: unknown; };
  export_session_bundle: { sessionId?: unknown; };
  export_support_bundle: { doctorJson?: unknown; stallTimelineJson?: unknown; };
  extensions_enable_all_mcp: { names?: unknown; };
  extensions_enable_all_skills: { names?: unknown; };
  extensions_get: Record<string, never>;
  extensions_set_mcp: { name?: unknown; enabled?: unknown; };
  extensions_set_skill: { name?: unknown; enabled?: unknown; };
  focus_main_window: Record<string, never>;
  fs_list_dir: { projectPath?: unknown; relative?: unknown; };
  fs_open_path: { path?: unknown; projectPath?: unknown; };
  fs_read_absolute: { path?: unknown; };
  fs_read_file: { projectPath?: unknown; relative?: unknown; };
  fs_resolve_path: { path?: unknown; projectPath?: unknown; };
  fs_write_absolute: { path?: unknown; content?: unknown; expectedMtimeMs?: unknown; };
  fs_write_file: { projectPath?: unknown; relative?: unknown; content?: unknown; expectedMtimeMs?: unknown; };
  general_workspace_path: Record<string, never>;
  gh_pr_create: { projectPath?: unknown; title?: unknown; body?: unknown; draft?: unknown; base?: unknown; head?: unknown; repo?: unknown; };
  git_checkout_file: { projectPath?: unknown; path?: unknown; confirmUntracked?: unknown; };
  git_file_diff: { projectPath?: unknown; path?: unknown; };
  git_pr_checks: { projectPath?: unknown; number?: unknown; };
  git_pr_comments: { projectPath?: unknown; number?: unknown; };
  git_pr_list: { projectPath?: unknown; limit?: unknown; state?: unknown; };
  git_pr_view: { projectPath?: unknown; number?: unknown; };
  git_push_branch: { projectPath?: unknown; };
  git_review_bundle: { projectPath?: unknown; };
  git_show_file: { projectPath?: unknown; path?: unknown; };
  git_status: { projectPath?: unknown; };
  git_worktree_add: { projectPath?: unknown; name?: unknown; startPoint?: unknown; layout?: unknown; };
  git_worktree_compare: { basePath?: unknown; otherPath?: unknown; baseBranch?: unknown; otherBranch?: unknown; };
  git_worktree_gc: { projectPath?: unknown; dryRun?: unknown; force?: unknown; maxAge?: unknown; };
  git_worktree_remove: { projectPath?: unknown; worktreePath?: unknown; force?: unknown; };
  git_worktrees_list: { projectPath?: unknown; };
  hooks_ensure_dir: { scope?: unknown; projectPath?: unknown; create?: unknown; };
  hooks_list: { projectPath?: unknown; };
  hooks_open_dir: { scope?: unknown; projectPath?: unknown; create?: unknown; };
  hooks_reveal: { path?: unknown; };
  hooks_try_run: { path?: unknown; projectPath?: unknown; stdinJson?: unknown; timeoutSecs?: unknown; };
  import_tamsel_config: Record<string, never>;
  import_vorrel_cli_config: Record<string, never>;
  inspect_mcp: { projectPath?: unknown; };
  is_auto_update_supported: Record<string, never>;
  is_updater_plugin_enabled: Record<string, never>;
  leader_info: { pid?: unknown; };
  leader_kill_all: Record<string, never>;
  leader_list: Record<string, never>;
  leader_start: Record<string, never>;
  leader_status: Record<string, never>;
  leader_stop: Record<string, never>;
  list_system_font_families: Record<string, never>;
  managed_setup_status: Record<string, never>;
  marketplace_add: { source?: unknown; };
  marketplace_available: Record<string, never>;
  marketplace_list: Record<string, never>;
  marketplace_plugin_meta_index: Record<string, never>;
  marketplace_remove: { nameOrUrl?: unknown; };
  marketplace_update: { name?: unknown; };
  mcp_add: { name?: unknown; command?: unknown; args?: unknown; env?: unknown; url?: unknown; headers?: unknown; transport?: unknown; };
  mcp_doctor: { name?: unknown; };
  mcp_oauth_start: { name?: unknown; };
  mcp_oauth_status: { name?: unknown; };
  mcp_remove: { name?: unknown; };
  media_file_info: { path?: unknown; };
  media_image_thumb: { pathOrUrl?: unknown; };
  media_read_file_chunk: { path?: unknown; offset?: unknown; length?: unknown; };
  media_server_endpoint: Record<string, never>;
  media_video_poster: { path?: unknown; };
  media_video_poster_save: { path?: unknown; jpegBase64?: unknown; };
  memory_clear: { cwd?: unknown; scope?: unknown; };
  memory_delete_file: { path?: unknown; };
  memory_embed_config_get: Record<string, never>;
  memory_embed_config_set: { embeddingModel?: unknown; clearEmbeddingModel?: unknown; embeddingDimensions?: unknown; embeddingProvider?: unknown; searchMaxResults?: unknown; searchMinScore?: unknown; searchVectorWeight?: unknown; searchTextWeight?: unknown; mmrEnabled?: unknown; mmrLambda?: unknown; temporalDecayEnabled?: unknown; temporalDecayHalfLifeDays?: unknown; dreamEnabled?: unknown; dreamMinHours?: unknown; dreamMinSessions?: unknown; dreamCheckIntervalSecs?: unknown; watcherEnabled?: unknown; initialInjectionEnabled?: unknown; initialInjectionMinScore?: unknown; };
  memory_list: { cwd?: unknown; };
  memory_search: { query?: unknown; cwd?: unknown; limit?: unknown; };
  mirror_rotate_token: Record<string, never>;
  mirror_set_allow_lan: { allowLan?: unknown; };
  mirror_set_max_clients: { maxClients?: unknown; };
  mirror_set_read_only: { readOnly?: unknown; };
  mirror_start: Record<string, never>;
  mirror_status: Record<string, never>;
  mirror_stop: Record<string, never>;
  models_aux_apply_save_vorrel: Record<string, never>;
  models_aux_get: Record<string, never>;
  models_aux_headless: { modelId?: unknown; prompt?: unknown; maxTurns?: unknown; };
  models_aux_reset_defaults: Record<string, never>;
  models_aux_set: { imageDescription?: unknown; webSearch?: unknown; sessionSummary?: unknown; promptSuggestion?: unknown; };
  models_aux_web_search: { query?: unknown; };
  models_list_available: Record<string, never>;
  network_probe: Record<string, never>;
  official_aux_agora_keyword_search: { query?: unknown; limit?: unknown; minFaves?: unknown; };
  official_aux_agora_semantic_search: { query?: unknown; limit?: unknown; };
  official_aux_agora_thread_fetch: { postIdOrUrl?: unknown; };
  official_aux_agora_user_search: { query?: unknown; count?: unknown; };
  official_aux_dispatch: { tool?: unknown; args?: unknown; };
  official_aux_ensure_home: Record<string, never>;
  official_aux_status: Record<string, never>;
  official_aux_vision_describe: { paths?: unknown; question?: unknown; };
  official_aux_web_search: { query?: unknown; };
  open_external_url: { url?: unknown; };
  open_in_editor: { path?: unknown; line?: unknown; editor?: unknown; };
  open_session_window: { sessionId?: unknown; title?: unknown; };
  open_theme_editor_window: Record<string, never>;
  os_theme_current: Record<string, never>;
  path_exists_many: { paths?: unknown; };
  path_open: { path?: unknown; };
  path_reveal: { path?: unknown; };
  paths_classify: { paths?: unknown; };
  permission_rules_get: Record<string, never>;
  permission_rules_set: { allow?: unknown; deny?: unknown; ask?: unknown; };
  pet_focus_session: { sessionId?: unknown; };
  pet_get_focus: Record<string, never>;
  pet_get_tasks: Record<string, never>;
  pet_hide: Record<string, never>;
  pet_hide_main: Record<string, never>;
  pet_is_visible: Record<string, never>;
  pet_nudge: { dx?: unknown; dy?: unknown; };
  pet_open_settings: Record<string, never>;
  pet_overlay_policy: Record<string, never>;
  pet_prefs_get: Record<string, never>;
  pet_prefs_set: { prefs?: unknown; };
  pet_push_focus: { focus?: unknown; };
  pet_push_tasks: { tasks?: unknown; };
  pet_set_dragging: { dragging?: unknown; };
  pet_set_hit_chrome: { chrome?: unknown; };
  pet_set_ignore_cursor: { ignore?: unknown; };
  pet_set_menu_open: { open?: unknown; };
  pet_show: Record<string, never>;
  pet_show_main: Record<string, never>;
  pet_toggle: Record<string, never>;
  pet_webview_ready: Record<string, never>;
  pick_agent_profile: Record<string, never>;
  pick_attach_files: Record<string, never>;
  pick_attach_folder: Record<string, never>;
  pick_cli_binary: Record<string, never>;
  pick_directory: Record<string, never>;
  plugin_details: { name?: unknown; };
  plugin_disable: { name?: unknown; };
  plugin_enable: { name?: unknown; };
  plugin_install: { source?: unknown; trust?: unknown; };
  plugin_mcp_auth_logout: { name?: unknown; };
  plugin_mcp_auth_oauth2: { name?: unknown; clientId?: unknown; clientSecret?: unknown; };
  plugin_mcp_auth_save_tokens: { name?: unknown; apiKey?: unknown; apiSecret?: unknown; accessToken?: unknown; accessTokenSecret?: unknown; };
  plugin_mcp_auth_status: { name?: unknown; };
  plugin_uninstall: { name?: unknown; };
  plugin_update: { name?: unknown; };
  plugin_validate: { pathOrName?: unknown; };
  plugins_list: Record<string, never>;
  prepare_for_app_update: Record<string, never>;
  privacy_config_get: Record<string, never>;
  privacy_config_set: { telemetry?: unknown; traceUpload?: unknown; mixpanelEnabled?: unknown; disableCodebaseUpload?: unknown; disableWorkspaceTeleport?: unknown; };
  probe_cli: { manualPath?: unknown; };
  probe_streaming_acp_ndjson: { prompt?: unknown; manualPath?: unknown; cwd?: unknown; };
  process_budget_snapshot: Record<string, never>;
  project_add: { path?: unknown; trust?: unknown; };
  project_add_dialog: { trust?: unknown; };
  project_add_ssh: { alias?: unknown; path?: unknown; trust?: unknown; };
  project_archive_sessions: { id?: unknown; };
  project_codebase_search: { projectPath?: unknown; query?: unknown; mode?: unknown; limit?: unknown; };
  project_inspect: { projectPath?: unknown; };
  project_relocate: { id?: unknown; path?: unknown; };
  project_remove: { id?: unknown; };
  project_rename: { id?: unknown; name?: unknown; };
  project_reveal: { id?: unknown; };
  project_rules_ensure_template: { projectPath?: unknown; };
  project_rules_list: { projectPath?: unknown; };
  project_set_color: { id?: unknown; color?: unknown; };
  project_set_permission_policy: { id?: unknown; policy?: unknown; };
  project_set_pinned: { id?: unknown; pinned?: unknown; };
  project_set_sandbox_profile: { id?: unknown; profile?: unknown; };
  project_trust: { id?: unknown; };
  projects_list: Record<string, never>;
  projects_reorder: { orderedIds?: unknown; };
  provider_ping: Record<string, never>;
  providers_activate: { source?: unknown; providerId?: unknown; };
  providers_balance: { baseUrl?: unknown; apiKey?: unknown; providerId?: unknown; };
  providers_cc_switch_import: { body?: unknown; };
  providers_cc_switch_scan: Record<string, never>;
  providers_list: Record<string, never>;
  providers_list_models: { baseUrl?: unknown; apiKey?: unknown; providerId?: unknown; };
  providers_ping: { baseUrl?: unknown; apiKey?: unknown; providerId?: unknown; };
  providers_remove: { id?: unknown; };
  providers_set_default: { modelId?: unknown; };
  providers_test_model: { model?: unknown; baseUrl?: unknown; apiKey?: unknown; providerId?: unknown; apiBackend?: unknown; baseUrlFullPath?: unknown; };
  providers_upsert: { id?: unknown; model?: unknown; baseUrl?: unknown; name?: unknown; apiKey?: unknown; apiBackend?: unknown; providerMode?: unknown; setAsDefault?: unknown; createOnly?: unknown; models?: unknown; efforts?: unknown; contextWindow?: unknown; baseUrlFullPath?: unknown; appendPrompt?: unknown; supportsVision?: unknown; extraHeaders?: unknown; };
  remote_im_bridge_reload: { instanceId?: unknown; channel?: unknown; };
  remote_im_bridge_set_config: { enabled?: unknown; lifecycle?: unknown; allowRemoteYolo?: unknown; };
  remote_im_bridge_start: Record<string, never>;
  remote_im_bridge_status: Record<string, never>;
  remote_im_bridge_stop: Record<string, never>;
  remote_im_delete_instance: { instanceId?: unknown; };
  remote_im_doctor: Record<string, never>;
  remote_im_list_instances: Record<string, never>;
  remote_im_save_instance: { body?: unknown; };
  remote_im_scan_begin: { channel?: unknown; options?: unknown; };
  remote_im_scan_poll: { channel?: unknown; deviceCode?: unknown; };
  remote_im_test_connection: { channel?: unknown; instanceId?: unknown; };
  reset_app_data: { keepSecrets?: unknown; };
  save_temp_attachment: { bytesBase64?: unknown; suggestedName?: unknown; mime?: unknown; };
  schedules_launch_agent_reveal_helper: Record<string, never>;
  schedules_launch_agent_set_enabled: { enabled?: unknown; };
  schedules_launch_agent_status: Record<string, never>;
  secrets_get_masked: Record<string, never>;
  secrets_set: { officialApiKey?: unknown; relayBaseUrl?: unknown; relayApiKey?: unknown; defaultModel?: unknown; sttCustomApiKey?: unknown; sttCustomApiKeyProvider?: unknown; };
  serve_start: { bind?: unknown; remote?: unknown; };
  serve_status: Record<string, never>;
  serve_stop: Record<string, never>;
  serve_tcp_probe: { addr?: unknown; };
  session_agent_plan_snapshot: { sessionId?: unknown; };
  session_api_install_cli: Record<string, never>;
  session_api_remove_cli: Record<string, never>;
  session_api_reveal_cli_link: Record<string, never>;
  session_api_reveal_token_file: Record<string, never>;
  session_api_status: Record<string, never>;
  session_auto_title: { id?: unknown; firstMessage?: unknown; };
  session_cli_export: { sessionId?: unknown; };
  session_connect: { projectPath?: unknown; sessionId?: unknown; mode?: unknown; sshAlias?: unknown; };
  session_create: { projectId?: unknown; title?: unknown; scheduled?: unknown; };
  session_delete: { id?: unknown; };
  session_disconnect: Record<string, never>;
  session_fork: { sourceId?: unknown; throughUserPromptIndex?: unknown; title?: unknown; forkAgentSession?: unknown; };
  session_get_state: Record<string, never>;
  session_import_transcript: { text?: unknown; title?: unknown; projectId?: unknown; };
  session_import_transcript_file: { title?: unknown; projectId?: unknown; };
  session_interject: { text?: unknown; displayText?: unknown; attachments?: unknown; sessionId?: unknown; };
  session_interrupt_context: { sessionId?: unknown; };
  session_media_root: { id?: unknown; };
  session_messages: { id?: unknown; reconcile?: unknown; };
  session_move_to_project: { id?: unknown; projectId?: unknown; };
  session_pending_ask_user: { sessionId?: unknown; };
  session_pending_permission: { sessionId?: unknown; };
  session_plan_chrome_get: { sessionId?: unknown; };
  session_plan_chrome_set: { sessionId?: unknown; chrome?: unknown; };
  session_prewarm: Record<string, never>;
  session_reattach: Record<string, never>;
  session_rename: { id?: unknown; title?: unknown; };
  session_resolve_ask_user: { sessionId?: unknown; rpcId?: unknown; decision?: unknown; answers?: unknown; };
  session_resolve_permission: { sessionId?: unknown; rpcId?: unknown; decision?: unknown; optionId?: unknown; scopeKey?: unknown; options?: unknown; toolName?: unknown; };
  session_resolve_plan: { sessionId?: unknown; rpcId?: unknown; decision?: unknown; feedback?: unknown; };
  session_resolve_relative_media: { id?: unknown; relatives?: unknown; };
  session_rewind_drop_last_user: { sessionId?: unknown; };
  session_rewind_execute: { targetPromptIndex?: unknown; restoreFiles?: unknown; sessionId?: unknown; };
  session_rewind_points: { sessionId?: unknown; };
  session_send: { text?: unknown; displayText?: unknown; attachments?: unknown; sessionId?: unknown; };
  session_set_archived: { id?: unknown; archived?: unknown; };
  session_set_extra_rules: { id?: unknown; extraRules?: unknown; };
  session_set_fork_agent_session: { id?: unknown; forkAgentSession?: unknown; };
  session_set_json_schema: { id?: unknown; jsonSchema?: unknown; };
  session_set_max_agent_turns: { id?: unknown; maxAgentTurns?: unknown; };
  session_set_model: { modelId?: unknown; projectId?: unknown; sessionId?: unknown; };
  session_set_no_ask_user: { id?: unknown; noAskUser?: unknown; };
  session_set_pinned: { id?: unknown; pinned?: unknown; };
  session_set_plugin_dirs: { id?: unknown; pluginDirs?: unknown; };
  session_set_policy: { policy?: unknown; projectId?: unknown; sessionId?: unknown; };
  session_set_project: { id?: unknown; projectId?: unknown; };
  session_set_scheduled: { id?: unknown; scheduled?: unknown; };
  session_set_system_prompt_override: { id?: unknown; systemPromptOverride?: unknown; };
  session_set_worktree: { id?: unknown; worktreePath?: unknown; worktreeBranch?: unknown; };
  session_stop: { sessionId?: unknown; };
  session_trace_export: { sessionId?: unknown; localOnly?: unknown; };
  sessions_list: Record<string, never>;
  sessions_search: { query?: unknown; limit?: unknown; };
  settings_get: Record<string, never>;
  settings_remember_last_session: { sessionId?: unknown; projectId?: unknown; };
  settings_set: { settings?: unknown; };
  setup_install: Record<string, never>;
  setup_preview: Record<string, never>;
  side_browser_close: { label?: unknown; };
  side_browser_create: { label?: unknown; url?: unknown; windowLabel?: unknown; x?: unknown; y?: unknown; width?: unknown; height?: unknown; };
  side_browser_eval: { label?: unknown; script?: unknown; };
  side_browser_install_download_hook: { label?: unknown; };
  side_browser_list: Record<string, never>;
  side_browser_navigate: { label?: unknown; url?: unknown; };
  side_browser_reload: { label?: unknown; };
  side_browser_snapshot: { label?: unknown; };
  side_browser_url: { label?: unknown; };
  skill_create: { name?: unknown; description?: unknown; projectPath?: unknown; scope?: unknown; };
  skill_read: { path?: unknown; projectPath?: unknown; };
  skill_roots: { projectPath?: unknown; };
  skill_write: { path?: unknown; content?: unknown; expectedMtimeMs?: unknown; projectPath?: unknown; };
  skills_compat_set: { enabled?: unknown; };
  skills_list: { projectPath?: unknown; sshAlias?: unknown; };
  skin_catalog_download: { sourceId?: unknown; packId?: unknown; };
  skin_catalog_fetch: { sourceId?: unknown; force?: unknown; };
  skin_catalog_preview_path: { sourceId?: unknown; packId?: unknown; };
  skin_import_take_pending: Record<string, never>;
  skin_inspect_abort: { inspectId?: unknown; };
  skin_pack_export: { destPath?: unknown; stagingId?: unknown; manifest?: unknown; };
  skin_pack_fetch_url: { href?: unknown; };
  skin_pack_inspect: { path?: unknown; };
  skin_pick_open: Record<string, never>;
  skin_pick_save: { defaultName?: unknown; };
  skin_preset_delete: { id?: unknown; };
  skin_preset_export: { id?: unknown; destPath?: unknown; };
  skin_preset_list: Record<string, never>;
  skin_preset_materialize: { id?: unknown; };
  skin_preset_rename: { id?: unknown; name?: unknown; };
  skin_preset_replace_from_upload: { id?: unknown; stagingId?: unknown; manifest?: unknown; };
  skin_preset_save_from_inspect: { inspectId?: unknown; };
  skin_preset_save_from_upload: { stagingId?: unknown; manifest?: unknown; };
  skin_sources_add: { url?: unknown; label?: unknown; };
  skin_sources_list: Record<string, never>;
  skin_sources_remove: { id?: unknown; };
  skin_sources_set_enabled: { id?: unknown; enabled?: unknown; };
  skin_staging_abort: { stagingId?: unknown; };
  skin_staging_append: { stagingId?: unknown; chunkBase64?: unknown; };
  skin_staging_begin: Record<string, never>;
  skin_undo_abort: { snapshotId?: unknown; };
  skin_undo_append: { snapshotId?: unknown; chunkBase64?: unknown; };
  skin_undo_commit: { snapshotId?: unknown; manifest?: unknown; };
  skin_undo_prepare: Record<string, never>;
  ssh_browser_prepare: { alias?: unknown; url?: unknown; };
  ssh_delete_sessions: { alias?: unknown; sessionIds?: unknown; };
  ssh_list_dir: { alias?: unknown; path?: unknown; };
  ssh_list_hosts: Record<string, never>;
  ssh_list_sessions: { alias?: unknown; offset?: unknown; limit?: unknown; };
  ssh_open_session: { alias?: unknown; sessionId?: unknown; cwd?: unknown; titleHint?: unknown; };
  ssh_read_file: { alias?: unknown; projectPath?: unknown; relative?: unknown; };
  ssh_test_host: { alias?: unknown; };
  ssh_watch_start: { alias?: unknown; };
  ssh_watch_stop: { alias?: unknown; };
  ssh_write_file: { alias?: unknown; projectPath?: unknown; relative?: unknown; content?: unknown; expectedMtimeMs?: unknown; };
  store_take_quarantine: Record<string, never>;
  streaming_messages_json_probe: { includePartial?: unknown; };
  terminal_pty_kill: { sessionId?: unknown; };
  terminal_pty_resize: { sessionId?: unknown; cols?: unknown; rows?: unknown; };
  terminal_pty_spawn: { sessionId?: unknown; projectPath?: unknown; sshAlias?: unknown; cols?: unknown; rows?: unknown; };
  terminal_pty_write: { sessionId?: unknown; data?: unknown; };
  tray_refresh: Record<string, never>;
  tray_set_busy_count: { count?: unknown; };
  tray_set_windows_overlay: { count?: unknown; };
  updater_status: Record<string, never>;
  voice_dictation_transcribe: { audioBase64?: unknown; mime?: unknown; language?: unknown; };
  voice_invoke_tool: { name?: unknown; argsJson?: unknown; };
  voice_push_pcm: { pcmBase64?: unknown; };
  voice_start: { projectPath?: unknown; projectId?: unknown; projectName?: unknown; keepAgentsOnEnd?: unknown; };
  voice_state: Record<string, never>;
  voice_status: Record<string, never>;
  voice_stop: Record<string, never>;
  voice_transcribe: { audioBase64?: unknown; filename?: unknown; mime?: unknown; locale?: unknown; };
  wallpaper_agora_search: { query?: unknown; sort?: unknown; };
  wallpaper_fetch_media: { url?: unknown; source?: unknown; };
  wallpaper_imagine: { prompt?: unknown; aspectRatio?: unknown; };
  wallpaper_library_delete: { path?: unknown; };
  wallpaper_library_list: { limit?: unknown; };
  workflows_create: { name?: unknown; scope?: unknown; projectPath?: unknown; force?: unknown; };
  workflows_list: { projectPath?: unknown; };
  workflows_run: { name?: unknown; projectPath?: unknown; mode?: unknown; timeoutMs?: unknown; };
  wsl_status: Record<string, never>;
}

export type HostCommandName = keyof HostCommands;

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
