#include "accounts/auth_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "core/clock.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "platform/paths.hpp"
#include "store/atomic.hpp"
#include "store/data_root.hpp"
#include "store/store_lock.hpp"

namespace vorrel::account {

namespace fs = std::filesystem;
using core::text::non_empty;
using nlohmann::json;

namespace {

bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool has_member(const json& entry, const char* name) {
  return entry.is_object() && entry.contains(name);
}

// A member that exists decides, even when it is not a string.
std::optional<std::string> first_present(const json& entry, const char* first, const char* second) {
  return has_member(entry, first) ? core::json::get_string(entry, first)
                                  : core::json::get_string(entry, second);
}

CliProfile profile_from_entry(const json& entry) {
  CliProfile p;
  bool access = non_empty(first_present(entry, "key", "access_token"));
  p.has_refresh = non_empty(core::json::get_string(entry, "refresh_token"));
  p.signed_in = access || p.has_refresh;
  p.auth_mode = core::json::get_string(entry, "auth_mode");
  p.email = core::json::get_string(entry, "email");
  std::string name = core::json::get_string(entry, "first_name").value_or("") + " " +
                     core::json::get_string(entry, "last_name").value_or("");
  auto trimmed = core::text::trim_unicode(name);
  if (!trimmed.empty()) {
    p.display_name = std::string(trimmed);
  } else {
    p.display_name = p.email;
  }
  p.user_id = first_present(entry, "user_id", "principal_id");
  p.team_id = core::json::get_string(entry, "team_id");
  p.principal_type = core::json::get_string(entry, "principal_type");
  p.expires_at = core::json::get_string(entry, "expires_at");
  if (p.expires_at) {
    if (auto when = core::time::parse_rfc3339(*p.expires_at))
      p.expired = *when < core::clock().now();
  }
  p.oidc_issuer = core::json::get_string(entry, "oidc_issuer");
  return p;
}

bool same_path(const fs::path& a, const fs::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

CliProfile empty_profile() {
  return {};
}

nlohmann::ordered_json profile_to_json(const CliProfile& p) {
  return core::records::to_json(p);
}

fs::path default_cli_auth_path() {
  return platform::paths::home_dir() / ".vorrel" / "auth.json";
}

fs::path cli_auth_path() {
  if (auto home = core::text::env_utf8("VORREL_HOME")) {
    fs::path candidate = fs::path(*home) / "auth.json";
    if (is_regular(candidate)) return candidate;
  }
  return default_cli_auth_path();
}

fs::path agent_home_auth_path() {
  return store::app_data_root() / "agent-home" / "auth.json";
}

std::optional<json> select_credentials(const json& document) {
  if (!document.is_object() || document.empty()) return std::nullopt;
  // nlohmann::json keeps its keys sorted in byte order.
  for (const auto& [name, entry] : document.items()) {
    if (!entry.is_object()) continue;
    for (const char* member : {"key", "access_token", "refresh_token"}) {
      if (non_empty(core::json::get_string(entry, member))) return entry;
    }
  }
  return document.begin().value();
}

std::expected<std::string, std::string> read_file_bytes(const fs::path& path) {
  auto bytes = core::fs::read_file(path);
  if (!bytes) return std::unexpected(core::fs::error_text(bytes.error()));
  return std::move(*bytes);
}

std::optional<CliProfile> parse_cli_auth_file(const fs::path& path) {
  if (!is_regular(path)) return std::nullopt;
  auto bytes = read_file_bytes(path);
  if (bytes && !core::text::is_valid_utf8(*bytes)) bytes = std::unexpected("invalid UTF-8");
  if (!bytes) {
    logging::warn(kLogTarget, fmt::format("account: read auth.json failed: {}", bytes.error()));
    return std::nullopt;
  }
  auto doc = core::json::parse(*bytes);
  if (!doc) {
    logging::warn(kLogTarget, fmt::format("account: parse auth.json failed: {}", doc.error()));
    return std::nullopt;
  }
  return profile_from_entry(select_credentials(*doc).value_or(json(nullptr)));
}

CliSignIn read_cli_sign_in() {
  auto a_path = cli_auth_path();
  auto b_path = default_cli_auth_path();
  auto a = parse_cli_auth_file(a_path);
  std::optional<CliProfile> b;
  auto from_a = [&] { return CliSignIn{*a, a_path}; };
  auto from_b = [&] { return CliSignIn{*b, b_path}; };
  if (same_path(a_path, b_path)) return a ? from_a() : CliSignIn{};
  b = parse_cli_auth_file(b_path);
  if (!a || !b) return a ? from_a() : b ? from_b() : CliSignIn{};
  if (a->signed_in != b->signed_in) return a->signed_in ? from_a() : from_b();
  if (a->has_refresh != b->has_refresh) return a->has_refresh ? from_a() : from_b();
  if (a->expired != b->expired) return a->expired ? from_b() : from_a();
  return from_b();
}

CliProfile read_cli_profile() {
  return read_cli_sign_in().profile;
}

std::optional<std::string> token_from_credentials_json(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes || !core::text::is_valid_utf8(*bytes)) return std::nullopt;
  auto doc = core::json::parse(*bytes);
  if (!doc) return std::nullopt;
  auto entry = select_credentials(*doc);
  if (!entry || !entry->is_object()) return std::nullopt;
  auto token = first_present(*entry, "key", "access_token");
  if (!non_empty(token)) return std::nullopt;
  return token;
}

std::expected<void, std::string> replace_private_file(const fs::path& target,
                                                      std::string_view bytes) {
  return store::atomic_write(target, bytes, 0600);
}

std::expected<void, std::string> sync_auth_file(const fs::path& source,
                                                const fs::path& destination) {
  if (same_path(source, destination)) return {};
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  auto bytes = read_file_bytes(source);
  if (!bytes)
    return std::unexpected(fmt::format("failed to read auth.json for sync: {} (src={})",
                                       bytes.error(), source.string()));
  // The agent home's sign-in file has other writers (the route sync, sign-out): the comparison
  // and the replacement happen under its store lock.
  auto guard = store_lock::acquire(destination);
  if (!guard) return std::unexpected(guard.error());
  if (auto current = read_file_bytes(destination); current && *current == *bytes) return {};
  if (auto written = replace_private_file(destination, *bytes); !written)
    return std::unexpected(
        fmt::format("failed to sync auth.json → agent-home: {} (src={}, dest={})", written.error(),
                    source.string(), destination.string()));
  ::chmod(destination.c_str(), 0600);
  logging::info(kLogTarget,
                fmt::format("account: synced auth.json to agent-home ({})", destination.string()));
  return {};
}

void clear_agent_home_auth() {
  auto path = agent_home_auth_path();
  if (!is_regular(path)) return;
  std::error_code ec;
  fs::remove(path, ec);
  logging::info(kLogTarget, "account: cleared agent-home auth.json");
}

}  // namespace vorrel::account
