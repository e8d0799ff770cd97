#include "agent_cli/cli_probe.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "core/json.hpp"
#include "core/text.hpp"
#include "core/logging.hpp"

namespace vorrel::cli_probe {

namespace fs = std::filesystem;
using core::text::env_utf8;

namespace {

// Decodes one UTF-8 scalar at `i` (the text is assumed valid; a stray byte counts as itself).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    len = 1;
    return c;
  }
  std::size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
  if (n == 1 || i + n > s.size()) {
    len = 1;
    return c;
  }
  char32_t cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  len = n;
  return cp;
}

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool exists_following(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::string lossy(const fs::path& p) {
  return p.string();
}

std::string strip_leading_lower_v(std::string_view s) {
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  return std::string(s);
}

std::string first_line(std::string_view text) {
  auto nl = text.find('\n');
  std::string_view line = nl == std::string_view::npos ? text : text.substr(0, nl);
  if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(trim_unicode(line));
}

// Finds `needle` in `hay` ignoring ASCII case.
std::size_t ifind(std::string_view hay, std::string_view needle) {
  auto lower = core::text::ascii_lower(hay);
  return lower.find(core::text::ascii_lower(needle));
}

std::optional<fs::path> current_dir() {
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  if (ec) return std::nullopt;
  return cwd;
}

std::mutex& acp_mutex() {
  static std::mutex m;
  return m;
}
std::optional<std::string>& acp_slot() {
  static std::optional<std::string> slot;
  return slot;
}

}  // namespace

// ---------------------------------------------------------------- home folder and user paths

fs::path home_dir() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    if (auto v = env_utf8(name); v && !v->empty()) return *v;
  }
  return ".";
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t len;
    if (!is_unicode_space(decode_at(s, start, len))) break;
    start += len;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last scalar.
    std::size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
    std::size_t len;
    if (!is_unicode_space(decode_at(s, b, len))) break;
    end = b;
  }
  return s.substr(start, end - start);
}

fs::path expand_user_path(std::string_view text) {
  auto t = trim_unicode(text);
  if (t.empty()) return {};
  if (t == "~") return home_dir();
  if (t.starts_with("~/") || t.starts_with("~\\"))
    return home_dir() / fs::path(std::string(t.substr(2)));
  std::string out(t);
  auto home_value = [] {
    if (auto h = env_utf8("HOME")) return h;
    return env_utf8("USERPROFILE");
  };
  const std::pair<const char*, std::optional<std::string>> placeholders[] = {
      {"%USERPROFILE%", env_utf8("USERPROFILE")},
      {"%HOME%", home_value()},
      {"%LOCALAPPDATA%", env_utf8("LOCALAPPDATA")},
      {"%APPDATA%", env_utf8("APPDATA")},
  };
  for (const auto& [name, value] : placeholders) {
    if (!value) continue;
    auto pos = ifind(out, name);
    if (pos == std::string::npos) continue;
    out.replace(pos, std::string_view(name).size(), *value);
  }
  return fs::path(out);
}

void ensure_home_env(core::process::Command& command) {
  if (const char* h = std::getenv("HOME"); h && *h) return;
  auto home = home_dir();
  if (home.empty() || home == fs::path(".")) return;
  command.env.emplace_back("HOME", home.string());
}

bool is_executable_candidate(const fs::path& path) {
  const auto& native = path.native();
  if (native.empty() || native.find('\0') != std::string::npos) return false;
  if (!is_regular(path)) return false;
  return ::access(native.c_str(), X_OK) == 0;
}

