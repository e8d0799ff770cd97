#include "acp_client/spawn.hpp"

#include <unistd.h>

#include <set>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "acp_client/child_watch.hpp"
#include "acp_client/config_heal.hpp"
#include "acp_client/remote.hpp"
#include "acp_client/spawn_options.hpp"
#include "acp_client/text_util.hpp"
#include "agent_cli/cli_probe.hpp"
#include "core/line_splitter.hpp"
#include "core/logging.hpp"
#include "core/product.hpp"
#include "core/redact.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "platform/proxy.hpp"
#include "store/data_root.hpp"

namespace vorrel::acp_client {

namespace asio = boost::asio;
namespace fs = std::filesystem;

SpawnHooks default_spawn_hooks() {
  SpawnHooks hooks;
  hooks.cli_version = [](const std::string& path) { return cli_probe::cached_cli_version(path); };
  return hooks;
}

namespace {

std::string on_off(bool v) {
  return v ? "1" : "0";
}

std::string join(const std::vector<std::string>& list, std::string_view sep) {
  std::string out;
  for (const auto& s : list) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

bool is_shared(std::string_view mode) {
  return core::text::iequals_ascii(trim_ws(mode), "shared");
}

}  // namespace

AgentCommand build_agent_command(const AgentCommandInputs& in) {
  const auto& o = *in.options;
  const auto& s = *in.settings;
  AgentCommand cmd;
  auto& a = cmd.args;
  a.push_back("--no-auto-update");
  auto mode = normalize_compaction_mode(s.compaction_mode);
  auto detail = normalize_compaction_detail(s.compaction_detail);
  bool segments = mode == "segments";
  if (version_at_least(in.cli_version, {0, 2, 117})) {
    cmd.compaction_flags = true;
    a.insert(a.end(), {"--compaction-mode", mode});
    if (segments) a.insert(a.end(), {"--compaction-detail", detail});
  }
  auto permission = permission_mode_flag(o.permission_policy, o.mode);
  a.insert(a.end(), {"--permission-mode", permission});
  if (in.sandbox) a.insert(a.end(), {"--sandbox", *in.sandbox});
  if (auto limit = turn_limit(o.max_turns, s.max_agent_turns))
    a.insert(a.end(), {"--max-turns", std::to_string(*limit)});
  a.insert(a.end(), in.background_wait_args.begin(), in.background_wait_args.end());
  if (o.json_schema && !trim_ws(*o.json_schema).empty())
    a.insert(a.end(), {"--json-schema", std::string(trim_ws(*o.json_schema))});
  if (auto rules = clean_optional_text(o.rules)) a.insert(a.end(), {"--rules", *rules});
  if (auto over = clean_optional_text(o.system_prompt_override))
    a.insert(a.end(), {"--system-prompt-override", *over});
  if (s.disable_web_search) a.push_back("--disable-web-search");
  if (o.no_ask_user.value_or(s.no_ask_user)) a.push_back("--no-ask-user");
  auto allowed = normalize_tool_list(s.allowed_tools);
  auto disallowed_input = s.disallowed_tools;
  if (in.aux_inject_ready)
    disallowed_input.insert(disallowed_input.end(),
                            {"image_gen", "image_edit", "image_to_video", "reference_to_video"});
  auto disallowed = normalize_tool_list(disallowed_input);
  if (!allowed.empty()) a.insert(a.end(), {"--tools", join(allowed, ",")});
  if (!disallowed.empty()) a.insert(a.end(), {"--disallowed-tools", join(disallowed, ",")});
  if (s.todo_gate_enabled) a.push_back("--todo-gate");
  if (!s.plan_enabled) a.push_back("--no-plan");
  if (auto name = agent_name(s.preferred_agent)) a.insert(a.end(), {"--agent", *name});
  if (auto agents = validate_agents_json(s.agents_json); agents && !agents->empty()) {
    a.insert(a.end(), {"--agents", *agents});
    cmd.agents_json = true;
  }
  if (!s.subagents_enabled) a.push_back("--no-subagents");
  a.push_back(s.experimental_memory ? "--experimental-memory" : "--no-memory");
  a.push_back("agent");
  cmd.leader = in.ssh || s.use_leader;
  a.push_back(cmd.leader ? "--leader" : "--no-leader");
  if (!in.ssh)
    if (auto profile = single_line_value(s.agent_profile_path))
      a.insert(a.end(), {"--agent-profile", *profile});
  if (!in.model.empty()) a.insert(a.end(), {"--model", in.model});
  if (auto effort = reasoning_effort(o.effort)) a.insert(a.end(), {"--reasoning-effort", *effort});
  if (permission == "bypassPermissions") a.push_back("--always-approve");
  std::set<std::string> seen;
  for (const auto& dir : o.plugin_dirs) {
    auto d = std::string(trim_ws(dir));
    if (!d.empty() && seen.insert(d).second) a.insert(a.end(), {"--plugin-dir", d});
  }
  a.push_back("stdio");

  auto& e = cmd.env;
  e.emplace_back("VORREL_COMPACTION_MODE", mode);
  if (segments) e.emplace_back("VORREL_COMPACTION_DETAIL", detail);
  if (!s.subagents_enabled) e.emplace_back("VORREL_SUBAGENTS", "0");
  e.emplace_back("VORREL_MEMORY", on_off(s.experimental_memory));
  if (!version_below(in.cli_version, {0, 2, 117})) {
    e.emplace_back("VORREL_SUBAGENT_WORKTREE_SNAPSHOT",
                   on_off(s.subagent_worktree_snapshot_enabled));
    e.emplace_back("VORREL_TWO_PASS_COMPACTION", on_off(s.two_pass_compaction_enabled));
  }
  if (s.auto_wake_enabled && in.auto_wake_overlay)
    e.emplace_back("VORREL_CONFIG", *in.auto_wake_overlay);

  auto& p = cmd.process_env;
  if (in.route) {
    p.emplace_back("VORREL_MODELS_BASE_URL", in.route->base_url);
    p.emplace_back("VORREL_CLI_CHAT_PROXY_BASE_URL", in.route->base_url);
    p.emplace_back("VORREL_MODELS_LIST_URL", in.route->models_list_url);
    p.emplace_back("ZENTARI_API_KEY", in.route->api_key);
  }
  p.emplace_back("VORREL_CLAUDE_MCPS_ENABLED", "false");
  p.emplace_back("VORREL_CURSOR_MCPS_ENABLED", "false");
  if (in.sandbox) p.emplace_back("VORREL_SANDBOX", *in.sandbox);
  return cmd;
}

SpawnedAgent connect_stream(asio::any_io_executor executor, int fd, std::string program,
                            std::string cwd) {
  auto [sender, receiver] = make_event_channel(executor);
  auto conn = std::make_shared<AcpConnection>(executor, std::move(sender));
  conn->program = std::move(program);
  conn->cwd = std::move(cwd);
  attach_writer(*conn, ::dup(fd), true);
  start_reader(conn, fd);
  return SpawnedAgent{conn, std::move(receiver)};
}

asio::awaitable<void> read_agent_stderr(ConnectionPtr conn, int fd) {
  constexpr std::size_t kMaxStderrLine = 64 * 1024;
  asio::posix::stream_descriptor input(conn->executor, fd);
  std::vector<char> buffer(8192);
  core::LineSplitter lines(kMaxStderrLine);
  auto take = [&](std::string_view raw) -> bool {
    if (!core::text::is_valid_utf8(raw)) return false;
    auto line = raw;
    while (!line.empty() && (line.back() == ' ' || (line.back() >= '\t' && line.back() <= '\r')))
      line.remove_suffix(1);
    line = std::string_view(line.data(), trim_ws(std::string(line)).empty() ? 0 : line.size());
    if (line.empty()) return true;
    auto clean = redact::redact_secrets(line);
    push_stderr_line(*conn, clean);
    conn->events.send(std::nullopt, events::Stderr{std::move(clean)});
    return true;
  };
  for (bool ok = true; ok;) {
    auto [ec, n] =
        co_await input.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (ec || n == 0) break;
    lines.feed(std::string_view(buffer.data(), n));
    while (ok) {
      auto item = lines.next();
      if (!item) break;
      if (item->dropped) {
        logging::warn(kLogTarget,
                      fmt::format("acp stderr line over {} bytes dropped", kMaxStderrLine));
        continue;
      }
      ok = take(item->line);
    }
    if (ok) co_await wait_for_room(conn);
  }
  if (auto last = lines.finish()) take(*last);
  end_stderr(*conn);
}

asio::awaitable<std::expected<SpawnedAgent, SessionError>> spawn_agent(
    asio::any_io_executor executor, std::string cli_path, std::string cwd, SpawnOptions options,
    SpawnSettings settings, SpawnHooks hooks) {
  using C = SessionErrorCode;
  // What the agent is given (its home's config and sign-ins, the keys in its environment) was
  // written by now, perhaps by another program: the log reads the known secrets again, so that
  // the agent's own words quoting one are masked. Not here: the keys may be in the keychain,
  // whose answer this thread of the runtime must not wait for. The log writer reads them at
  // once, well before the agent has started, and masks again what was queued meanwhile.
  logging::secrets_changed();
  auto addr =
      settings.acp_server_addr ? std::string(trim_ws(*settings.acp_server_addr)) : std::string();
  if (!addr.empty()) {
    auto connecting = tcp_connect(executor, addr, std::chrono::seconds(15));
    auto fd = co_await std::move(connecting);
    if (!fd) co_return std::unexpected(fd.error());
    co_return connect_stream(executor, *fd, "tcp://" + addr, cwd);
  }
  std::optional<std::string> alias;
  if (options.ssh_alias) {
    auto t = std::string(trim_ws(*options.ssh_alias));
    if (valid_ssh_alias(t)) alias = t;
  }
  bool ssh = alias.has_value();
  std::optional<std::string> version;
  if (!ssh) {
    std::error_code ec;
    if (!fs::exists(cli_path, ec) || ec)
      co_return std::unexpected(
          SessionError{C::CLI_NOT_FOUND, fmt::format("CLI not found: {}", cli_path)});
    if (hooks.cli_version) version = hooks.cli_version(cli_path);
    if (version && cli_probe::cli_version_supported(*version) == 0) {
      auto token =
          cli_probe::first_version_token(*version).value_or(std::string(trim_ws(*version)));
      co_return std::unexpected(SessionError{
          C::CLI_TOO_OLD,
          fmt::format("vorrel CLI {} is older than the required {}", token, "0.2.112")});
    }
  }
  bool custom = !ssh && hooks.active_custom_provider && hooks.active_custom_provider();
  fs::path home;
  if (options.agent_home) {
    home = *options.agent_home;
  } else if (custom) {
    (void)store::ensure_data_dirs();
    home = store::app_data_root() / "agent-home";
  } else {
    home = store::agent_home_dir(settings.session_data_mode);
  }
  {
    std::error_code ec;
    fs::create_directories(home, ec);
  }
  std::string effective_mode = custom ? "independent" : settings.session_data_mode;
  bool prepare = !ssh && !options.agent_home && !is_shared(effective_mode);
  if (prepare && hooks.prepare_agent_home)
    if (auto prepared = hooks.prepare_agent_home(effective_mode, settings, options); !prepared)
      co_return std::unexpected(SessionError{C::CONNECT_FAILED, prepared.error()});

  std::optional<NativeProxyRoute> route;
  if (!ssh && !options.agent_home && hooks.native_proxy_route)
    route = hooks.native_proxy_route(options.model);
  std::string requested = options.model ? std::string(trim_ws(*options.model)) : std::string();
  std::string model;
  if (ssh) {
    model = (requested.empty() || (hooks.is_provider_model && hooks.is_provider_model(requested)))
                ? product::kDefaultModel
                : requested;
  } else if (options.agent_home) {
    model = requested.empty() ? product::kDefaultModel : requested;
  } else if (route) {
    model = route->model_id;
  } else {
    model = hooks.resolve_spawn_model ? hooks.resolve_spawn_model(options.model) : requested;
  }

  if (prepare) {
    auto healed = heal_agent_home_config(effective_mode);
    if (!healed) {
      logging::warn(kLogTarget, "agent-home config.toml heal failed; spawn may AGENT_CRASHED",
                    {logging::field("error", healed.error())});
    } else if (healed->kind == "healed") {
      logging::info(
          kLogTarget, "agent-home config.toml healed before spawn",
          {logging::field("removed", healed->removed), logging::field("backup", healed->backup)});
    }
  }

  AgentCommandInputs in;
  in.options = &options;
  in.settings = &settings;
  in.cli_version = version;
  in.ssh = ssh;
  in.model = model;
  in.sandbox = sandbox_profile(options.sandbox, settings.sandbox_profile, version);
  in.agent_home = home;
  in.route = route;
  in.aux_inject_ready = hooks.official_aux_inject_ready && hooks.official_aux_inject_ready();
  if (hooks.background_wait_args)
    in.background_wait_args = hooks.background_wait_args(settings, version);
  if (hooks.auto_wake_config_overlay)
    in.auto_wake_overlay = hooks.auto_wake_config_overlay(settings);
  auto built = build_agent_command(in);

  core::process::Command command;
  if (ssh) {
    auto ssh_program = resolve_ssh_binary();
    if (!ssh_program)
      co_return std::unexpected(
          SessionError{C::CONNECT_FAILED, "OpenSSH client (ssh) was not found on this machine"});
    auto wrapped = build_ssh_command(*ssh_program, *alias, cwd, built.args);
    if (!wrapped) co_return std::unexpected(wrapped.error());
    command = std::move(*wrapped);
  } else {
    command.program = cli_path;
    command.args = built.args;
    command.cwd = cwd;
    command.env = built.env;
    ensure_child_home_env(command);
    if (auto path = cli_probe::augmented_path()) command.env.emplace_back("PATH", *path);
    command.env.emplace_back("VORREL_HOME", home.string());
  }
  command.env.insert(command.env.end(), built.process_env.begin(), built.process_env.end());
  proxy::apply_proxy_env(command);

  logging::info(
      kLogTarget,
      fmt::format(
          "acp: spawn home={} ssh={} mode={} model={} effort={} native_vorrel_proxy={} sandbox={} "
          "max_turns={} fork_session={} no_ask_user={} leader={} subagents={} memory={} "
          "compaction_mode={} compaction_detail={} compaction_flags={} agent_profile={} "
          "agents_json={}",
          home.string(), alias.value_or("none"), settings.session_data_mode, model,
          options.effort.value_or("none"), route.has_value(), in.sandbox.value_or("none"),
          turn_limit(options.max_turns, settings.max_agent_turns).value_or(0), options.fork_session,
          options.no_ask_user.value_or(settings.no_ask_user), built.leader,
          settings.subagents_enabled, settings.experimental_memory,
          normalize_compaction_mode(settings.compaction_mode),
          is_segments_mode(settings.compaction_mode)
              ? normalize_compaction_detail(settings.compaction_detail)
              : "-",
          built.compaction_flags, single_line_value(settings.agent_profile_path).value_or("none"),
          built.agents_json));

  // Supervised: what the agent starts (a dev server, a watcher, in its group or not) ends with
  // it and with the application. Over SSH the master its ssh may become lives on, until the
  // application ends.
  auto child = core::process::spawn(command, {.keep_descendants = ssh});
  if (!child)
    co_return std::unexpected(
        SessionError{ssh ? C::CONNECT_FAILED : C::CLI_NOT_FOUND,
                     fmt::format("failed to spawn vorrel agent stdio: {}", child.error())});
  int in_fd = child->take_stdin(), out_fd = child->take_stdout(), err_fd = child->take_stderr();
  auto close_all = [&] {
    for (int fd : {in_fd, out_fd, err_fd})
      if (fd >= 0) ::close(fd);
  };
  if (in_fd < 0 || out_fd < 0 || err_fd < 0) {
    close_all();
    const char* which = in_fd < 0    ? "no stdin on child"
                        : out_fd < 0 ? "no stdout on child"
                                     : "no stderr on child";
    co_return std::unexpected(SessionError{C::AGENT_CRASHED, which});
  }
  auto [sender, receiver] = make_event_channel(executor);
  auto conn = std::make_shared<AcpConnection>(executor, std::move(sender));
  conn->program = ssh ? "vorrel" : cli_path;
  conn->cwd = cwd;
  conn->ssh_host = alias;
  conn->sandbox_profile = in.sandbox;
  conn->side_channel = options.side_channel;
  conn->api_key_only = custom;
  conn->child().adopt(std::move(*child));
  attach_writer(*conn, in_fd, false);
  start_reader(conn, out_fd);
  asio::co_spawn(executor, read_agent_stderr(conn, err_fd), [](std::exception_ptr e) {
    if (e) core::report_task_exception("acp stderr", e);
  });
  co_return SpawnedAgent{conn, std::move(receiver)};
}

}  // namespace vorrel::acp_client
