#include "agent_options/option_sync.hpp"

#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "agent_cli/agent_home_config.hpp"
#include "agent_options/config_views.hpp"
#include "core/fs.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "session_manager/connect/agent_options.hpp"
#include "store/data_root.hpp"
#include "store/store_lock.hpp"

namespace vorrel::agent_options {

namespace fs = std::filesystem;
namespace config = agent_home_config;

std::recursive_mutex& config_edit_lock() {
  static std::recursive_mutex lock;
  return lock;
}

namespace {

std::mutex& listener_lock() {
  static std::mutex lock;
  return lock;
}

std::function<void()>& rewritten_listener() {
  static std::function<void()> listener;
  return listener;
}

}  // namespace

void on_config_rewritten(std::function<void()> listener) {
  std::lock_guard lock(listener_lock());
  rewritten_listener() = std::move(listener);
}

bool is_shared_mode(std::string_view mode) {
  return core::text::iequals_ascii(core::text::trim(mode), "shared");
}

namespace {

std::expected<std::string, std::string> read_config_text(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::string();
  if (!fs::is_regular_file(path, ec))
    return std::unexpected("read config: " + path.string() + " is not a file");
  auto read = core::fs::read_file(path);
  if (!read)
    return std::unexpected("read config: " + path.string() + ": " +
                           core::fs::error_text(read.error()));
  auto text = std::move(*read);
  if (!core::text::is_valid_utf8(text))
    return std::unexpected("read config: " + path.string() + " is not valid UTF-8 text");
  return text;
}

}  // namespace

SyncResult rewrite_config(const fs::path& path,
                          const std::function<std::string(std::string)>& edit) {
  std::lock_guard process_lock(config_edit_lock());
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected("create agent-home: " + ec.message());
  }
  bool changed = false;
  {
    auto guard = store_lock::acquire(path);
    if (!guard) return std::unexpected(guard.error());
    auto before = read_config_text(path);
    if (!before) return std::unexpected(before.error());
    auto after = edit(*before);
    changed = after != *before;
    if (auto within = config::check_config_edit(*before, after); !within)
      return std::unexpected(within.error());
    core::fs::AtomicWriteOptions options;
    options.mode = 0600;
    options.exact_mode = true;
    if (auto written = core::fs::atomic_write(path, after, options); !written)
      return std::unexpected("write config: " + core::fs::error_text(written.error().code));
  }
  if (changed) {
    std::function<void()> listener;
    {
      std::lock_guard lock(listener_lock());
      listener = rewritten_listener();
    }
    if (listener) listener();
  }
  return {};
}

std::uint32_t clamp_todo_gate_limit(std::uint32_t limit) {
  if (limit == 0) return 3;
  return limit < 20 ? limit : 20;
}

namespace {

const char* word(bool v) {
  return v ? "true" : "false";
}

// One step of an option sync: a table key (non-empty table) or a top-level key.
struct Upsert {
  std::string_view table;
  std::string_view key;
  std::string value;
};

SyncResult sync_keys(std::string_view mode, std::string_view target, std::vector<Upsert> upserts,
                     const std::function<std::string(const fs::path&)>& message) {
  if (is_shared_mode(mode)) return {};
  auto path = config::writable_config_path(mode);
  if (!path) return std::unexpected(path.error());
  auto done = rewrite_config(*path, [&](std::string text) {
    for (const auto& u : upserts)
      text = u.table.empty() ? config::upsert_top_level_key(text, u.key, u.value)
                             : config::upsert_table_key(text, u.table, u.key, u.value, false);
    return text;
  });
  if (!done) return done;
  logging::info(target, message(*path));
  return {};
}

SyncResult sync_one_top_level(std::string_view mode, std::string_view module, std::string_view key,
                              bool enabled) {
  return sync_keys(mode, fmt::format("vorrel_app_lib::{}", module), {{"", key, word(enabled)}},
                   [&](const fs::path& p) {
                     return fmt::format("{}: synced {}={} → {}", module, key, word(enabled),
                                        p.string());
                   });
}

SyncResult sync_enabled_table(std::string_view mode, std::string_view module,
                              std::string_view table, bool enabled) {
  return sync_keys(mode, fmt::format("vorrel_app_lib::{}", module),
                   {{table, "enabled", word(enabled)}}, [&](const fs::path& p) {
                     return fmt::format("{}: synced [{}] enabled={} → {}", module, table,
                                        word(enabled), p.string());
                   });
}

}  // namespace

}  // namespace vorrel::agent_options

