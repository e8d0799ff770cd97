/*
 * Reads, builds and stores the tokens of MCP servers, and parses and encodes what is exchanged
 * with a token endpoint. On a save, the server is looked up through the installed ServerDirectory,
 * its headers are built, and then, under one lock, the config files are written before the
 * credential files. On a load, the credential folders are searched in order and the first usable
 * entry wins. Both sides accept two file layouts, entries under "servers" or at the top level, so
 * read_stored_credential and with_entry have to agree on where an entry lives.
 */
#include "mcp_oauth/credentials.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "agent_cli/agent_home_config.hpp"
#include "core/clock.hpp"
#include "core/field_limits.hpp"
#include "core/fs.hpp"
#include "core/logging.hpp"
#include "core/record_json.hpp"
#include "core/text.hpp"
#include "mcp_oauth/discovery.hpp"
#include "mcp_oauth/refresh.hpp"
#include "mcp_oauth/slot.hpp"
#include "platform/paths.hpp"
#include "settings/file.hpp"
#include "store/atomic.hpp"
#include "store/data_root.hpp"

namespace vorrel::mcp_oauth {

namespace fs = std::filesystem;
using core::text::trim_unicode;
using nlohmann::json;

namespace {

// An expires_at at or above this is taken as milliseconds, anything lower as seconds.
constexpr std::uint64_t kMillisThreshold = 1'000'000'000'001ULL;
// Seconds assumed by entry_for when the token endpoint gives no expires_in.
constexpr std::uint64_t kDefaultLifetime = 3600;
// The outside MCP service that wants to know which client surface calls it.
constexpr std::string_view kSurfaceServiceWord = "agora";
constexpr std::string_view kSurfaceHeader = "X-Agora-Client-Surface";

// Reads a JSON number as an unsigned whole number: 12.9 gives 12, while a negative number or a
// non-number gives nothing. Unsigned is tested first because is_number_integer is also true for
// unsigned values, and those above the int64 range would not survive the signed read.
std::optional<std::uint64_t> non_negative(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
  }
  if (value.is_number_float()) {
    const auto v = value.get<double>();
    if (!(v >= 0)) return std::nullopt;
    // Converting a double beyond the target's range is undefined behaviour, so large values are
    // clamped before the cast. The literal itself rounds to 2^64, the first value that no longer
    // fits.
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

// A blank string counts as absent, so callers need just one test and a stored "  " never passes
// for a token or an id.
std::optional<std::string> trimmed_member(const json& object, std::string_view key) {
  auto v = core::json::get_string(object, key);
  if (!v) return std::nullopt;
  auto t = std::string(trim_unicode(*v));
  if (t.empty()) return std::nullopt;
  return t;
}

// Compares before adding, because the unsigned sum would wrap: with b = 3600, any a above the
// maximum less 3600 gives the maximum, where wrapping would turn a far expiry into one long past.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Works out the expiry in seconds, from expires_at if that is a number, else from obtained_at plus
// expires_in. An expires_at of 1700000000000 is read as milliseconds and gives 1700000000;
// 1700000000 is kept. The entry holds the two times, while expires_in comes from the token part,
// which may be nested.
std::optional<std::uint64_t> expiry_of(const json& entry, const json& token_part) {
  if (const auto* at = core::json::member(entry, "expires_at"); at && at->is_number()) {
    if (auto v = non_negative(*at)) return *v >= kMillisThreshold ? *v / 1000 : *v;
    // A negative expires_at leaves the expiry unknown; expires_in is not tried in its place.
    return std::nullopt;
  }
  if (const auto* in = core::json::member(token_part, "expires_in"); in && in->is_number()) {
    const auto lifetime = non_negative(*in);
    if (!lifetime) return std::nullopt;
    const auto* obtained = core::json::member(entry, "obtained_at");
    const auto start = obtained ? non_negative(*obtained) : std::nullopt;
    // A lifetime without a known start cannot be placed in time, so the result is 0, the epoch
    // itself: an expiry already past rather than an unknown one.
    if (!start) return 0;
    return saturating_add(*start, *lifetime);
  }
  return std::nullopt;
}

// Accepts a flat entry, or one that keeps the endpoint's answer under token_response with the
// client details beside it. Without a non-blank access token there is no credential, whatever else
// the entry holds.
std::optional<McpCredential> credential_of(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const json* token_part = &entry;
  if (const auto* nested = core::json::member(entry, "token_response")) token_part = nested;
  auto access = trimmed_member(*token_part, "access_token");
  if (!access) return std::nullopt;
  McpCredential c;
  c.expires_at = expiry_of(entry, *token_part);
  c.access_token = std::move(*access);
  c.refresh_token = trimmed_member(*token_part, "refresh_token");
  // In the nested form the refresh token may also sit beside token_response; the nested one has
  // priority.
  if (!c.refresh_token) c.refresh_token = trimmed_member(entry, "refresh_token");
  c.client_id = trimmed_member(entry, "client_id");
  c.client_secret = trimmed_member(entry, "client_secret");
  c.token_endpoint = trimmed_member(entry, "token_endpoint");
  // The url stands in only when there is no resource member at all. A resource that is present but
  // blank gives none, and issued_for then accepts the credential for any URL.
  c.resource = core::json::member(entry, "resource") ? trimmed_member(entry, "resource")
                                                     : trimmed_member(entry, "url");
  c.token_type = core::json::get_string(*token_part, "token_type");
  c.scope = core::json::get_string(*token_part, "scope");
  return c;
}

// The file's JSON value: nothing for a missing file or one that holds none, an error for a file
// that is there but cannot be read.
std::expected<std::optional<json>, std::string> read_json_file(const fs::path& path) {
  auto bytes = core::fs::read_file_or_empty(path);
  if (!bytes)
    return std::unexpected(
        fmt::format("read {}: {}", path.string(), core::fs::error_text(bytes.error())));
  // With exceptions switched off, a failed parse gives a discarded value. Empty input fails too,
  // which is how a missing file, read as empty bytes, ends up as nothing instead of an error.
  auto value = json::parse(*bytes, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// A function-local static is built on first use, so the slot exists even if it is asked for during
// the start-up of other static objects.
Slot<ServerDirectory>& directory_slot() {
  static Slot<ServerDirectory> d;
  return d;
}
// Returns by value, so a caller goes on with one consistent set of functions even if
// set_server_directory installs another meanwhile.
ServerDirectory directory() {
  return directory_slot().get();
}

// Held over each save's reads and writes of the credential and config files.
std::mutex& save_mutex() {
  static std::mutex m;
  return m;
}

// The order of insertion sets the priority, as emplace leaves an existing key alone: the server's
// configured headers come first, then the extra ones, then the surface header. Authorization is
// assigned instead, so the new token replaces an old bearer value under that key.
std::map<std::string, std::string> bearer_headers(
    const McpServer& server, const std::string& url, std::string_view access_token,
    const std::optional<std::map<std::string, std::string>>& extra) {
  std::map<std::string, std::string> headers =
      server.headers.value_or(std::map<std::string, std::string>{});
  if (extra)
    for (const auto& [k, v] : *extra) headers.emplace(k, v);
  if (url.find(kSurfaceServiceWord) != std::string::npos)
    headers.emplace(std::string(kSurfaceHeader), "codex");
  headers["Authorization"] = "Bearer " + std::string(trim_unicode(access_token));
  return headers;
}

// Writes the same table into each config file and stops at the first failure. Files written before
// it keep the new header, so an error here does not mean that nothing changed.
std::expected<void, std::string> write_bearer_to_configs(
    const McpServer& server, const std::string& url,
    const std::map<std::string, std::string>& headers, const ServerDirectory& dir) {
  McpServer table = server;
  table.url = url;
  // A transport already configured is kept; the default fills in only a missing one.
  if (!table.transport) table.transport = "http";
  for (const auto& path : config_paths()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    auto written = agent_home_config::edit_config_file(
        path, [&](std::string text) { return dir.write_table(text, table, headers); });
    if (!written) return std::unexpected(written.error());
    logging::info(kSaveLogTarget,
                  fmt::format("mcp oauth: wrote Bearer for {} → {}", server.name, path.string()));
  }
  return {};
}

// Builds the whole stored entry anew. With now = 1700000000 and no expires_in, it gets expires_in
// 3600 and expires_at 1700003600. The resource is stored under url as well, the member
// credential_of falls back to.
json entry_for(std::string_view server_name, const TokenResponse& token, std::string_view client_id,
               const std::optional<std::string>& client_secret, std::string_view token_endpoint,
               std::string_view resource, const std::optional<McpCredential>& existing) {
  const auto now = unix_now();
  const auto lifetime = token.expires_in.value_or(kDefaultLifetime);
  json entry = {{"access_token", std::string(trim_unicode(token.access_token))},
                {"token_type", token.token_type.value_or("Bearer")},
                {"expires_at", saturating_add(now, lifetime)},
                {"expires_in", lifetime},
                {"resource", std::string(resource)},
                {"url", std::string(resource)},
                {"token_endpoint", std::string(token_endpoint)},
                {"client_id", std::string(client_id)},
                {"obtained_at", now},
                {"server_name", std::string(server_name)}};
  // An answer to a refresh may leave out the refresh token when the old one stays valid, so the
  // stored one is carried over; otherwise the next refresh would have nothing to send. Client
  // secret and scope are carried over in the same way.
  if (token.refresh_token && !trim_unicode(*token.refresh_token).empty())
    entry["refresh_token"] = *token.refresh_token;
  else if (existing && existing->refresh_token)
    entry["refresh_token"] = *existing->refresh_token;
  if (client_secret && !client_secret->empty())
    entry["client_secret"] = *client_secret;
  else if (existing && existing->client_secret)
    entry["client_secret"] = *existing->client_secret;
  if (token.scope && !token.scope->empty())
    entry["scope"] = *token.scope;
  else if (existing && existing->scope)
    entry["scope"] = *existing->scope;
  return entry;
}

std::expected<void, std::string> write_credential_files(const std::string& name,
                                                        const json& entry) {
  // Each file is read and changed on its own, so entries found in just one of the folders stay
  // there and are not copied to the other. A failure ends the loop, leaving earlier folders
  // updated.
  for (const auto& dir : credential_dirs()) {
    const auto path = dir / kCredentialsFile;
    auto read = read_json_file(path);
    // Tokens of other servers that cannot be read now are never dropped by this write.
    if (!read) return std::unexpected(read.error());
    // A file that is there but holds no credentials object may still hold other servers'
    // tokens: it is set aside (and the user told) before the new one takes its place.
    if (std::error_code size_ec;
        (!*read || !(*read)->is_object()) && fs::file_size(path, size_ec) > 0 && !size_ec) {
      // Reached only for a file with content: an empty one has size 0, and for a missing one
      // file_size reports an error through size_ec. If the file cannot be set aside, nothing is
      // written over it.
      if (auto moved = store::detail::quarantine(path, "not a credentials object"); !moved)
        return std::unexpected(moved.error());
      // Forgets the unusable value, so that value_or below starts from an empty object.
      read->reset();
    }
    auto file = read->value_or(json::object());
    file = with_entry(std::move(file), name, entry);
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Created owner-only: the file holds tokens from its first byte on.
    if (auto written = store::atomic_write(path, file.dump(2), 0600); !written)
      return std::unexpected(written.error());
    ::chmod(path.c_str(), 0600);
  }
  return {};
}

}  // namespace

// A clock set before 1970 gives 0, because a negative count cast to unsigned would become a huge
// time.
std::uint64_t unix_now() {
  const auto since = core::clock().now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Checks the types strictly, so a malformed answer becomes an error text rather than a half-filled
// token. For the optional members null means absent; a null access_token is a type error.
std::expected<TokenResponse, std::string> parse_token_response(std::string_view text) {
  json value;
  try {
    value = json::parse(text);
  } catch (const json::exception& e) {
    std::string what = e.what();
    // The library's messages begin with a bracketed tag such as "[json.exception.parse_error.101]
    // "; the text after it is what gets returned.
    if (auto pos = what.find("] "); pos != std::string::npos) what = what.substr(pos + 2);
    return std::unexpected(what);
  }
  if (!value.is_object()) return std::unexpected("invalid type: expected a token response object");
  auto optional_text =
      [&](const char* key) -> std::expected<std::optional<std::string>, std::string> {
    const auto* v = core::json::member(value, key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string())
      return std::unexpected(fmt::format("invalid type for `{}`, expected a string", key));
    return v->get<std::string>();
  };
  TokenResponse t;
  const auto* access = core::json::member(value, "access_token");
  if (!access) return std::unexpected("missing field `access_token`");
  if (!access->is_string())
    return std::unexpected("invalid type for `access_token`, expected a string");
  t.access_token = access->get<std::string>();
  if (const auto* in = core::json::member(value, "expires_in"); in && !in->is_null()) {
    // A lifetime must be a whole number in JSON: 3600 passes, while -1, 3600.0 and "3600" are
    // refused.
    if (in->is_number_unsigned())
      t.expires_in = in->get<std::uint64_t>();
    else if (in->is_number_integer() && in->get<std::int64_t>() >= 0)
      t.expires_in = static_cast<std::uint64_t>(in->get<std::int64_t>());
    else
      return std::unexpected("invalid type for `expires_in`, expected an unsigned integer");
  }
  // Pairs each optional member with the field it fills, so all three go through the same type
  // check.
  for (auto [key, slot] : {std::pair{"refresh_token", &t.refresh_token},
                           std::pair{"token_type", &t.token_type}, std::pair{"scope", &t.scope}}) {
    auto v = optional_text(key);
    if (!v) return std::unexpected(v.error());
    *slot = std::move(*v);
  }
  return t;
}

std::optional<McpCredential> read_stored_credential(const json& file,
                                                    std::string_view server_name) {
  const std::string name(trim_unicode(server_name));
  if (name.empty() || !file.is_object()) return std::nullopt;
  // An entry found under "servers" settles the matter: if it has no usable token the result is
  // nothing, even when the top level holds an entry of the same name.
  if (const auto servers = file.find("servers"); servers != file.end() && servers->is_object())
    if (const auto it = servers->find(name); it != servers->end()) return credential_of(*it);
  if (const auto it = file.find(name); it != file.end()) return credential_of(*it);
  return std::nullopt;
}

// A file that cannot be read, holds no JSON or has no usable entry for the name is passed over, so
// the second folder can still answer. Saving is stricter and fails on an unreadable file.
std::optional<McpCredential> load_credential(std::string_view server_name) {
  const auto name = trim_unicode(server_name);
  if (name.empty()) return std::nullopt;
  for (const auto& dir : credential_dirs())
    if (auto file = read_json_file(dir / kCredentialsFile); file && *file)
      if (auto credential = read_stored_credential(**file, name)) return credential;
  return std::nullopt;
}

bool issued_for(const McpCredential& credential, std::string_view url) {
  return !credential.resource || same_origin(*credential.resource, url);
}

void set_server_directory(ServerDirectory d) {
  directory_slot().set(std::move(d));
}

// Names are compared exactly, without trimming. The list is a temporary that lives for the whole
// loop, so the match can be moved out of it.
std::optional<McpServer> find_server(std::string_view name, bool mirror_user_servers) {
  const auto dir = directory();
  if (!dir.list) return std::nullopt;
  for (auto& server : dir.list(mirror_user_servers))
    if (server.name == name) return std::move(server);
  return std::nullopt;
}

std::vector<fs::path> credential_dirs() {
  const auto mode = store::load_settings().session_data_mode;
  return {store::agent_home_dir(mode), platform::paths::home_dir() / ".vorrel"};
}

// In "shared" mode there is just the user's file. In any other mode the application's own agent
// home comes first, once its data folders have been requested, and equal paths are merged so that
// one file is not edited twice in a save.
std::vector<fs::path> config_paths() {
  const auto mode = store::load_settings().session_data_mode;
  const auto user = platform::paths::home_dir() / ".vorrel" / "config.toml";
  fs::path agent = user;
  if (mode != "shared") {
    (void)store::ensure_data_dirs();
    agent = agent_home_config::app_agent_home_config_path();
  }
  if (agent == user) return {agent};
  return {agent, user};
}

// Keeps to the layout it finds: {"servers":{"a":1}} gains "b" beside "a", while {"a":1} gains it
// at the top level. A null "servers" becomes an object and is used; one of another type is left
// alone and the entry goes to the top level. A file that is not an object is replaced outright,
// which is why write_credential_files sets such a file aside first.
json with_entry(json file, const std::string& server_name, json entry) {
  if (!file.is_object()) return json{{server_name, std::move(entry)}};
  if (auto servers = file.find("servers"); servers != file.end()) {
    if (servers->is_null()) *servers = json::object();
    if (servers->is_object()) {
      (*servers)[server_name] = std::move(entry);
      return file;
    }
  }
  file[server_name] = std::move(entry);
  return file;
}

std::expected<void, std::string> save_credential(
    std::string_view server_name, const TokenResponse& token, std::string_view client_id,
    const std::optional<std::string>& client_secret, std::string_view token_endpoint,
    std::string_view resource, const std::optional<std::map<std::string, std::string>>& extra) {
  const std::string name(server_name);
  const auto dir = directory();
  // Both functions are checked before anything is written, since calling an empty std::function
  // throws.
  if (!dir.list || !dir.write_table)
    return std::unexpected(
        fmt::format("MCP server '{}' not found in config", core::limits::quoted(name)));
  // Passing true has the user's own servers copied into the agent home first, so a server known
  // only there is found as well.
  const auto server = find_server(name, true);
  if (!server)
    return std::unexpected(
        fmt::format("MCP server '{}' not found in config", core::limits::quoted(name)));
  const auto url = server->url ? std::string(trim_unicode(*server->url)) : std::string();
  if (url.empty())
    return std::unexpected(fmt::format("MCP server '{}' has no URL", core::limits::quoted(name)));
  const auto headers = bearer_headers(*server, url, token.access_token, extra);

  // Held across load_credential too: the old refresh token carried into the new entry must not
  // come from before another save that is still writing.
  std::lock_guard lock(save_mutex());
  auto written = write_bearer_to_configs(*server, url, headers, dir);
  if (written) {
    const auto entry = entry_for(name, token, client_id, client_secret, token_endpoint, resource,
                                 load_credential(name));
    // Runs only once all config files are written; after a config failure the credential files
    // keep their old entry.
    written = write_credential_files(name, entry);
  }
  // The token is in the agent homes' configs and the credential files, or some of them: the log
  // masks it from here on, whichever write failed.
  logging::secrets_changed();
  // Caches are dropped only after a complete save, and a directory may come without that function.
  if (!written) return written;
  if (dir.invalidate_caches) dir.invalidate_caches();
  return {};
}

// Joins encoded pairs in the given order, so (a, 1) and (b, 2) give "a=1&b=2". Each pair adds at
// least "=", so a non-empty result reliably means that a separator is due, even after a pair with
// an empty name and value.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += core::text::percent_encode(name) + "=" + core::text::percent_encode(value);
  }
  return out;
}

std::string_view refresh_outcome_name(RefreshOutcome outcome) {
  switch (outcome) {
    case RefreshOutcome::Fresh:
      return "Fresh";
    case RefreshOutcome::Refreshed:
      return "Refreshed";
    case RefreshOutcome::NoCredential:
      return "NoCredential";
    case RefreshOutcome::ReauthRequired:
      return "ReauthRequired";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new outcome lacks a name.
  return "ReauthRequired";
}

RefreshOutcome refresh_token_if_needed(const std::string& server_name, bool force) {
  return refresh_stored_token(server_name, force);
}

}  // namespace vorrel::mcp_oauth
