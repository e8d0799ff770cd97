/*
 * Adds, removes and mirrors MCP server tables in the TOML configuration files by editing their
 * text. Input is validated before a file is opened, and each edit is a function from old text to
 * new text that runs under the file's lock through edit_text_file. Adding passes through
 * write_server_tables as well, which refuses a name already in use. After a successful change the
 * in-memory caches are emptied, so that the next listing reads the files again. Adding and
 * removing also bring the server's switch in the preferences into line.
 */
#include "extensions/mcp_config_edit.hpp"

#include <set>
#include <system_error>

#include "agent_cli/agent_home_config.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "extensions/mcp_cache.hpp"
#include "extensions/mcp_files.hpp"
#include "extensions/mcp_flags.hpp"
#include "settings/file.hpp"

namespace vorrel::extensions {

namespace fs = std::filesystem;

namespace {

using files::kLogTarget;
// Counted in bytes, which for an accepted name equals characters, since only ASCII passes.
constexpr std::size_t kMaxNameBytes = 64;

// Written out by hand because std::isalnum depends on the locale and must not be given a negative
// char, as UTF-8 bytes can be.
bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string not_utf8_error(const fs::path& path) {
  return "read " + path.string() + ": stream did not contain valid UTF-8";
}

// Edits the file under its store lock; a file that is not UTF-8 text is left as it is.
std::expected<bool, std::string> edit_text_file(
    const fs::path& path, const std::function<std::string(const std::string&)>& edit) {
  // The callback can only hand back text, so a refusal leaves it through this variable.
  std::optional<std::string> refused;
  auto changed = agent_home_config::edit_config_file(path, [&](std::string text) {
    if (!core::text::is_valid_utf8(text)) {
      refused = not_utf8_error(path);
      // Handing back the same text leaves the content as it was.
      return text;
    }
    return edit(text);
  });
  // Tested before the edit's own result, which would otherwise report a plain "not changed" for a
  // refused file.
  if (refused) return std::unexpected(*refused);
  return changed;
}

// Writes a server's tables in place of any of that name: read, checked and edited under the
// file's lock, so that a server another writer added meanwhile is never replaced unseen. A table
// holding only a switch is no server and gives way.
std::expected<bool, std::string> write_server_tables(
    const fs::path& path, const std::string& name, bool replace,
    const std::function<std::string(const std::string&)>& edit) {
  std::optional<std::string> exists;
  auto written = edit_text_file(path, [&](const std::string& text) {
    // The names come from the text just read under the lock; a check made before taking it could
    // be out of date by the time of the write.
    if (!replace)
      for (const auto& e : parse_mcp_servers_toml(text))
        if (e.name == name) {
          exists = std::string(kMcpServerExists) + name;
          return text;
        }
    return edit(text);
  });
  // The conflict goes first, because the unchanged text alone would look like a successful edit
  // without effect.
  if (exists) return std::unexpected(*exists);
  return written;
}

}  // namespace

// The name is put unquoted into a table header, so its characters must be those of a bare key. "
// my-srv " gives my-srv; "a.b" is refused, because its dot would make b a table inside a.
std::expected<std::string, std::string> validate_mcp_server_name(std::string_view name) {
  const auto t = core::text::trim_unicode(name);
  if (t.empty()) return std::unexpected("MCP server name required");
  if (t.size() > kMaxNameBytes) return std::unexpected("MCP server name too long (max 64)");
  if (!ascii_alnum(t.front()))
    return std::unexpected("MCP server name must start with a letter or digit");
  for (const char c : t.substr(1))
    if (!ascii_alnum(c) && c != '_' && c != '-')
      return std::unexpected("MCP server name may only contain letters, digits, _ and -");
  return std::string(t);
}

std::string toml_quote(std::string_view text) {
  return agent_home_config::quote_basic_string(text);
}

// _A1 passes, while 1A, A-B and the empty name do not. The rule is narrower than that for bare
// keys, which may also hold a hyphen or start with a digit.
bool valid_env_name(std::string_view name) {
  if (name.empty()) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(name.front()) && name.front() != '_') return false;
  for (const char c : name)
    if (!ascii_alnum(c) && c != '_') return false;
  return true;
}

// Name and env keys go in unquoted, so callers must have validated them; command, args and env
// values are quoted here. Args "-y" and "x" give the line args = ["-y", "x"], and no args give
// args = [].
std::string stdio_mcp_server_block(const std::string& name, const std::string& command,
                                   const std::vector<std::string>& args,
                                   const std::optional<std::map<std::string, std::string>>& env) {
  std::string block = "[mcp_servers." + name + "]\n";
  block += "command = " + toml_quote(command) + "\n";
  block += "args = [";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) block += ", ";
    block += toml_quote(args[i]);
  }
  block += "]\nenabled = true\n";
  if (env && !env->empty()) {
    // The env table has to come last: in TOML a key belongs to the header above it, so enabled
    // written after this line would become an environment variable.
    block += "\n[mcp_servers." + name + ".env]\n";
    for (const auto& [key, value] : *env) block += key + " = " + toml_quote(value) + "\n";
  }
  return block;
}

