#include "agent_options/config_frame.hpp"

#include <array>
#include <fstream>
#include <sstream>
#include <system_error>

#include "agent_cli/agent_home_config.hpp"
#include "agent_options/option_sync.hpp"
#include "core/fs.hpp"
#include "core/logging.hpp"
#include "core/redact.hpp"
#include "core/text.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"

namespace vorrel::config_view_frame {

namespace fs = std::filesystem;

std::string session_mode_of(std::string_view session_data_mode) {
  return agent_options::is_shared_mode(session_data_mode) ? "shared" : "independent";
}

std::string session_mode(const settings::AppSettings& settings) {
  return session_mode_of(settings.session_data_mode);
}

Preview read_preview(const fs::path& path, std::size_t cap, std::string_view note) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return {};
  const auto size = fs::file_size(path, ec);
  const bool truncated = !ec && size > cap;
  auto read = core::fs::read_file(path);
  if (!read) return {};
  auto bytes = std::move(*read);
  if (bytes.size() > cap) bytes.resize(cap);
  auto text = core::text::lossy_utf8(bytes);
  if (truncated) text += note;
  return {std::move(text), true};
}

namespace {

std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& c : p)
    if (!c.empty() && c != ".") out.push_back(c);
  return out;
}

fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return ec ? p : c;
}

}  // namespace

bool same_file(const fs::path& a, const fs::path& b) {
  if (components(a) == components(b)) return true;
  return components(canonical_or_same(a)) == components(canonical_or_same(b));
}

fs::path agent_home_path() {
  return store::app_data_root() / "agent-home";
}

std::expected<fs::path, std::string> check_edit_path(const fs::path& path) {
  const auto home = agent_home_path();
  const auto config = agent_home_config::app_agent_home_config_path();
  if (!same_file(path, config) && components(path) != components(config))
    return std::unexpected("path not allowed: only agent-home config.toml may be edited (" +
                           path.string() + ")");
  const auto parent = path.has_parent_path() ? path.parent_path() : path;
  if (same_file(parent, home)) return config;
  std::error_code e1, e2;
  auto cp = fs::canonical(parent, e1);
  auto ch = fs::canonical(home, e2);
  if (!e1 && !e2) {
    auto pc = components(cp), hc = components(ch);
    if (pc.size() >= hc.size() && std::equal(hc.begin(), hc.end(), pc.begin())) return config;
  }
  if (components(parent) == components(home) || components(path) == components(config))
    return config;
  return std::unexpected("path not under agent-home");
}

fs::path agent_config_toml_path(std::string_view mode) {
  if (mode == "shared") return store::agent_home_dir("shared") / "config.toml";
  (void)store::ensure_data_dirs();
  return agent_home_config::app_agent_home_config_path();
}

core::records::AgentHomeView header(const fs::path& path, const fs::path& home,
                                    std::string_view mode, bool file_exists) {
  return {.path = core::text::lossy_utf8(path.string()),
          .vorrel_home = core::text::lossy_utf8(home.string()),
          .mode = std::string(mode),
          .writable = mode == "independent",
          .file_exists = file_exists};
}

std::optional<bool> parse_toml_bool(std::string_view value) {
  auto v = core::text::trim(value);
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  while (!v.empty() && v.front() == '\'') v.remove_prefix(1);
  while (!v.empty() && v.back() == '\'') v.remove_suffix(1);
  if (v.empty()) return std::nullopt;
  if (core::text::iequals_ascii(v, "true")) return true;
  if (core::text::iequals_ascii(v, "false")) return false;
  return std::nullopt;
}

std::vector<std::string> split_lines(std::string_view text) {
  return agent_home_config::config_lines(text);
}

std::string map_lines(std::string_view text,
                      const std::function<std::string(const std::string&)>& map) {
  if (text.empty()) return {};
  std::string out;
  bool first = true;
  for (const auto& line : split_lines(text)) {
    if (!first) out += '\n';
    first = false;
    out += map(line);
  }
  if (text.back() == '\n' && (out.empty() || out.back() != '\n')) out += '\n';
  return out;
}

std::optional<std::string> header_name(std::string_view trimmed) {
  if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') return std::nullopt;
  while (!trimmed.empty() && trimmed.front() == '[') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == ']') trimmed.remove_suffix(1);
  return std::string(trimmed);
}

LiveFile live_file() {
  const auto settings = store::load_settings();
  const auto mode = session_mode(settings);
  if (mode == "independent") (void)store::ensure_data_dirs();
  auto path = agent_config_toml_path(mode);
  auto home = store::agent_home_dir(mode);
  auto preview = read_preview(path);
  return {std::move(path), std::move(home), mode, std::move(preview)};
}

std::string shared_refusal(std::string_view suffix) {
  return "shared session mode: agent-home config.toml is not the live VORREL_HOME; switch to "
         "independent to edit" +
         std::string(suffix);
}

std::expected<std::optional<fs::path>, std::string> write_plan(const SetterPlan& plan) {
  const auto settings = store::load_settings();
  if (session_mode(settings) == "shared")
    return std::unexpected(shared_refusal(plan.refusal_suffix));
  if (plan.sets_nothing) return std::nullopt;
  if (plan.validate)
    if (auto error = plan.validate()) return std::unexpected(*error);
  (void)store::ensure_data_dirs();
  const auto config = agent_home_config::app_agent_home_config_path();
  auto path = check_edit_path(config);
  if (!path) return std::unexpected(path.error());
  if (plan.same_file_check && !same_file(*path, config))
    return std::unexpected("path not allowed: only agent-home config.toml may be edited (" +
                           path->string() + ")");
  const auto target = std::string("vorrel_app_lib::") + std::string(plan.module);
  auto written = agent_options::rewrite_config(*path, [&](std::string text) {
    if (plan.careful_patch_warning && text.find("[REDACTED]") != std::string::npos)
      logging::warn(target, std::string(plan.module) +
                                ": on-disk config contains [REDACTED]; writing patch carefully");
    return plan.patch(std::move(text));
  });
  if (!written) return std::unexpected(written.error());
  if (plan.log_saved) plan.log_saved(*path);
  return *path;
}

}  // namespace vorrel::config_view_frame

namespace vorrel::agent_config_edit {

namespace {

std::string redact_line(const std::string& line) {
  if (auto masked = redact::mask_key_value(line, {.separators = "="})) return std::move(*masked);
  return redact::mask_prefixed_tokens(line);
}

}  // namespace

std::string redact_preview(std::string_view text) {
  return config_view_frame::map_lines(text, redact_line);
}

}  // namespace vorrel::agent_config_edit