std::optional<fs::path> find_in_dirs(std::string_view name, std::string_view path_text,
                                     const std::optional<fs::path>& cwd) {
  fs::path name_path{std::string(name)};
  std::size_t components = std::distance(name_path.begin(), name_path.end());
  if (cwd && components > 1) {
    fs::path candidate;
    if (name_path.is_absolute()) {
      candidate = name_path;
    } else {
      candidate = *cwd;
      bool leading = true;
      for (const auto& part : name_path) {
        if (leading && part == ".") continue;
        leading = false;
        candidate /= part;
      }
    }
    if (is_executable_candidate(candidate)) return candidate;
    return std::nullopt;
  }
  auto home = env_utf8("HOME");
  std::size_t start = 0;
  while (start <= path_text.size()) {
    auto end = path_text.find(':', start);
    if (end == std::string_view::npos) end = path_text.size();
    fs::path piece{std::string(path_text.substr(start, end - start))};
    if (home && !home->empty() && piece.begin() != piece.end() && *piece.begin() == "~") {
      fs::path replaced{*home};
      for (auto it = std::next(piece.begin()); it != piece.end(); ++it) replaced /= *it;
      piece = replaced;
    }
    fs::path candidate = piece / name_path;
    if (candidate.is_relative() && cwd) candidate = *cwd / candidate;
    if (is_executable_candidate(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<fs::path> find_in_path(std::string_view name) {
  auto cwd = current_dir();
  fs::path name_path{std::string(name)};
  if (cwd && std::distance(name_path.begin(), name_path.end()) > 1)
    return find_in_dirs(name, "", cwd);
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  return find_in_dirs(name, path, cwd);
}

// ---------------------------------------------------------------- search path

void push_unique(std::vector<std::string>& list, std::string text) {
  if (text.empty()) return;
  if (std::find(list.begin(), list.end(), text) != list.end()) return;
  list.push_back(std::move(text));
}

void push_existing_dir(std::vector<fs::path>& list, const fs::path& dir) {
  if (!is_dir(dir)) return;
  // Component-wise equality: a trailing or doubled separator makes no difference.
  auto normal = dir.lexically_normal();
  if (!normal.empty() && !normal.has_filename()) normal = normal.parent_path();
  for (const auto& p : list) {
    auto other = p.lexically_normal();
    if (!other.empty() && !other.has_filename()) other = other.parent_path();
    if (other == normal) return;
  }
  list.push_back(dir);
}

std::strong_ordering compare_version_numbers(std::string_view a, std::string_view b) {
  auto key = [](std::string_view s) {
    std::vector<std::uint64_t> out;
    std::size_t i = 0;
    while (i < s.size()) {
      if (s[i] < '0' || s[i] > '9') {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
      std::uint64_t v = 0;
      auto [ptr, ec] = std::from_chars(s.data() + i, s.data() + j, v);
      if (ec == std::errc() && ptr == s.data() + j) out.push_back(v);
      i = j;
    }
    return out;
  };
  auto ka = key(a), kb = key(b);
  return std::lexicographical_compare_three_way(ka.begin(), ka.end(), kb.begin(), kb.end());
}

std::optional<fs::path> best_version_dir(const fs::path& folder, std::string_view prefix) {
  auto rest = strip_leading_lower_v(trim_unicode(prefix));
  if (rest.empty() || rest.find('/') != std::string::npos) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return std::nullopt;
  std::vector<std::pair<std::string, fs::path>> pairs;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    auto name = strip_leading_lower_v(it->path().filename().string());
    if (name == rest || name.starts_with(rest + ".")) {
      auto bin = it->path() / "bin";
      if (is_dir(bin)) pairs.emplace_back(name, bin);
    }
  }
  if (pairs.empty()) return std::nullopt;
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) {
    return compare_version_numbers(x.first, y.first) < 0;
  });
  return pairs.back().second;
}

std::optional<fs::path> resolve_nvm_alias(const fs::path& nvm, std::string_view name_in,
                                          int depth) {
  if (depth > 12) return std::nullopt;
  std::string name(trim_unicode(name_in));
  if (name.empty()) return std::nullopt;
  auto alias_file = nvm / "alias" / name;
  if (is_regular(alias_file)) {
    std::ifstream in(alias_file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (in || in.eof()) {
      auto content = buffer.str();
      if (core::text::is_valid_utf8(content)) {
        std::string target(trim_unicode(content));
        if (!target.empty() && target != name) {
          if (auto r = resolve_nvm_alias(nvm, target, depth + 1)) return r;
        }
      }
    }
  }
  auto node = nvm / "versions" / "node";
  if (!is_dir(node)) return std::nullopt;
  auto bare = strip_leading_lower_v(name);
  for (const auto& candidate :
       {node / name / "bin", node / ("v" + bare) / "bin", node / bare / "bin"}) {
    if (is_dir(candidate)) return candidate;
  }
  return best_version_dir(node, name);
}

std::vector<fs::path> node_bins(const fs::path& home) {
  auto nvm = home / ".nvm";
  if (!is_dir(nvm)) return {};
  if (auto alias = resolve_nvm_alias(nvm, "default", 0); alias && is_dir(*alias)) return {*alias};
  auto node = nvm / "versions" / "node";
  if (!is_dir(node)) return {};
  std::error_code ec;
  fs::directory_iterator it(node, ec), end;
  if (ec) return {};
  std::vector<std::pair<std::string, fs::path>> pairs;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    auto bin = it->path() / "bin";
    if (is_dir(bin)) pairs.emplace_back(strip_leading_lower_v(it->path().filename().string()), bin);
  }
  if (pairs.empty()) return {};
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) {
    return compare_version_numbers(x.first, y.first) < 0;
  });
  if (!is_dir(pairs.back().second)) return {};
  return {pairs.back().second};
}

