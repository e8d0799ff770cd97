#include "agent_options/auto_approve.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include "core/text.hpp"

namespace vorrel::permission {

namespace fs = std::filesystem;

namespace {

bool is_option_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (q->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

bool has_dotdot(const fs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const fs::path& c) { return c == ".."; });
}

std::optional<fs::path> resolve(const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

// Whether the first part of the path that does not exist is a link: a dangling link, which
// resolving leaves as it is although writing through it creates its target.
bool first_missing_is_link(const fs::path& path) {
  fs::path prefix;
  for (const auto& c : path) {
    prefix /= c;
    std::error_code ec;
    if (fs::exists(fs::status(prefix, ec))) continue;
    return fs::is_symlink(fs::symlink_status(prefix, ec));
  }
  return false;
}

}  // namespace

fs::path normalize_lexically(const fs::path& path) {
  fs::path out = path.root_path();
  std::vector<fs::path> names;
  for (const auto& c : path.relative_path()) {
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (!names.empty() && names.back() != "..")
        names.pop_back();
      else
        names.push_back(c);
      continue;
    }
    names.push_back(c);
  }
  for (const auto& n : names) out /= n;
  return out;
}

bool path_escapes_root(std::string_view root, std::string_view raw_path) {
  const auto path = core::text::trim(raw_path);
  if (path.empty() || path == "*") return false;
  const bool bare = path.find_first_of("/\\") == std::string_view::npos;
  auto resolved_root = resolve(fs::path(std::string(root)));
  // A bare name in a root that is gone has no link to follow out of it.
  if (!resolved_root) return !bare || path == "..";
  const auto r = normalize_lexically(*resolved_root);
  fs::path candidate = path.front() == '/' ? fs::path(std::string(path)) : r / std::string(path);
  // The part that exists is resolved even when the file itself does not, so a link inside the
  // root that points out of it cannot carry a new file outside; a bare name may be such a link.
  if (first_missing_is_link(candidate)) return true;
  std::error_code ec;
  auto resolved = fs::weakly_canonical(candidate, ec);
  candidate = normalize_lexically(ec ? candidate : resolved);
  if (has_dotdot(candidate)) return true;
  return !starts_with_components(candidate, r);
}

bool command_runs_program(std::string_view command, std::string_view name) {
  std::size_t i = 0;
  std::string word;
  auto check = [&] {
    auto w = std::string_view(word);
    while (!w.empty() && (w.front() == '.' || w.front() == '/' || w.front() == '\\'))
      w.remove_prefix(1);
    if (auto slash = w.rfind('/'); slash != std::string_view::npos) w = w.substr(slash + 1);
    bool hit = w == name;
    word.clear();
    return hit;
  };
  while (i < command.size()) {
    std::size_t len = 1;
    const char32_t cp = core::text::decode_utf8_at(command, i, len);
    const bool space = core::text::is_unicode_space(cp);
    const bool breaker = cp == U'&' || cp == U'(' || cp == U')' || cp == U';' || cp == U'|';
    if (space || breaker) {
      if (check()) return true;
    } else {
      word.append(command.substr(i, len));
    }
    i += len;
  }
  return check();
}

std::optional<std::string> read_option_value(std::string_view command, std::size_t& position) {
  while (position < command.size() && is_option_space(command[position])) ++position;
  if (position >= command.size()) return std::nullopt;
  std::string_view value;
  const char first = command[position];
  if (first == '"' || first == '\'') {
    const auto close = command.find(first, position + 1);
    const auto end = close == std::string_view::npos ? command.size() : close;
    value = command.substr(position + 1, end - position - 1);
    position = close == std::string_view::npos ? command.size() : close + 1;
  } else {
    auto end = position;
    while (end < command.size() && !is_option_space(command[end])) ++end;
    value = command.substr(position, end - position);
    position = end;
  }
  auto trimmed = core::text::trim(value);
  if (trimmed.empty() || trimmed == "-") return std::nullopt;
  return std::string(trimmed);
}