std::expected<McpServerEntry, std::string> add_stdio_mcp_server(
    std::string_view name, std::string_view command, const std::vector<std::string>& args,
    const std::optional<std::map<std::string, std::string>>& env, bool replace) {
  auto valid = validate_mcp_server_name(name);
  if (!valid) return std::unexpected(valid.error());
  const std::string trimmed_command(core::text::trim_unicode(command));
  if (trimmed_command.empty()) return std::unexpected("MCP command required");
  // All keys are checked before the settings are read or a directory is made, so a bad name leaves
  // nothing behind.
  if (env)
    for (const auto& [key, value] : *env)
      if (!valid_env_name(key))
        return std::unexpected(
            "MCP env name must be a letter or _ followed by letters, digits or _");
  const auto mode = store::load_settings().session_data_mode;
  const auto path = agent_config_toml_path(mode);
  std::error_code ec;
  // The agent's directory may not exist on a first add. An existing one is no error, and a bare
  // file name has no parent to create.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  const auto block = stdio_mcp_server_block(*valid, trimmed_command, args, env);
  // Old tables of the name are taken out first even without replace, as a table holding only a
  // switch may still be there; two tables with one header would be invalid TOML.
  auto written = write_server_tables(path, *valid, replace, [&](const std::string& text) {
    // Trailing space is cut so that repeated adds do not pile up blank lines: the rest and the new
    // block are parted by exactly one. An empty rest gives the block alone.
    const auto rest = std::string(files::trim_end(remove_mcp_server_toml(text, *valid)));
    return rest.empty() ? block : rest + "\n\n" + block;
  });
  if (!written) return std::unexpected(written.error());
  // Comes after the write, since a listing made between an earlier clearing and the write would
  // cache the old servers again.
  invalidate_mcp_caches();
  (void)set_mcp_enabled(*valid, true);
  logging::info(kLogTarget, "extensions: mcp add " + *valid + " → " + path.string());
  // Built from the values just written and not read back from the file.
  McpServerEntry entry;
  entry.name = *valid;
  entry.command = trimmed_command;
  entry.args = args;
  entry.env = env;
  entry.transport = "stdio";
  // In the shared mode the file is the user's own, hence the scope user.
  entry.scope = mode == "shared" ? "user" : "agent-home";
  entry.enabled = true;
  return entry;
}

namespace {

// The bytes are read as unsigned, so those of UTF-8 letters, 0x80 and up, do not turn negative and
// fall below 0x20. Tab, line feed and 0x7f count as control characters.
bool has_control(std::string_view text) {
  for (const unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Header names are written as bare keys, so only the characters a bare key may hold pass.
bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name)
    if (!ascii_alnum(c) && c != '_' && c != '-') return false;
  return true;
}

}  // namespace

// Validates everything first, then edits the file in the same order as the stdio add: directory,
// tables, caches, switch.
std::expected<McpServerEntry, std::string> add_http_mcp_server(
    std::string_view name, std::string_view url,
    const std::optional<std::map<std::string, std::string>>& headers,
    const std::optional<std::string>& transport, bool replace) {
  auto valid = validate_mcp_server_name(name);
  if (!valid) return std::unexpected(valid.error());
  const std::string trimmed_url(core::text::trim_unicode(url));
  if (trimmed_url.empty()) return std::unexpected("MCP server URL required");
  // Lowered only for comparing the scheme; the address is stored in the case it was given.
  const auto lower = core::text::ascii_lower(trimmed_url);
  if ((!lower.starts_with("http://") && !lower.starts_with("https://")) ||
      has_control(trimmed_url) || trimmed_url.find(' ') != std::string::npos)
    return std::unexpected("MCP server URL must be an http:// or https:// address");
  std::string kind = "http";
  // " SSE " becomes sse, and blank text keeps the default http.
  if (transport && !core::text::trim_unicode(*transport).empty()) {
    kind = core::text::ascii_lower(core::text::trim_unicode(*transport));
    if (kind != "http" && kind != "sse")
      return std::unexpected("MCP transport must be http or sse");
  }
  // Stays empty for an absent or empty header map, so both are handled as no headers.
  std::optional<std::map<std::string, std::string>> kept;
  if (headers && !headers->empty()) {
    kept.emplace();
    for (const auto& [key, value] : *headers) {
      // Trimming can make two keys equal. The map is walked in order and the last value wins: " A"
      // sorts before "A", so the value of "A" stays.
      const std::string k(core::text::trim_unicode(key));
      if (!valid_header_name(k))
        return std::unexpected("MCP header name may only contain letters, digits, _ and -");
      if (has_control(value))
        return std::unexpected("MCP header value may not contain control characters");
      (*kept)[k] = value;
    }
  }
  const auto mode = store::load_settings().session_data_mode;
  const auto path = agent_config_toml_path(mode);
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  auto written = write_server_tables(path, *valid, replace, [&](const std::string& text) {
    return append_http_mcp_server_toml(text, *valid, trimmed_url, kept, kind);
  });
  if (!written) return std::unexpected(written.error());
  invalidate_mcp_caches();
  (void)set_mcp_enabled(*valid, true);
  logging::info(kLogTarget, "extensions: mcp add " + *valid + " → " + path.string());
  McpServerEntry entry;
  entry.name = *valid;
  entry.url = trimmed_url;
  entry.headers = kept;
  entry.transport = kind;
  entry.scope = mode == "shared" ? "user" : "agent-home";
  entry.enabled = true;
  return entry;
}