namespace vorrel::agent_subagents {
agent_options::SyncResult sync_agent_home(std::string_view mode, bool enabled) {
  return agent_options::sync_enabled_table(mode, "agent_subagents", "subagents", enabled);
}
}  // namespace vorrel::agent_subagents

namespace vorrel::agent_memory {
agent_options::SyncResult sync_agent_home(std::string_view mode, bool enabled) {
  return agent_options::sync_enabled_table(mode, "agent_memory", "memory", enabled);
}
}  // namespace vorrel::agent_memory

namespace vorrel::agent_todo_gate {
agent_options::SyncResult sync_agent_home(std::string_view mode, bool enabled,
                                          std::uint32_t limit) {
  const auto clamped = agent_options::clamp_todo_gate_limit(limit);
  return agent_options::sync_keys(
      mode, "vorrel_app_lib::agent_todo_gate",
      {{"", "todo_gate_enabled", agent_options::word(enabled)},
       {"", "todo_gate_max_fires_per_prompt", std::to_string(clamped)}},
      [&](const std::filesystem::path& p) {
        return fmt::format(
            "agent_todo_gate: synced todo_gate_enabled={} todo_gate_max_fires_per_prompt={} → {}",
            agent_options::word(enabled), clamped, p.string());
      });
}
}  // namespace vorrel::agent_todo_gate

namespace vorrel::agent_subagent_wt_snap {
agent_options::SyncResult sync_agent_home(std::string_view mode, bool enabled) {
  return agent_options::sync_one_top_level(mode, "agent_subagent_wt_snap",
                                           "subagent_worktree_snapshot_enabled", enabled);
}
}  // namespace vorrel::agent_subagent_wt_snap

namespace vorrel::agent_two_pass_compaction {
agent_options::SyncResult sync_agent_home(std::string_view mode, bool enabled) {
  return agent_options::sync_one_top_level(mode, "agent_two_pass_compaction",
                                           "two_pass_compaction_enabled", enabled);
}
}  // namespace vorrel::agent_two_pass_compaction

namespace vorrel::agent_workflows {
agent_options::SyncResult sync_workflows_enabled(std::string_view mode, bool enabled) {
  return agent_options::sync_one_top_level(mode, "agent_workflows", "workflows_enabled", enabled);
}
}  // namespace vorrel::agent_workflows

namespace vorrel::agent_auto_wake {

agent_options::SyncResult sync_agent_home(std::string_view mode, bool enabled) {
  const auto value = agent_options::word(enabled);
  return agent_options::sync_keys(
      mode, "vorrel_app_lib::agent_auto_wake",
      {{"", "auto_wake_enabled", value}, {"features", "auto_wake", value}},
      [&](const std::filesystem::path& p) {
        return fmt::format("agent_auto_wake: synced auto_wake_enabled={} → {}", value, p.string());
      });
}

void merge_json_into(nlohmann::json& target, const nlohmann::json& overlay) {
  if (!overlay.is_object() || !target.is_object()) {
    target = overlay;
    return;
  }
  for (const auto& [key, value] : overlay.items()) {
    auto found = target.find(key);
    if (found != target.end() && found->is_object() && value.is_object())
      merge_json_into(*found, value);
    else
      target[key] = value;
  }
}

std::optional<std::string> config_env_overlay(bool auto_wake, std::string_view mode) {
  if (!auto_wake) return std::nullopt;
  nlohmann::json base = nlohmann::json::object();
  if (auto inherited = core::text::env_utf8("VORREL_CONFIG");
      inherited && !core::text::trim(*inherited).empty()) {
    auto parsed = nlohmann::json::parse(*inherited, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) base = std::move(parsed);
  }
  merge_json_into(base, {{"features", {{"auto_wake", true}}}});
  logging::info("acp_client", "agent_auto_wake: VORREL_CONFIG overlay features.auto_wake=true",
                {logging::field("mode", std::string(mode))});
  return base.dump();
}

}  // namespace vorrel::agent_auto_wake

