/*
 * Turns the places where the agent CLI may live into one probe record. candidate_list gathers
 * paths in order of priority, resolve_cli walks them and asks executables for their version until
 * one answers, and build_probe adds the sidecar and the version comparisons. Versions pass through
 * a process-wide cache, so a repeated probe starts no child for a binary whose file and
 * environment are unchanged. A separate slot holds the ACP agent's version, which shows in a probe
 * only if record_acp_agent_version ran before it. Cache and slot each have their own mutex.
 */
#include "agent_cli/cli_probe.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"

extern char** environ;

namespace vorrel::cli_probe {

namespace fs = std::filesystem;
using core::text::trim_unicode;
using platform::paths::find_in_dirs;
using platform::paths::find_in_path;
using platform::paths::home_dir;
using platform::paths::is_executable_file;

namespace {

// The error_code overload makes a missing file or a refused lookup read as false, where the other
// overload would throw out of the probe.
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

// A record that is missing, unparsable or not an object gives an empty set, and candidate_list
// then takes nothing from the downloads directory. With 1000 bytes recorded and 999 on disk, as
// after a cut-off copy, the name is left out; a deleted file is left out through ec.
std::set<std::string> verified_download_names() {
  std::set<std::string> names;
  auto bytes = core::fs::read_file(verified_downloads_path());
  if (!bytes) return names;
  auto parsed = core::json::parse(*bytes);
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

// Keeps the first occurrence of a path, so the earliest source that names it sets its rank. The
// comparison is by text: a link and its target both stay in the list.
struct SearchList {
  std::vector<fs::path> paths;
  std::set<std::string> seen;
  void push(const fs::path& p) {
    auto text = lossy(p);
    if (text.empty() || !seen.insert(text).second) return;
    paths.push_back(p);
  }
};

// Blank text counts as no manual path. resolve_cli and candidate_list both use this test, which is
// what lets resolve_cli take index 0 as the manual path.
std::optional<std::string> manual_given(const std::optional<std::string>& manual) {
  if (!manual) return std::nullopt;
  if (trim_unicode(*manual).empty()) return std::nullopt;
  return manual;
}

}  // namespace

std::vector<fs::path> candidate_list(const std::optional<std::string>& manual_path) {
  SearchList list;
  const auto home = home_dir();
  if (auto manual = manual_given(manual_path))
    list.push(platform::paths::expand_user_path(*manual));
  list.push(home / ".vorrel" / "bin" / "vorrel");
  {
    auto verified = verified_download_names();
    std::error_code ec;
    // A missing directory sets ec and the loop doesn't start; an error midway ends it with the
    // paths found so far. Directory order is unspecified, so several verified downloads come in no
    // version order.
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
    // Takes every directory that holds the file, not just the first hit, so resolve_cli has
    // further copies to try when one gives no version. For "/a:/b" start goes 0, 3, 6, and 6 is
    // past the length of 5, which ends the loop.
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
                     const std::vector<fs::path>& candidates, bool auth_present,
                     std::optional<bool> supported) {
  CliProbe probe;
  probe.found = found;
  if (path) probe.path = lossy(*path);
  probe.version = version;
  probe.source = std::move(source);
  for (const auto& c : candidates) probe.candidates_tried.push_back(lossy(c));
  probe.cli_auth_present = auth_present;
  probe.version_supported = supported;
  probe.min_version = version_text(MIN_CLI_VERSION);
  probe.recommended_version = version_text(RECOMMENDED_CLI_VERSION);
  if (version) {
    if (auto token = first_version_token(*version)) {
      if (auto v = parse_semver(*token)) probe.meets_recommended = v->major != 0;
    }
  }
  // An `agent` beside the chosen binary wins over the one in the home install, so the skew below
  // compares files that sit together where possible. Existence is enough to report the path; the
  // version is asked only if the file can be executed.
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
      if (is_executable_file(*sidecar)) probe.agent_version = cached_cli_version(*sidecar);
    }
  }
  probe.agent_binary_skew = version_skew(probe.version, probe.agent_version);
  probe.acp_agent_version = last_acp_agent_version();
  probe.acp_agent_version_skew = version_skew(probe.version, probe.acp_agent_version);
  return probe;
}

namespace {

struct VersionStamp {
  std::int64_t mtime_ns = 0;
  std::uintmax_t size = 0;
  ino_t inode = 0;
  bool operator==(const VersionStamp&) const = default;
};

struct VersionCache {
  std::mutex mutex;
  std::map<std::string, std::pair<VersionStamp, std::optional<std::string>>> entries;
};

// Allocated once and not destroyed, so a thread still probing while the process exits finds the
// mutex alive.
VersionCache& version_cache() {
  static auto* cache = new VersionCache();
  return *cache;
}

std::optional<VersionStamp> stamp_of(const fs::path& binary) {
  // stat follows links, so pointing a link at another binary shows in the inode although the path
  // is the same. The time is folded into nanoseconds: 2 s and 5 ns give 2000000005.
  struct stat st {};
  if (::stat(binary.c_str(), &st) != 0) return std::nullopt;
  return VersionStamp{
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
      static_cast<std::uintmax_t>(st.st_size), st.st_ino};
}

// The environment the child would get: what a CLI prints may depend on it.
std::size_t environment_hash() {
  // The running value is multiplied before the next variable is mixed in, so order counts. The
  // same variables in another order cost at most one more run of the CLI.
  std::size_t h = 0;
  for (char** e = environ; e && *e; ++e)
    h = h * 1099511628211ULL ^ std::hash<std::string_view>{}(std::string_view(*e));
  return h;
}

}  // namespace

std::optional<std::string> cached_cli_version(const fs::path& binary) {
  // Taken before the CLI runs. If the file is replaced during the run, the answer is stored under
  // the old stamp and the next call asks again; a stamp taken afterwards could tie the old answer
  // to the new file.
  const auto stamp = stamp_of(binary);
  if (!stamp) return read_cli_version(binary);
  auto& cache = version_cache();
  const std::string key = binary.string() + '\0' + std::to_string(environment_hash());
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.entries.find(key); it != cache.entries.end() && it->second.first == *stamp)
      return it->second.second;
  }
  // Runs without the lock, so a slow binary doesn't hold up other lookups; two callers that miss
  // together both run it and the later store wins. An empty answer is stored too, and the binary
  // isn't asked again until its stamp or the environment changes.
  auto version = read_cli_version(binary);
  std::lock_guard lock(cache.mutex);
  cache.entries[key] = {*stamp, version};
  return version;
}