// A missing file returns before the edit. The error code form of exists does not throw, and a path
// whose state cannot be read counts as missing.
std::expected<bool, std::string> remove_mcp_server_from_file(const fs::path& path,
                                                             std::string_view name) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return false;
  return edit_text_file(
      path, [&](const std::string& text) { return remove_mcp_server_toml(text, name); });
}

// Clears the name from both files, since a table left in either would still be found by the
// listing, which merges them.
std::expected<void, std::string> remove_mcp_server(std::string_view name) {
  auto valid = validate_mcp_server_name(name);
  if (!valid) return std::unexpected(valid.error());
  const auto mode = store::load_settings().session_data_mode;
  const auto first = agent_config_toml_path(mode);
  const auto second = user_config_toml_path();
  bool any = false;
  // Where both paths name one file it is edited once. The comparison is on the text of the paths,
  // with parts such as "./" folded, and does not follow links.
  const bool same = first.lexically_normal() == second.lexically_normal();
  for (const auto& path : same ? std::vector{first} : std::vector{first, second}) {
    auto changed = remove_mcp_server_from_file(path, *valid);
    if (!changed) return std::unexpected(changed.error());
    if (*changed) {
      any = true;
      logging::info(kLogTarget, "extensions: mcp remove " + *valid + " → " + path.string());
    }
  }
  // No table is no failure: the switch may exist without one and is still erased below.
  if (!any)
    logging::info(kLogTarget, "extensions: mcp remove " + *valid + " — no config section found");
  // The entry is erased, not set to false, so a later server of this name does not inherit the old
  // choice.
  auto saved = edit_prefs([&](ExtensionsPrefs& prefs) { prefs.mcp.erase(*valid); });
  if (!saved) return std::unexpected(saved.error());
  invalidate_mcp_caches();
  return {};
}

// Only servers with a url are copied. With a (url), b (stdio) and c (url) at the user and c
// already in the destination, a alone is copied and the result is 1.
std::size_t mirror_user_mcp_servers(std::string_view session_data_mode) {
  if (session_data_mode == "shared") return 0;
  const auto source = user_config_toml_path();
  const auto destination = agent_config_toml_path(session_data_mode);
  // Source and destination being one file, there is nothing to copy.
  if (source.lexically_normal() == destination.lexically_normal()) return 0;
  const auto text = files::read_text(source);
  if (!text) return 0;
  const auto user_servers = parse_mcp_servers_toml(*text);
  if (user_servers.empty()) return 0;
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  std::size_t copied = 0;
  auto written = edit_text_file(destination, [&](const std::string& current) {
    // The names are gathered from the text under the destination's lock, so a server added there
    // meanwhile keeps its own table.
    std::set<std::string> present;
    for (const auto& e : parse_mcp_servers_toml(current)) present.insert(e.name);
    std::string out = current;
    for (const auto& e : user_servers) {
      if (present.contains(e.name) || !e.url || core::text::trim_unicode(*e.url).empty()) continue;
      // Each append works on the result of the one before, so all copies land in a single write.
      out = append_http_mcp_server_toml(out, e.name, core::text::trim_unicode(*e.url), e.headers,
                                        e.transport);
      ++copied;
      logging::info(kLogTarget,
                    "extensions: mirrored user MCP " + e.name + " → " + destination.string());
    }
    return copied ? out : current;
  });
  // Copies were counted while the text was being built, so the count holds only if the file was
  // really written.
  if (!written || !*written) return 0;
  invalidate_mcp_caches();
  return copied;
}

}  // namespace vorrel::extensions