namespace vorrel::agent_prefs {

namespace {

// The text of the agent home's `.claude/settings.json` with `permissions.defaultMode` set to
// `mode`, every other key as it was; nothing when the file holds that mode already. A file that
// is there but holds no JSON object gives way to a fresh one, after a warning; a file whose read
// fails is refused, as what it holds is not known. The caller holds the file's store lock.
std::expected<std::optional<std::string>, std::string> settings_with_default_mode(
    const std::filesystem::path& path, std::string_view mode) {
  using Json = nlohmann::ordered_json;
  const Json fresh = {{"permissions", {{"defaultMode", mode}}}};
  auto read = core::fs::read_file(path);
  if (!read) {
    if (read.error() == ENOENT) return fresh.dump(2);
    return std::unexpected("read " + path.string() + ": " + core::fs::error_text(read.error()));
  }
  Json body = Json::parse(*read, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    logging::warn(
        "vorrel_app_lib::agent_prefs",
        fmt::format("agent_prefs: {} holds no JSON object; writing a fresh one", path.string()));
    return fresh.dump(2);
  }
  auto& permissions = body["permissions"];
  if (!permissions.is_object()) permissions = Json::object();
  auto& current = permissions["defaultMode"];
  if (current.is_string() && current.get<std::string>() == mode) return std::nullopt;
  current = mode;
  return body.dump(2);
}

}  // namespace

PermissionModeKeys permission_mode_keys(std::string_view policy) {
  using P = session_manager::connect::PermissionPolicy;
  switch (session_manager::connect::parse_permission_policy(policy)) {
    case P::Auto:
      return {"auto", false, "auto"};
    case P::DontAsk:
      return {"dontAsk", false, "dontAsk"};
    case P::AcceptEdits:
      return {"acceptEdits", false, "acceptEdits"};
    case P::AlwaysApprove:
      return {"always-approve", true, "bypassPermissions"};
    default:
      return {"default", false, "default"};
  }
}

agent_options::SyncResult sync_permission_mode(std::string_view mode, std::string_view policy) {
  namespace fs = std::filesystem;
  if (agent_options::is_shared_mode(mode)) return {};
  const auto keys = permission_mode_keys(policy);
  auto path = agent_home_config::writable_config_path(mode);
  if (!path) return std::unexpected(path.error());
  auto done = agent_options::rewrite_config(*path, [&](std::string text) {
    text = agent_home_config::upsert_table_key(text, "ui", "permission_mode", keys.permission_mode,
                                               true);
    return agent_home_config::upsert_table_key(text, "ui", "yolo", keys.yolo ? "true" : "false",
                                               false);
  });
  if (!done) return done;
  const auto claude = store::app_data_root() / "agent-home" / ".claude";
  std::error_code ec;
  fs::create_directories(claude, ec);
  const auto settings = claude / "settings.json";
  auto guard = store_lock::acquire(settings);
  if (!guard) return std::unexpected("write " + settings.string() + ": " + guard.error());
  auto body = settings_with_default_mode(settings, keys.default_mode);
  if (!body) return std::unexpected(body.error());
  if (*body) {
    if (auto written = core::fs::atomic_write(settings, **body); !written)
      return std::unexpected("write " + settings.string() + ": " +
                             core::fs::error_text(written.error().code));
  }
  logging::info("vorrel_app_lib::agent_prefs",
                fmt::format("agent_prefs: synced permission_mode={} yolo={} → {}",
                            keys.permission_mode, keys.yolo ? "true" : "false", path->string()));
  return {};
}

std::optional<int> permission_mode_rank(std::string_view permission_mode) {
  static constexpr std::array<std::string_view, 5> kStrictFirst{"dontAsk", "default", "acceptEdits",
                                                                "auto", "always-approve"};
  for (std::size_t i = 0; i < kStrictFirst.size(); ++i)
    if (kStrictFirst[i] == permission_mode) return static_cast<int>(i);
  return std::nullopt;
}

std::expected<std::string, std::string> current_permission_mode(std::string_view mode) {
  auto path = agent_home_config::writable_config_path(mode);
  if (!path) return std::unexpected(path.error());
  std::expected<std::string, std::string> text;
  {
    std::lock_guard process_lock(agent_options::config_edit_lock());
    text = agent_options::read_config_text(*path);
  }
  if (!text) return std::unexpected(text.error());
  auto yolo = agent_home_config::get_table_value(*text, "ui", "yolo");
  if (yolo && agent_home_config::unquote_value(*yolo) == "true") return "always-approve";
  auto raw = agent_home_config::get_table_value(*text, "ui", "permission_mode");
  if (!raw) return "default";
  return agent_config_edit::normalize_permission_mode(agent_home_config::read_string_value(*raw));
}

bool is_stricter_permission_mode(std::string_view next,
                                 const std::expected<std::string, std::string>& current) {
  const auto wanted = permission_mode_rank(next);
  if (!wanted) return false;
  const auto now = current ? permission_mode_rank(*current) : std::nullopt;
  return *wanted < now.value_or(*permission_mode_rank("always-approve"));
}

}  // namespace vorrel::agent_prefs
