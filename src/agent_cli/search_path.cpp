#include "agent_cli/search_path.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "agent_cli/cli_version.hpp"
#include "core/fs.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"

namespace vorrel::cli_probe {

namespace fs = std::filesystem;
using core::text::env_utf8;
using core::text::trim_unicode;

namespace {

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_regular_entry(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string strip_leading_lower_v(std::string_view s) {
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  return std::string(s);
}

}  // namespace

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
  if (is_regular_entry(alias_file)) {
    if (auto read = core::fs::read_file(alias_file)) {
      auto content = std::move(*read);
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
  const auto home_path = platform::paths::home_dir();
  const auto home = home_path.string();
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
    if (is_dir(dir)) push_unique(main, dir.string());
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

}  // namespace vorrel::cli_probe
