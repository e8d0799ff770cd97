#include "models/official_home.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "agent_cli/agent_home_config.hpp"
#include "agent_cli/cli_probe.hpp"
#include "core/fs.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "models/media_hook.hpp"
#include "models/models_aux.hpp"
#include "platform/paths.hpp"
#include "settings/secrets.hpp"
#include "store/atomic.hpp"
#include "store/data_root.hpp"

namespace vorrel::official_aux {
namespace {

namespace fs = std::filesystem;
using core::text::trim_unicode;

std::optional<std::string> read_file(const fs::path& path) {
  auto bytes = core::fs::read_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::string model_table() {
  return fmt::format("model.{}", OFFICIAL_AUX_MODEL_ID);
}

// The copy is stale when it is missing, differs in size, or is older than the CLI's file; a
// time that cannot be read counts as stale too.
bool auth_copy_stale(const fs::path& cli, const fs::path& off) {
  std::error_code ec;
  const auto off_size = fs::file_size(off, ec);
  if (ec) return true;
  const auto cli_size = fs::file_size(cli, ec);
  if (ec || cli_size != off_size) return true;
  const auto off_time = fs::last_write_time(off, ec);
  if (ec) return true;
  const auto cli_time = fs::last_write_time(cli, ec);
  if (ec) return true;
  return off_time < cli_time;
}

std::expected<void, std::string> refresh_auth_copy(const fs::path& home) {
  const fs::path cli = platform::paths::home_dir() / ".vorrel" / "auth.json";
  const fs::path off = home / "auth.json";
  std::error_code ec;
  if (!fs::is_regular_file(cli, ec)) return {};
  if (!auth_copy_stale(cli, off)) return {};
  // The copy carries the source's permission bits.
  fs::copy_file(cli, off, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(fmt::format("copy auth.json: {}", ec.message()));
  return {};
}

}  // namespace

fs::path home_dir() {
  return store::app_data_root() / std::string(kOfficialHomeName);
}

fs::path config_path() {
  return home_dir() / "config.toml";
}

std::expected<fs::path, std::string> write_mcp_script(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("official aux home: {}", ec.message()));
  const fs::path target = dir / std::string(kMcpScriptName);
  if (auto current = read_file(target); current && *current == mcp_script_text()) return target;
  if (auto w = store::atomic_write(target, mcp_script_text()); !w)
    return std::unexpected(fmt::format("write official-aux mcp script: {}", w.error()));
  return target;
}

std::string remove_official_api_key_lines(std::string_view text) {
  const std::string target = fmt::format("[{}]", model_table());
  std::vector<std::string_view> kept;
  bool inside = false;
  for (auto line : core::text::split_lines(text)) {
    const auto t = trim_unicode(line);
    if (t.starts_with('[') && t.ends_with(']')) {
      inside = t == target;
      kept.push_back(line);
      continue;
    }
    if (inside) {
      const auto eq = t.find('=');
      if (trim_unicode(eq == std::string_view::npos ? t : t.substr(0, eq)) == "api_key") continue;
    }
    kept.push_back(line);
  }
  return models_aux::join_kept_lines(kept, text);
}

std::expected<fs::path, std::string> prepare_home() {
  (void)store::ensure_data_dirs();
  const fs::path home = home_dir();
  std::error_code ec;
  fs::create_directories(home, ec);
  if (ec) return std::unexpected(fmt::format("official aux home: {}", ec.message()));
  if (auto copied = refresh_auth_copy(home); !copied) return std::unexpected(copied.error());

  // Everything the edit needs is read first: the edit runs under the file's store lock.
  const auto key = models_aux::official_api_key();
  const bool auth_copy = fs::is_regular_file(home / "auth.json", ec);
  if (key)
    logging::info(kLogTarget,
                  "official aux home: using Settings official API key for Canvas/Agora");
  else if (auth_copy)
    logging::info(kLogTarget, "official aux home: using OIDC auth.json (no Settings API key)");
  else if (!models_aux::secrets_file_has_official_key())
    logging::warn(kLogTarget, "no CLI auth.json and no official API key");
  // The CLI reads the key from this file only, so the file is written readable by its owner
  // alone.
  auto written = agent_home_config::edit_config_file(config_path(), [&](std::string text) {
    text = agent_home_config::upsert_table_key(text, "models", "default",
                                               std::string(OFFICIAL_AUX_MODEL_ID), true);
    if (key)
      return models_aux::upsert_keys_in_order(text, model_table(),
                                              {{"name", "Vorrel 4.6"},
                                               {"base_url", models_aux::official_base_url()},
                                               {"api_backend", "responses"},
                                               {"api_key", *key}});
    return auth_copy ? remove_official_api_key_lines(text) : text;
  });
  if (!written)
    return std::unexpected(fmt::format("write official aux config: {}", written.error()));
  // An unchanged file is not rewritten: one left readable by others by an older run is closed
  // here.
  fs::permissions(config_path(), fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace, ec);
  (void)write_mcp_script(home);
  return home;
}

core::records::OfficialAuxStatus read_status() {
  core::records::OfficialAuxStatus s{.home = core::text::lossy_utf8(home_dir().string()),
                                     .model = std::string(OFFICIAL_AUX_MODEL_ID),
                                     .has_cli_auth = cli_probe::cli_auth_file_exists(),
                                     .has_api_key = models_aux::secrets_file_has_official_key()};
  s.available = s.has_cli_auth || s.has_api_key;
  s.reason = s.has_cli_auth && s.has_api_key ? "cli_auth_and_api_key"
             : s.has_api_key                 ? "api_key"
             : s.has_cli_auth                ? "cli_auth"
                              : "none — sign in with vorrel login or paste an official API key";
  return s;
}

bool official_credentials_exist() {
  return read_status().available;
}

commands::Answer<core::records::OfficialAuxStatus> official_aux_status_command() {
  return read_status();
}

commands::Answer<std::string> official_aux_ensure_home_command() {
  auto home = prepare_home();
  if (!home) return std::unexpected(home.error());
  return core::text::lossy_utf8(home->string());
}

}  // namespace vorrel::official_aux