void clear_cli_version_cache() {
  auto& cache = version_cache();
  std::lock_guard lock(cache.mutex);
  cache.entries.clear();
}

namespace {

// Any program answers `--version`: a file the user chose is the agent only when its answer (none
// when it gave none) names the agent. Nothing when it does.
std::optional<std::string> manual_path_refusal(const fs::path& path,
                                               const std::optional<std::string>& version_line) {
  if (!version_line)
    return fmt::format("{} is not the Vorrel agent: it gave no answer to --version", lossy(path));
  if (names_agent_cli(*version_line)) return std::nullopt;
  return fmt::format("{} is not the Vorrel agent: it answered \"{}\"", lossy(path), *version_line);
}

}  // namespace

CliProbe resolve_cli(const std::optional<std::string>& manual_path) {
  const auto manual = manual_given(manual_path);
  const auto candidates = candidate_list(manual_path);
  const bool auth = cli_auth_file_exists();
  // A manual path that does not answer as the agent (a setting stored before it was checked, or a
  // file since replaced by another program) is passed over: the search goes on as without it.
  std::optional<std::string> refusal;
  // The first executable that gave no version, used only when no candidate gives one: with A
  // silent and B answering, B is chosen although A ranks higher. A silent manual path is refused
  // before it can land here.
  std::optional<std::pair<fs::path, std::string>> fallback;
  auto record = [&](CliProbe probe) {
    probe.manual_refusal = std::move(refusal);
    return probe;
  };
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
    auto version = cached_cli_version(candidate);
    if (source == "manual") {
      // Only index 0 can be manual, so later candidates leave the refusal as it is and `record`
      // moves it into whichever probe is returned.
      refusal = manual_path_refusal(candidate, version);
      if (refusal) continue;
    }
    // Any version ends the search, even an unsupported one: that is reported in the record and no
    // later candidate is tried.
    if (version)
      return record(build_probe(true, candidate, version, source, candidates, auth,
                                cli_version_supported(*version)));
    if (!fallback) fallback.emplace(candidate, source);
  }
  if (fallback)
    return record(build_probe(true, fallback->first, std::nullopt, fallback->second, candidates,
                              auth, std::nullopt));
  return record(
      build_probe(false, std::nullopt, std::nullopt, "not_found", candidates, auth, std::nullopt));
}

void record_acp_agent_version(std::string version) {
  std::lock_guard lock(acp_mutex());
  acp_slot() = std::move(version);
}

std::optional<std::string> last_acp_agent_version() {
  std::lock_guard lock(acp_mutex());
  return acp_slot();
}

void forget_acp_agent_version() {
  std::lock_guard lock(acp_mutex());
  acp_slot().reset();
}

void clear_acp_agent_version() {
  std::lock_guard lock(acp_mutex());
  acp_slot().reset();
}

// Absent values are written as null, so the four keys are present in every result.
nlohmann::json probe_cli_json(const std::optional<std::string>& manual_path) {
  auto probe = resolve_cli(manual_path);
  nlohmann::json j;
  j["found"] = probe.found;
  j["path"] = probe.path ? nlohmann::json(*probe.path) : nlohmann::json(nullptr);
  j["source"] = probe.source;
  j["version"] = probe.version ? nlohmann::json(*probe.version) : nlohmann::json(nullptr);
  return j;
}

}  // namespace vorrel::cli_probe
