#include "ssh_remote/config.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "acp_client/spawn_options.hpp"
#include "agent_cli/cli_install.hpp"
#include "agent_cli/search_path.hpp"
#include "core/fs.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "ssh_remote/acp_run.hpp"

namespace vorrel::ssh_remote::config {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int kMaxIncludeDepth = 7;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The line without its comment: "#" outside quotes ends it; a backslash keeps the next
// character ordinary.
std::string strip_comment(std::string_view line) {
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\') {
      if (i + 1 < line.size()) {
        out += c;
        out += line[++i];
      }
      continue;
    }
    if (quote) {
      if (c == quote) quote = 0;
      out += c;
      continue;
    }
    if (c == '#') break;
    if (c == '"' || c == '\'') quote = c;
    out += c;
  }
  return out;
}

struct Block {
  std::vector<std::string> aliases;
  bool active = false;
  std::optional<std::string> hostname, user, identity_file;
  std::optional<std::uint16_t> port;
};

void flush_host_block(Block& block, std::vector<SshHostEntry>& entries) {
  if (block.active)
    for (const auto& alias : block.aliases) {
      if (!is_concrete_alias(alias)) continue;
      if (std::any_of(entries.begin(), entries.end(),
                      [&](const SshHostEntry& e) { return e.alias == alias; }))
        continue;
      entries.push_back({alias, block.hostname, block.user, block.port, block.identity_file});
    }
  block = Block{};
}

std::optional<std::uint16_t> parse_port(std::string_view value) {
  auto text = unquote_value(value);
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    if (n > 65535) return std::nullopt;
  }
  if (n == 0) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

fs::path parent_or(const fs::path& path, const fs::path& fallback) {
  return path.has_parent_path() ? path.parent_path() : fallback;
}

}  // namespace