std::optional<std::string> augmented_path() {
  std::vector<std::string> main;
  if (auto path = env_utf8("PATH")) {
    std::string_view p = *path;
    std::size_t start = 0;
    while (start <= p.size()) {
      auto end = p.find(':', start);
      if (end == std::string_view::npos) end = p.size();
      push_unique(main, std::string(p.substr(start, end - start)));
      start = end + 1;
    }
  }
  const auto home_path = home_dir();
  const auto home = lossy(home_path);
  for (const char* suffix : {"/.vorrel/bin", "/.local/bin", "/.cargo/bin", "/.bun/bin"})
    push_unique(main, home + suffix);
  for (const char* dir : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"})
    push_unique(main, dir);

  std::vector<fs::path> extra;
  for (const char* var : {"CONDA_PREFIX", "MAMBA_ROOT_PREFIX", "CONDA_ROOT"}) {
    if (auto v = env_utf8(var); v && !v->empty()) {
      push_existing_dir(extra, fs::path(*v) / "bin");
      push_existing_dir(extra, fs::path(*v) / "condabin");
    }
  }
  if (auto exe = env_utf8("CONDA_EXE")) {
    fs::path e(*exe);
    if (e.has_parent_path()) {
      auto parent = e.parent_path();
      push_existing_dir(extra, parent);
      if (parent.has_parent_path()) push_existing_dir(extra, parent.parent_path() / "condabin");
    }
  }
  const fs::path conda_roots[] = {
      home_path / "miniconda3",
      home_path / "anaconda3",
      home_path / "miniforge3",
      home_path / "mambaforge",
      home_path / "micromamba",
      home_path / "opt" / "miniconda3",
      home_path / "opt" / "anaconda3",
      home_path / "opt" / "miniforge3",
      home_path / "opt" / "mambaforge",
      "/opt/homebrew/Caskroom/miniconda/base",
      "/opt/homebrew/Caskroom/miniforge/base",
      "/usr/local/Caskroom/miniconda/base",
      "/usr/local/Caskroom/miniforge/base",
      "/opt/miniconda3",
      "/opt/anaconda3",
      "/opt/miniforge3",
  };
  for (const auto& root : conda_roots) {
    push_existing_dir(extra, root / "bin");
    push_existing_dir(extra, root / "condabin");
  }
  push_existing_dir(extra, home_path / ".pyenv" / "shims");
  push_existing_dir(extra, home_path / ".pyenv" / "bin");
  push_existing_dir(extra, home_path / ".asdf" / "shims");
  push_existing_dir(extra, home_path / ".asdf" / "bin");
  push_existing_dir(extra, home_path / ".local" / "share" / "fnm");
  push_existing_dir(extra, home_path / ".volta" / "bin");
  for (const auto& bin : node_bins(home_path)) push_existing_dir(extra, bin);

  for (const auto& dir : extra)
    if (is_dir(dir)) push_unique(main, lossy(dir));
  if (main.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < main.size(); ++i) {
    if (i) out += ':';
    out += main[i];
  }
  return out;
}

void apply_augmented_path(core::process::Command& command) {
  if (auto path = augmented_path()) command.env.emplace_back("PATH", *path);
}

// ---------------------------------------------------------------- versions

std::string version_text(const VersionTriple& v) {
  return fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
}

std::optional<std::string> first_version_token(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    std::size_t len;
    char32_t cp = decode_at(text, i, len);
    if (is_unicode_space(cp) || cp == ',' || cp == '(' || cp == ')') {
      pieces.push_back(text.substr(start, i - start));
      start = i + len;
    }
    i += len;
  }
  pieces.push_back(text.substr(start));
  for (auto piece : pieces) {
    piece = trim_unicode(piece);
    while (!piece.empty() && (piece.front() == 'v' || piece.front() == 'V')) piece.remove_prefix(1);
    auto dot = piece.find('.');
    if (dot == std::string_view::npos || dot == 0) continue;
    auto head = piece.substr(0, dot);
    if (!std::all_of(head.begin(), head.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    if (dot + 1 >= piece.size() || piece[dot + 1] < '0' || piece[dot + 1] > '9') continue;
    return std::string(piece);
  }
  return std::nullopt;
}

std::optional<VersionTriple> parse_semver(std::string_view text) {
  auto t = trim_unicode(text);
  while (!t.empty() && (t.front() == 'v' || t.front() == 'V')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  auto cut = t.find_first_of("-+");
  if (cut != std::string_view::npos) t = t.substr(0, cut);
  std::uint64_t parts[3];
  std::size_t start = 0;
  for (int k = 0; k < 3; ++k) {
    if (start > t.size()) return std::nullopt;
    auto end = t.find('.', start);
    if (end == std::string_view::npos) end = t.size();
    auto piece = t.substr(start, end - start);
    if (piece.empty()) return std::nullopt;
    auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), parts[k]);
    if (ec != std::errc() || ptr != piece.data() + piece.size()) return std::nullopt;
    start = end + 1;
    if (k < 2 && end == t.size()) return std::nullopt;
  }
  return VersionTriple{parts[0], parts[1], parts[2]};
}

int cli_version_supported(std::string_view version_line) {
  auto token = first_version_token(version_line);
  if (!token) return 2;
  auto v = parse_semver(*token);
  if (!v) return 2;
  return *v >= MIN_CLI_VERSION ? 1 : 0;
}

bool version_skew(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return false;
  auto ta = first_version_token(*a), tb = first_version_token(*b);
  return ta && tb && *ta != *tb;
}

std::optional<std::string> read_cli_version(const fs::path& binary) {
  core::process::Command command{.program = binary.string(), .args = {"--version"}};
  ensure_home_env(command);
  apply_augmented_path(command);
  constexpr int kLimitSecs = 3;
  auto run = core::process::run(command, {.deadline = std::chrono::seconds(kLimitSecs)});
  if (!run) return std::nullopt;
  if (run->timed_out) {
    logging::warn(kLogTarget,
                  fmt::format("cli --version timed out after {}s — killing", kLimitSecs),
                  {logging::field("path", binary.string())});
    return std::nullopt;
  }
  std::string out = core::text::is_valid_utf8(run->out) ? run->out : std::string();
  std::string err = core::text::is_valid_utf8(run->err) ? run->err : std::string();
  if (run->success()) {
    auto line = first_line(out);
    if (!line.empty()) return line;
    return std::nullopt;
  }
  auto line = first_line(err);
  if (core::text::ascii_lower(line).find("vorrel") != std::string::npos) return line;
  return std::nullopt;
}

bool is_executable_file(const fs::path& path) {
  struct stat st {};
  if (path.native().find('\0') != std::string::npos) return false;
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

bool cli_auth_file_exists() {
  return is_regular(home_dir() / ".vorrel" / "auth.json");
}

// ---------------------------------------------------------------- downloads

fs::path downloads_dir() {
  return home_dir() / ".vorrel" / "downloads";
}
fs::path verified_downloads_path() {
  return downloads_dir() / ".verified.json";
}

std::set<std::string> verified_download_names() {
  std::set<std::string> names;
  std::ifstream in(verified_downloads_path(), std::ios::binary);
  if (!in) return names;
  std::stringstream buffer;
  buffer << in.rdbuf();
  auto parsed = core::json::parse(buffer.str());
  if (!parsed || !parsed->is_object()) return names;
  for (const auto& [name, entry] : parsed->items()) {
    if (!entry.is_object() || entry.value("verified", false) != true) continue;
    auto size = entry.find("size");
    if (size == entry.end() || !size->is_number_unsigned()) continue;
    std::error_code ec;
    auto actual = fs::file_size(downloads_dir() / name, ec);
    if (!ec && actual == size->get<std::uint64_t>()) names.insert(name);
  }
  return names;
}

// ---------------------------------------------------------------- resolution

namespace {

struct SearchList {
  std::vector<fs::path> paths;
  std::set<std::string> seen;
  void push(const fs::path& p) {
    auto text = lossy(p);
    if (text.empty() || !seen.insert(text).second) return;
    paths.push_back(p);
  }
};

std::optional<std::string> manual_given(const std::optional<std::string>& manual) {
  if (!manual) return std::nullopt;
  if (trim_unicode(*manual).empty()) return std::nullopt;
  return manual;
}

}  // namespace

std::vector<fs::path> candidate_list(const std::optional<std::string>& manual_path) {
  SearchList list;
  const auto home = home_dir();
  if (auto manual = manual_given(manual_path)) list.push(expand_user_path(*manual));
  list.push(home / ".vorrel" / "bin" / "vorrel");
  {
    auto verified = verified_download_names();
    std::error_code ec;
    fs::directory_iterator it(home / ".vorrel" / "downloads", ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      auto name = it->path().filename().string();
      if (!core::text::is_valid_utf8(name) || !name.starts_with("vorrel-") ||
          name.ends_with(".part") || name.find(".tmp") != std::string::npos)
        continue;
      // Only builds whose checksum the installer verified may be picked up from here.
      if (!verified.contains(name)) continue;
      list.push(it->path());
    }
  }
  for (const char* dir : {".local/bin", ".cargo/bin", ".bun/bin"}) list.push(home / dir / "vorrel");
  for (const char* p : {"/opt/homebrew/bin/vorrel", "/usr/local/bin/vorrel", "/usr/bin/vorrel"})
    list.push(p);
  std::vector<fs::path> hits;
  if (auto hit = find_in_path("vorrel")) hits.push_back(*hit);
  if (auto aug = augmented_path()) {
    auto cwd = current_dir().value_or(fs::path("."));
    if (auto hit = find_in_dirs("vorrel", *aug, cwd)) hits.push_back(*hit);
    std::string_view p = *aug;
    std::size_t start = 0;
    while (start <= p.size()) {
      auto end = p.find(':', start);
      if (end == std::string_view::npos) end = p.size();
      auto entry = p.substr(start, end - start);
      if (!entry.empty()) {
        auto candidate = fs::path(std::string(entry)) / "vorrel";
        if (is_regular(candidate)) hits.push_back(candidate);
      }
      start = end + 1;
    }
  }
  for (const auto& h : hits) list.push(h);
  return list.paths;
}

CliProbe build_probe(bool found, const std::optional<fs::path>& path,
                     const std::optional<std::string>& version, std::string source,
                     const std::vector<fs::path>& candidates, bool auth_present, int gate) {
  CliProbe probe;
  probe.found = found;
  if (path) probe.path = lossy(*path);
  probe.version = version;
  probe.source = std::move(source);
  for (const auto& c : candidates) probe.candidates_tried.push_back(lossy(c));
  probe.cli_auth_present = auth_present;
  probe.version_supported = gate;
  probe.min_version = version_text(MIN_CLI_VERSION);
  probe.recommended_version = version_text(RECOMMENDED_CLI_VERSION);
  if (version) {
    if (auto token = first_version_token(*version)) {
      if (auto v = parse_semver(*token)) probe.meets_recommended = v->major != 0 ? 1 : 0;
    }
  }
  if (found && path) {
    std::optional<fs::path> sidecar;
    auto text = std::string(trim_unicode(lossy(*path)));
    fs::path chosen(text);
    if (!text.empty() && chosen.has_parent_path() &&
        exists_following(chosen.parent_path() / "agent"))
      sidecar = chosen.parent_path() / "agent";
    else if (exists_following(home_dir() / ".vorrel" / "bin" / "agent"))
      sidecar = home_dir() / ".vorrel" / "bin" / "agent";
    if (sidecar) {
      probe.agent_path = lossy(*sidecar);
      if (is_executable_file(*sidecar)) probe.agent_version = read_cli_version(*sidecar);
    }
  }
  probe.agent_binary_skew = version_skew(probe.version, probe.agent_version);
  probe.acp_agent_version = last_acp_agent_version();
  probe.acp_agent_version_skew = version_skew(probe.version, probe.acp_agent_version);
  return probe;
}

CliProbe resolve_cli(const std::optional<std::string>& manual_path) {
  const auto manual = manual_given(manual_path);
  const auto candidates = candidate_list(manual_path);
  const bool auth = cli_auth_file_exists();
  std::optional<std::pair<fs::path, std::string>> fallback;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& candidate = candidates[i];
    if (!is_executable_file(candidate)) continue;
    std::string source;
    if (i == 0 && manual)
      source = "manual";
    else if (core::text::ascii_lower(lossy(candidate)).find(".vorrel") != std::string::npos)
      source = "common_path";
    else
      source = "path";
    if (auto version = read_cli_version(candidate)) {
      return build_probe(true, candidate, version, source, candidates, auth,
                         cli_version_supported(*version));
    }
    if (!fallback) fallback.emplace(candidate, source);
  }
  if (fallback)
    return build_probe(true, fallback->first, std::nullopt, fallback->second, candidates, auth, 2);
  return build_probe(false, std::nullopt, std::nullopt, "not_found", candidates, auth, 2);
}

nlohmann::ordered_json to_json(const CliProbe& p) {
  const auto opt = [](const auto& v) { return core::json::or_null(v); };
  auto tri = [](int v) {
    return v == 1   ? nlohmann::ordered_json(true)
           : v == 0 ? nlohmann::ordered_json(false)
                    : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json j;
  j["found"] = p.found;
  j["path"] = opt(p.path);
  j["version"] = opt(p.version);
  j["source"] = p.source;
  j["candidatesTried"] = p.candidates_tried;
  j["cliAuthPresent"] = p.cli_auth_present;
  j["versionSupported"] = tri(p.version_supported);
  j["minVersion"] = p.min_version;
  j["recommendedVersion"] = p.recommended_version;
  j["meetsRecommended"] = tri(p.meets_recommended);
  if (p.agent_path) j["agentPath"] = *p.agent_path;
  if (p.agent_version) j["agentVersion"] = *p.agent_version;
  j["agentBinarySkew"] = p.agent_binary_skew;
  if (p.acp_agent_version) j["acpAgentVersion"] = *p.acp_agent_version;
  j["acpAgentVersionSkew"] = p.acp_agent_version_skew;
  return j;
}

void record_acp_agent_version(std::string version) {
  std::lock_guard lock(acp_mutex());
  acp_slot() = std::move(version);
}

std::optional<std::string> last_acp_agent_version() {
  std::lock_guard lock(acp_mutex());
  return acp_slot();
}

void clear_acp_agent_version() {
  std::lock_guard lock(acp_mutex());
  acp_slot().reset();
}

nlohmann::json probe_cli_json(const std::optional<std::string>& manual_path) {
  auto probe = resolve_cli(manual_path);
  nlohmann::json j;
  j["found"] = probe.found;
  j["path"] = probe.path ? nlohmann::json(*probe.path) : nlohmann::json(nullptr);
  j["source"] = probe.source;
  j["version"] = probe.version ? nlohmann::json(*probe.version) : nlohmann::json(nullptr);
  return j;
}

BackgroundWaitMode parse_background_wait_mode(std::string_view text) {
  auto t = core::text::ascii_lower(trim_unicode(text));
  std::replace(t.begin(), t.end(), '-', '_');
  if (t == "false" || t == "nowait" || t == "no_wait") return BackgroundWaitMode::NoWait;
  if (t == "timed" || t == "timeout" || t == "secs" || t == "seconds")
    return BackgroundWaitMode::Timeout;
  return BackgroundWaitMode::Wait;
}

}  // namespace vorrel::cli_probe
