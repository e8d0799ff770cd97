# Sources kept out of the unity batches: each defines a file-local name that another source of
# its area defines too, so the two cannot share a batch. A source leaves this list once its
# clash is gone (say, when the duplicated helper moves to its one home).
set(VORREL_UNITY_SKIP
  # kLogTarget, as in platform/shell.cpp (and local(), as in each other)
  src/platform/single_instance.cpp
  src/platform/headless/headless_shell.cpp
  # kLogTarget, as in app/setup.cpp
  src/app/main_window.cpp
  src/app/setup.cpp
  src/app/shell_events.cpp
  # valid_ssh_alias, as in acp_client/spawn.cpp
  src/acp_client/session_open.cpp
  # at(), as in tests/core/time_test.cpp; row(), as in tests/providers/provider_ping_test.cpp
  tests/platform/headless_gate_test.cpp
  tests/store/fork_test.cpp
  tests/store/journal_test.cpp
  tests/store/sessions_index_test.cpp
  # Json (the commands' ordered record), as acp_client's test Json in agent_start_test.cpp
  tests/agent_options/option_commands_test.cpp
)
set_source_files_properties(${VORREL_UNITY_SKIP} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