std::optional<std::string> unquote_value(std::string_view value) {
  auto t = trim(value);
  if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front())
    t = t.substr(1, t.size() - 2);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::vector<std::string> split_words(std::string_view value) {
  std::vector<std::string> words;
  std::string word;
  char quote = 0;
  for (char c : value) {
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        word += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (is_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::vector<fs::path> expand_include(std::string_view word, const fs::path& base_dir) {
  std::string text(word);
  const auto home = platform::paths::home_dir().string();
  if (text == "~")
    text = home;
  else if (text.starts_with("~/"))
    text = (fs::path(home) / text.substr(2)).string();
  if (!text.starts_with('/')) text = (base_dir / text).string();
  const auto star = text.find('*');
  if (star == std::string::npos) return {fs::path(text)};
  const auto before = text.substr(0, star);
  const auto after = text.substr(star + 1);
  if (after.find('*') != std::string::npos || after.find('/') != std::string::npos) return {};
  fs::path dir;
  std::string prefix;
  if (before.ends_with('/')) {
    dir = before;
  } else {
    const fs::path p(before);
    dir = parent_or(p, base_dir);
    prefix = p.filename().string();
  }
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (!fs::is_regular_file(it->path(), fec)) continue;
    const auto name = it->path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(after)) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = core::fs::read_file(path);
  if (!bytes) return std::nullopt;
  auto text = std::move(*bytes);
  if (!core::text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

void parse_ssh_config(std::string_view text, const fs::path& base_dir, int depth,
                      std::set<std::string>& included, std::vector<SshHostEntry>& entries) {
  Block block;
  for (auto raw : core::text::split_lines(text)) {
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    const auto stripped = strip_comment(raw);
    const auto line = trim(stripped);
    if (line.empty()) continue;
    std::string_view keyword, value;
    const auto eq = line.find('=');
    const auto before_eq = eq == std::string_view::npos ? line : trim(line.substr(0, eq));
    if (eq != std::string_view::npos &&
        std::none_of(before_eq.begin(), before_eq.end(), is_space)) {
      keyword = before_eq;
      value = trim(line.substr(eq + 1));
    } else {
      const auto sp = std::find_if(line.begin(), line.end(), is_space);
      keyword = line.substr(0, static_cast<std::size_t>(sp - line.begin()));
      value = trim(line.substr(keyword.size()));
    }
    const auto key = core::text::ascii_lower(keyword);
    if (key == "include" && depth <= kMaxIncludeDepth) {
      for (const auto& word : split_words(value))
        for (const auto& path : expand_include(word, base_dir)) {
          if (!included.insert(path.string()).second) continue;
          const auto sub = read_text(path);
          if (!sub) continue;
          parse_ssh_config(*sub, parent_or(path, base_dir), depth + 1, included, entries);
        }
    } else if (key == "match") {
      flush_host_block(block, entries);
    } else if (key == "host") {
      flush_host_block(block, entries);
      for (auto& word : split_words(value))
        if (word.find_first_of("*?!") == std::string::npos) block.aliases.push_back(word);
      block.active = !block.aliases.empty();
    } else if (block.active) {
      if (key == "hostname" && !block.hostname)
        block.hostname = unquote_value(value);
      else if (key == "user" && !block.user)
        block.user = unquote_value(value);
      else if (key == "identityfile" && !block.identity_file)
        block.identity_file = unquote_value(value);
      else if (key == "port" && !block.port)
        block.port = parse_port(value);
    }
  }
  flush_host_block(block, entries);
}

core::records::SshHostList list_hosts(const std::optional<std::string>& ssh_search_path) {
  const auto home = platform::paths::home_dir();
  const auto path = pty_host::ssh_config_path();
  std::error_code ec;
  const bool exists = fs::is_regular_file(path, ec);
  std::vector<SshHostEntry> hosts;
  if (exists) {
    std::set<std::string> included;
    parse_ssh_config(read_text(path).value_or(""), parent_or(path, home), 0, included, hosts);
  }
  return {.hosts = std::move(hosts),
          .config_path = core::text::lossy_utf8(path.string()),
          .config_exists = exists,
          .ssh_found =
              ssh_search_path
                  ? platform::paths::find_in_dirs("ssh", *ssh_search_path, std::nullopt).has_value()
                  : pty_host::resolve_ssh_binary().has_value()};
}

SetupCommands cli_setup_commands(std::string_view alias) {
  SetupCommands c;
  c.install = fmt::format("curl -fsSL {} | bash", cli_install::INSTALL_SCRIPT_URL);
  c.login = "vorrel login --device-auth";
  c.install_remote = fmt::format("ssh {} '{}'", alias, c.install);
  c.login_remote = fmt::format("ssh -t {} '{}'", alias, c.login);
  return c;
}

namespace {

constexpr std::string_view kProbeMarker = "VORREL_APP_PROBE";

constexpr std::string_view kProbeScript = R"(cli=""
if command -v vorrel >/dev/null 2>&1; then cli=$(command -v vorrel)
elif [ -x "$HOME/.vorrel/bin/vorrel" ]; then cli="$HOME/.vorrel/bin/vorrel"; fi
echo VORREL_APP_PROBE
if [ -z "$cli" ]; then printf 'CLI_MISSING\nAUTH_MISSING\n\n\n'; exit 0; fi
echo CLI_OK
if [ -f "$HOME/.vorrel/auth.json" ]; then echo AUTH_OK; else echo AUTH_MISSING; fi
echo "$cli"
"$cli" --version 2>/dev/null | head -n 1
exit 0
)";

void add_setup(core::records::SshTestAnswer& answer, std::string_view alias) {
  const auto c = cli_setup_commands(alias);
  answer.install_cmd = c.install;
  answer.login_cmd = c.login;
  answer.install_remote_cmd = c.install_remote;
  answer.login_remote_cmd = c.login_remote;
}

// Reads the probe's four lines into the answer; false when they are not there.
bool read_probe(std::string_view out, core::records::SshTestAnswer& answer) {
  std::vector<std::string> lines;
  for (auto l : core::text::split_lines(out)) lines.emplace_back(trim(l));
  const auto at = std::find(lines.begin(), lines.end(), kProbeMarker);
  if (at == lines.end()) return false;
  const auto line = [&](std::size_t i) -> std::string {
    const auto idx = static_cast<std::size_t>(at - lines.begin()) + 1 + i;
    return idx < lines.size() ? lines[idx] : std::string();
  };
  const auto cli = line(0), auth = line(1);
  if ((cli != "CLI_OK" && cli != "CLI_MISSING") || (auth != "AUTH_OK" && auth != "AUTH_MISSING"))
    return false;
  answer.cli = cli == "CLI_OK" ? "ok" : "missing";
  answer.auth = auth == "AUTH_OK" ? "ok" : "missing";
  if (const auto p = line(2); !p.empty()) answer.cli_path = p;
  if (const auto v = line(3); !v.empty()) answer.cli_version = v;
  return true;
}

}  // namespace

core::records::SshTestAnswer early_test_answer(std::string_view alias, std::string_view code,
                                               std::string_view message) {
  core::records::SshTestAnswer answer{
      .alias = std::string(alias), .error = std::string(message), .error_code = std::string(code)};
  add_setup(answer, alias);
  return answer;
}

core::records::SshTestAnswer test_host(std::string_view raw_alias, std::uint64_t limit_secs) {
  const auto alias = trim(raw_alias);
  if (!is_concrete_alias(alias))
    return early_test_answer(alias, "invalid_alias",
                             "Host alias is not a concrete OpenSSH Host name");
  const auto program = pty_host::resolve_ssh_binary();
  if (!program)
    return early_test_answer(alias, "ssh_missing",
                             "OpenSSH client (ssh) was not found on this machine");
  auto cmd = acp_run::ssh_child_command(*program);
  acp_run::push_batch_options(cmd.args);
  cmd.args.emplace_back(alias);
  core::process::RunOptions options;
  options.deadline = std::chrono::seconds(limit_secs);
  const auto started = std::chrono::steady_clock::now();
  const auto ran = acp_run::run_ssh_once(std::move(cmd), kProbeScript, options);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  core::records::SshTestAnswer answer{.alias = std::string(alias)};
  answer.latency_ms = static_cast<std::uint64_t>(elapsed.count());
  if (!ran) {
    answer.error = clip_text(ran.error());
    answer.error_code = "other";
  } else if (ran->timed_out) {
    answer.error = "Connection timed out";
    answer.error_code = "timeout";
  } else if (!ran->success()) {
    const auto err = core::text::lossy_utf8(ran->err);
    const auto e = acp_run::classify_ssh_error(err);
    answer.error = e.message;
    answer.error_code = std::string(acp_run::kind_code(e.kind));
    // A key not known yet is accepted by logging in once by hand, where ssh shows the
    // fingerprint and asks; a changed key is not (ssh's own text says what to check).
    if (e.kind == acp_run::SshErrorKind::HostKey) {
      const bool changed = acp_run::host_key_changed(err);
      answer.host_key_changed = changed;
      acp_run::end_master_if_key_changed(alias, err);
      if (!changed) answer.accept_key_cmd = pty_host::interactive_ssh_command(alias);
    }
  } else {
    answer.ssh_ok = true;
    if (read_probe(core::text::lossy_utf8(ran->out), answer)) {
      answer.ok = true;
    } else {
      answer.cli = "unknown";
      answer.auth = "unknown";
      answer.error =
          "SSH connected but the remote probe did not return VORREL_APP_PROBE (need a POSIX "
          "login shell)";
      answer.error_code = "probe_parse";
    }
  }
  add_setup(answer, alias);
  return answer;
}

}  // namespace vorrel::ssh_remote::config