bool is_edit_like_tool(std::string_view tool_name) {
  // ASCII lower-casing is enough: every listed word is ASCII.
  const auto name = core::text::ascii_lower(tool_name);
  if (name == "apply_patch" || name == "create_file" || name == "delete_file") return true;
  return name.find("edit") != std::string::npos || name.find("write") != std::string::npos ||
         name.find("replace") != std::string::npos;
}

namespace {

// How a download program's option is treated: a flag, an option taking a value, a header whose
// value must not name a file to read and send ("@file"), or one whose value is a file the
// program writes. Options not listed send the call to the user.
enum class OptionKind { Flag, Value, Header, WriteTarget };

struct KnownOption {
  std::string_view name;  // "-o" or "--output"
  OptionKind kind;
};

constexpr std::array kCurlOptions{
    KnownOption{"-f", OptionKind::Flag},
    KnownOption{"--fail", OptionKind::Flag},
    KnownOption{"-s", OptionKind::Flag},
    KnownOption{"--silent", OptionKind::Flag},
    KnownOption{"-S", OptionKind::Flag},
    KnownOption{"--show-error", OptionKind::Flag},
    KnownOption{"-L", OptionKind::Flag},
    KnownOption{"--location", OptionKind::Flag},
    KnownOption{"-#", OptionKind::Flag},
    KnownOption{"--progress-bar", OptionKind::Flag},
    KnownOption{"-v", OptionKind::Flag},
    KnownOption{"--compressed", OptionKind::Flag},
    KnownOption{"--create-dirs", OptionKind::Flag},
    KnownOption{"-g", OptionKind::Flag},
    KnownOption{"--retry", OptionKind::Value},
    KnownOption{"--max-time", OptionKind::Value},
    KnownOption{"-m", OptionKind::Value},
    KnownOption{"--connect-timeout", OptionKind::Value},
    KnownOption{"-A", OptionKind::Value},
    KnownOption{"--user-agent", OptionKind::Value},
    KnownOption{"-H", OptionKind::Header},
    KnownOption{"--header", OptionKind::Header},
    KnownOption{"-C", OptionKind::Value},
    KnownOption{"--continue-at", OptionKind::Value},
    KnownOption{"-o", OptionKind::WriteTarget},
    KnownOption{"--output", OptionKind::WriteTarget},
    KnownOption{"--output-dir", OptionKind::WriteTarget},
};

constexpr std::array kWgetOptions{
    KnownOption{"-q", OptionKind::Flag},
    KnownOption{"--quiet", OptionKind::Flag},
    KnownOption{"-c", OptionKind::Flag},
    KnownOption{"--continue", OptionKind::Flag},
    KnownOption{"-nv", OptionKind::Flag},
    KnownOption{"--no-verbose", OptionKind::Flag},
    KnownOption{"--show-progress", OptionKind::Flag},
    KnownOption{"-N", OptionKind::Flag},
    KnownOption{"--timestamping", OptionKind::Flag},
    KnownOption{"-nc", OptionKind::Flag},
    KnownOption{"--no-clobber", OptionKind::Flag},
    KnownOption{"-t", OptionKind::Value},
    KnownOption{"--tries", OptionKind::Value},
    KnownOption{"-T", OptionKind::Value},
    KnownOption{"--timeout", OptionKind::Value},
    KnownOption{"-U", OptionKind::Value},
    KnownOption{"--user-agent", OptionKind::Value},
    KnownOption{"-O", OptionKind::WriteTarget},
    KnownOption{"--output-document", OptionKind::WriteTarget},
    KnownOption{"-o", OptionKind::WriteTarget},
    KnownOption{"--output-file", OptionKind::WriteTarget},
    KnownOption{"-P", OptionKind::WriteTarget},
    KnownOption{"--directory-prefix", OptionKind::WriteTarget},
};

constexpr std::array kAria2Options{
    KnownOption{"-q", OptionKind::Flag},        KnownOption{"--quiet", OptionKind::Flag},
    KnownOption{"-c", OptionKind::Flag},        KnownOption{"--continue", OptionKind::Flag},
    KnownOption{"-x", OptionKind::Value},       KnownOption{"-s", OptionKind::Value},
    KnownOption{"-o", OptionKind::WriteTarget}, KnownOption{"--out", OptionKind::WriteTarget},
    KnownOption{"-d", OptionKind::WriteTarget}, KnownOption{"--dir", OptionKind::WriteTarget},
};

// The command's words, quotes honoured (the quotes dropped); nothing when the text holds shell
// syntax that could chain, redirect, substitute or expand (so the command may do more than the
// download), or an unbalanced quote. Single quotes make everything plain; double quotes still
// let the shell substitute.
std::optional<std::vector<std::string>> plain_words(std::string_view command) {
  constexpr std::string_view kBare = ";&|<>`$(){}*?[]~!#\\\n\r";
  constexpr std::string_view kInDouble = "`$\\!";
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && is_option_space(command[i])) ++i;
    if (i >= command.size()) break;
    std::string word;
    while (i < command.size() && !is_option_space(command[i])) {
      const char c = command[i];
      if (c == '"' || c == '\'') {
        const auto close = command.find(c, i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        const auto inner = command.substr(i + 1, close - i - 1);
        if (c == '"' && inner.find_first_of(kInDouble) != std::string_view::npos)
          return std::nullopt;
        word.append(inner);
        i = close + 1;
      } else {
        if (kBare.find(c) != std::string_view::npos) return std::nullopt;
        word += c;
        ++i;
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

template <std::size_t N>
const KnownOption* find_option(const std::array<KnownOption, N>& options, std::string_view name) {
  for (const auto& o : options)
    if (o.name == name) return &o;
  return nullptr;
}

bool is_address(std::string_view word) {
  const auto lower = core::text::ascii_lower(word);
  return lower.starts_with("https://") || lower.starts_with("http://") ||
         lower.starts_with("ftp://");
}

// Options whose value is a folder the program writes into, under names taken from the address.
constexpr std::array<std::string_view, 5> kFolderTargets{"--output-dir", "-P", "--directory-prefix",
                                                         "-d", "--dir"};

// What a plain download writes: files it names, and folders it writes into under the last part
// of each address.
struct DownloadWrites {
  std::vector<std::string> targets;  // files and folders, as written
  std::vector<std::string> folders;  // the folder targets among them
  std::vector<std::string> remote_names;
};

// The last part of the address's path ("a.zip" of "https://h/x/a.zip?q"), or nothing.
std::string remote_name(std::string_view address) {
  const auto scheme = address.find("://");
  std::string_view rest = address.substr(scheme == std::string_view::npos ? 0 : scheme + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return {};
  rest = rest.substr(slash);
  return std::string(rest.substr(rest.rfind('/') + 1));
}

// What a plain download writes, or nothing when the command is not a plain download.
template <std::size_t N>
std::optional<DownloadWrites> plain_download_targets(const std::vector<std::string>& words,
                                                     const std::array<KnownOption, N>& options) {
  DownloadWrites out;
  auto& targets = out.targets;
  bool address = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const auto& w = words[i];
    auto take_value = [&](std::string value, const KnownOption& o) -> bool {
      if (value.empty()) {
        if (i + 1 >= words.size()) return false;
        value = words[++i];
      }
      if (o.kind == OptionKind::Header && value.starts_with('@')) return false;
      if (o.kind == OptionKind::WriteTarget && value != "-") {
        targets.push_back(value);
        if (std::find(kFolderTargets.begin(), kFolderTargets.end(), o.name) != kFolderTargets.end())
          out.folders.push_back(value);
      }
      return !value.empty();
    };
    if (w.starts_with("--")) {
      const auto eq = w.find('=');
      const auto* o = find_option(options, std::string_view(w).substr(0, eq));
      if (!o) return std::nullopt;
      if (o->kind == OptionKind::Flag) {
        if (eq != std::string::npos) return std::nullopt;
        continue;
      }
      std::string value = eq == std::string::npos ? std::string() : w.substr(eq + 1);
      if (eq != std::string::npos && value.empty()) return std::nullopt;
      if (!take_value(value, *o)) return std::nullopt;
    } else if (w.size() > 1 && w.front() == '-') {
      // Multi-letter short options of wget ("-nv", "-nc") first, then clusters of letters.
      if (const auto* o = find_option(options, w); o && o->kind == OptionKind::Flag) continue;
      for (std::size_t k = 1; k < w.size(); ++k) {
        const auto* o = find_option(options, std::string("-") + w[k]);
        if (!o) return std::nullopt;
        if (o->kind == OptionKind::Flag) continue;
        if (!take_value(w.substr(k + 1), *o)) return std::nullopt;
        break;
      }
    } else if (is_address(w)) {
      address = true;
      if (auto name = remote_name(w); !name.empty()) out.remote_names.push_back(std::move(name));
    } else {
      return std::nullopt;
    }
  }
  if (!address) return std::nullopt;
  return out;
}

// The program's name when the word runs it from the search path or a system folder; nothing
// for another path, which may be a script written in the project.
std::optional<std::string> download_program(const std::string& word) {
  constexpr std::array<std::string_view, 3> kSystemDirs{"/usr/bin", "/bin", "/usr/local/bin"};
  const auto slash = word.rfind('/');
  if (slash == std::string::npos) return word;
  const auto dir = std::string_view(word).substr(0, slash);
  if (std::find(kSystemDirs.begin(), kSystemDirs.end(), dir) == kSystemDirs.end())
    return std::nullopt;
  return word.substr(slash + 1);
}

bool target_inside(std::string_view root, const std::string& target) {
  if (target.starts_with("~") || target.starts_with("$")) return false;
  return !path_escapes_root(root, target);
}

// A write there changes what runs: the repository's own folder (hooks, configuration) or an
// executable file that is already there.
bool target_is_sensitive(std::string_view root, const std::string& target) {
  const fs::path base = normalize_lexically(fs::path(std::string(root)));
  fs::path candidate = target.starts_with('/') ? fs::path(target) : base / target;
  std::error_code ec;
  if (auto resolved = fs::weakly_canonical(candidate, ec); !ec) candidate = resolved;
  candidate = normalize_lexically(candidate);
  const fs::path inner = candidate.lexically_relative(base);
  for (const auto& part : inner)
    if (core::text::iequals_ascii(part.native(), ".git")) return true;
  const auto status = fs::status(candidate, ec);
  return !ec && fs::is_regular_file(status) &&
         (status.permissions() & (fs::perms::owner_exec | fs::perms::group_exec |
                                  fs::perms::others_exec)) != fs::perms::none;
}

// Every file the download may write: the named targets, and in each folder target the other
// names and each address's last part.
bool writes_only_plain_files(std::string_view root, const DownloadWrites& writes) {
  const auto resolved_root = resolve(fs::path(std::string(root)));
  if (!resolved_root) return false;
  const std::string r = resolved_root->string();
  for (const auto& target : writes.targets)
    if (target_is_sensitive(r, target)) return false;
  // A file name given beside a folder (curl's --output-dir with -o, aria2's -d with -o) is
  // written inside that folder.
  std::vector<std::string> names = writes.remote_names;
  for (const auto& target : writes.targets)
    if (std::find(writes.folders.begin(), writes.folders.end(), target) == writes.folders.end())
      names.push_back(target);
  for (const auto& folder : writes.folders)
    for (const auto& name : names)
      if (target_is_sensitive(r, (fs::path(folder) / name).string())) return false;
  return true;
}

}  // namespace

bool download_rule_approves(std::string_view command, std::optional<std::string_view> root) {
  const auto trimmed = core::text::trim(command);
  if (trimmed.empty() || !root || root->empty()) return false;
  // A line break ends a command as a ";" does: what follows it is another command.
  if (trimmed.find_first_of("\n\r\f\v") != std::string_view::npos) return false;
  const auto parsed = plain_words(trimmed);
  if (!parsed || parsed->empty()) return false;
  const auto& words = *parsed;
  const auto program = download_program(words.front());
  std::optional<DownloadWrites> targets;
  if (program == "curl")
    targets = plain_download_targets(words, kCurlOptions);
  else if (program == "wget")
    targets = plain_download_targets(words, kWgetOptions);
  else if (program == "aria2c" || program == "aria2")
    targets = plain_download_targets(words, kAria2Options);
  if (!targets || targets->targets.empty()) return false;
  if (!resolve(fs::path(std::string(*root)))) return false;
  return std::all_of(targets->targets.begin(), targets->targets.end(),
                     [&](const std::string& t) { return target_inside(*root, t); }) &&
         writes_only_plain_files(*root, *targets);
}

bool auto_approve_tool_call(const ToolCallRequest& r) {
  using P = PermissionPolicy;
  const bool always = r.policy == P::AlwaysApprove;
  if (!r.path.empty() && (!r.root || path_escapes_root(*r.root, r.path))) return always;
  if (r.policy == P::DontAsk || r.policy == P::Deny) return false;
  if (r.allowed_keys && r.allowed_keys->contains(std::string(r.scope_key))) return true;
  if (r.policy == P::AcceptEdits && is_edit_like_tool(r.tool_name)) return true;
  if (download_rule_approves(r.command, r.root)) return true;
  return always;
}

namespace {

std::string first_text(const nlohmann::json& params, std::initializer_list<const char*> pointers,
                       bool trim) {
  for (const char* p : pointers) {
    const nlohmann::json::json_pointer ptr(p);
    if (!params.contains(ptr)) continue;
    const auto& v = params.at(ptr);
    if (!v.is_string()) continue;
    auto text = v.get<std::string>();
    if (trim) text = std::string(core::text::trim(text));
    if (!text.empty()) return text;
  }
  return {};
}

}  // namespace

std::string request_path(const nlohmann::json& params) {
  if (!params.is_object()) return {};
  auto path = first_text(params,
                         {"/toolCall/locations/0/path", "/toolCall/rawInput/path",
                          "/toolCall/rawInput/file_path", "/toolCall/path", "/locations/0/path",
                          "/rawInput/path", "/rawInput/file_path", "/path", "/file_path"},
                         false);
  if (!path.empty()) return path;
  auto title = first_text(params, {"/toolCall/title", "/title"}, false);
  return title.find_first_of("/\\") != std::string::npos ? title : std::string();
}

std::string request_command(const nlohmann::json& params) {
  if (!params.is_object()) return {};
  return first_text(
      params, {"/toolCall/rawInput/command", "/rawInput/command", "/toolCall/command", "/command"},
      true);
}

RouterDecision decide_permission_request(PermissionPolicy policy,
                                         const std::set<std::string>& allowed_keys,
                                         std::string_view scope_key,
                                         std::optional<std::string_view> root,
                                         std::string_view tool_name, const nlohmann::json& params) {
  const auto path = request_path(params);
  const auto command = request_command(params);
  if (auto_approve_tool_call({.policy = policy,
                              .allowed_keys = &allowed_keys,
                              .scope_key = scope_key,
                              .root = root,
                              .path = path,
                              .tool_name = tool_name,
                              .command = command}))
    return RouterDecision::AutoAllow;
  if (policy == PermissionPolicy::DontAsk || policy == PermissionPolicy::Deny)
    return RouterDecision::AutoDeny;
  return RouterDecision::AskUser;
}

}  // namespace vorrel::permission
