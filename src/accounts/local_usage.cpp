#include "accounts/local_usage.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "accounts/auth_file.hpp"
#include "core/clock.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "platform/paths.hpp"
#include "session_manager/cli/transcript.hpp"
#include "store/data_root.hpp"

namespace vorrel::account {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr std::int64_t kDay = 86400;

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::optional<std::uint64_t> non_negative(const json& o, const char* key) {
  if (!o.is_object()) return std::nullopt;
  auto it = o.find(key);
  if (it == o.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
  return std::nullopt;
}

const json* first_member(const json& o, const char* a, const char* b) {
  if (!o.is_object()) return nullptr;
  if (auto it = o.find(a); it != o.end()) return &*it;
  if (auto it = o.find(b); it != o.end()) return &*it;
  return nullptr;
}

std::optional<std::uint64_t> pair_number(const json& o, const char* a, const char* b) {
  const json* v = first_member(o, a, b);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return v->get<std::uint64_t>();
  return std::nullopt;
}

std::int64_t today_start() {
  auto now =
      std::chrono::duration_cast<std::chrono::seconds>(core::clock().now().time_since_epoch())
          .count();
  return now - ((now % kDay) + kDay) % kDay;
}

std::string date_of(std::int64_t secs) {
  return core::time::format_utc(std::chrono::system_clock::time_point(std::chrono::seconds(secs)),
                                "%Y-%m-%d");
}

std::optional<std::int64_t> mtime_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ordered_json heatmap_day_to_json(const HeatmapDay& d) {
  return core::records::to_json(d);
}

ordered_json call_log_to_json(const CallLog& l) {
  return core::records::to_json(l);
}

std::vector<HeatmapDay> blank_heatmap() {
  std::vector<HeatmapDay> days;
  auto today = today_start();
  for (std::int64_t i = kHeatmapDays - 1; i >= 0; --i)
    days.push_back({date_of(today - i * kDay), 0, 0, 0});
  return days;
}

std::string decode_project_name(const std::string& name) {
  if (name.find('%') == std::string::npos) return name;
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= name.size()) {
        out += c;  // fewer than two characters follow
        continue;
      }
      int hi = name[i + 1] == '+' ? 0 : hex_digit(name[i + 1]);
      int lo = hex_digit(name[i + 2]);
      if (hi < 0 || lo < 0) return name;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return core::text::is_valid_utf8(out) ? out : name;
}

namespace {

// The tokens a line of updates.jsonl counts: those of a completed turn.
std::optional<std::uint64_t> line_tokens(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.find("turn_completed") == std::string::npos) return std::nullopt;
  if (line.find("totalTokens") == std::string::npos &&
      line.find("total_tokens") == std::string::npos &&
      line.find("inputTokens") == std::string::npos &&
      line.find("input_tokens") == std::string::npos)
    return std::nullopt;
  if (!core::text::is_valid_utf8(line)) return std::nullopt;
  auto value = json::parse(line, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  const json* update = nullptr;
  auto ptr = json::json_pointer("/params/update");
  if (value.contains(ptr)) {
    update = &value[ptr];
  } else if (auto it = value.find("update"); it != value.end()) {
    update = &*it;
  }
  if (!update || !update->is_object()) return std::nullopt;
  const json* kind = first_member(*update, "sessionUpdate", "session_update");
  if (!kind || *kind != "turn_completed") return std::nullopt;
  const json* usage = update->contains("usage")         ? &(*update)["usage"]
                      : update->contains("tokenUsage")  ? &(*update)["tokenUsage"]
                      : update->contains("token_usage") ? &(*update)["token_usage"]
                                                        : nullptr;
  if (!usage) return std::nullopt;
  std::uint64_t tokens = 0;
  if (auto t = pair_number(*usage, "totalTokens", "total_tokens")) {
    tokens = *t;
  } else {
    tokens = sat_add(pair_number(*usage, "inputTokens", "input_tokens").value_or(0),
                     pair_number(*usage, "outputTokens", "output_tokens").value_or(0));
    if (tokens == 0) return std::nullopt;
  }
  return tokens;
}

}  // namespace

std::optional<std::uint64_t> usage_from_updates(const fs::path& root, const fs::path& updates) {
  // By the finder's rule: a file inside the sessions root, opened with no link followed.
  auto fd = session_manager::cli_sessions::open_session_file(root, updates);
  if (!fd) return std::nullopt;
  std::optional<std::uint64_t> total;
  const auto take = [&](std::string_view line) {
    if (auto tokens = line_tokens(std::string(line))) total = sat_add(total.value_or(0), *tokens);
  };
  std::string pending;
  while (true) {
    auto chunk = core::fs::read_up_to(fd->get(), 256 * 1024);
    if (!chunk || chunk->empty()) break;
    pending += *chunk;
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      take(std::string_view(pending).substr(start, nl - start));
    pending.erase(0, start);
  }
  if (!pending.empty()) take(pending);
  return total;
}

void read_session_usage(const fs::path& root, const fs::path& session_dir, const fs::path& signals,
                        ScanState& state) {
  auto mtime = mtime_of(signals).value_or(0);
  const auto text = session_manager::cli_sessions::read_session_file(root, signals);
  if (!text) return;
  auto doc = core::json::parse(*text);
  if (!doc) return;
  const json& s = *doc;
  CallLog log;
  log.turns = non_negative(s, "turnCount").value_or(0);
  log.tool_calls = non_negative(s, "toolCallCount").value_or(0);
  log.context_tokens = non_negative(s, "contextTokensUsed").value_or(0);
  log.errors = non_negative(s, "errorCount").value_or(0);
  log.duration_secs = non_negative(s, "sessionDurationSeconds");
  if (s.is_object())
    if (auto it = s.find("primaryModelId"); it != s.end() && it->is_string())
      log.model = it->get<std::string>();
  if (auto used = usage_from_updates(root, session_dir / "updates.jsonl")) {
    log.usage_tokens = *used;
  } else {
    auto before = non_negative(s, "totalTokensBeforeCompaction").value_or(0);
    log.usage_tokens = sat_add(log.context_tokens, before);
  }
  auto name = session_dir.filename().string();
  log.id = name.empty() ? "session" : core::text::lossy_utf8(name);
  auto parent = session_dir.parent_path().filename().string();
  if (!parent.empty() && session_dir.has_parent_path()) {
    log.project_path = decode_project_name(core::text::lossy_utf8(parent));
    auto last = fs::path(*log.project_path).filename().string();
    log.title = last.empty() ? *log.project_path : last;
  } else {
    log.title = core::text::truncate_chars(log.id, 12);
  }
  auto date = date_of(mtime);
  auto& totals = state.day_totals[date];
  totals.first = sat_add(totals.first, 1);
  totals.second = sat_add(totals.second, log.usage_tokens);
  log.started_at =
      core::time::rfc3339(std::chrono::system_clock::time_point(std::chrono::seconds(mtime)),
                          core::time::UtcSuffix::Offset);
  state.logs.emplace_back(mtime, std::move(log));
}

// The session folders under `root` (a sessions root), by the finder's rule: a folder that leads
// out of the root is passed over.
void scan_session_dirs(const fs::path& root, const fs::path& dir, int depth, ScanState& state) {
  if (depth >= 7) return;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    const auto path = it->path();
    std::error_code sec;
    if (!fs::is_directory(path, sec) ||
        !session_manager::cli_sessions::session_folder_inside(root, path))
      continue;
    auto signals = path / "signals.json";
    if (fs::is_regular_file(signals, sec)) {
      auto id = core::text::lossy_utf8(path.filename().string());
      if (!state.seen.insert(id).second) continue;
      auto when = mtime_of(signals);
      if (!when) when = mtime_of(path);
      if (when && *when >= state.cutoff) read_session_usage(root, path, signals, state);
      continue;
    }
    scan_session_dirs(root, path, depth + 1, state);
  }
}

LocalUsage collect_local_usage() {
  std::vector<fs::path> roots;
  auto add = [&](fs::path p) {
    if (std::find(roots.begin(), roots.end(), p) == roots.end()) roots.push_back(std::move(p));
  };
  auto home = platform::paths::home_dir();
  if (auto env = core::text::env_utf8("VORREL_HOME")) {
    add(fs::path(*env) / "sessions");
  } else {
    add(home / ".vorrel" / "sessions");
  }
  add(home / ".vorrel" / "sessions");
  add(store::app_data_root() / "agent-home" / "sessions");
  LocalUsage usage;
  std::error_code ec;
  if (std::none_of(roots.begin(), roots.end(),
                   [&](const auto& r) { return fs::is_directory(r, ec); })) {
    usage.heatmap = blank_heatmap();
    return usage;
  }
  ScanState state;
  state.cutoff = today_start() - static_cast<std::int64_t>(kHeatmapDays) * kDay;
  for (const auto& root : roots)
    if (fs::is_directory(root, ec)) scan_session_dirs(root, root, 0, state);
  std::stable_sort(state.logs.begin(), state.logs.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = 0; i < state.logs.size() && i < kMaxCallLogs; ++i)
    usage.call_logs.push_back(std::move(state.logs[i].second));
  usage.heatmap = blank_heatmap();
  for (auto& day : usage.heatmap)
    if (auto it = state.day_totals.find(day.date); it != state.day_totals.end()) {
      day.requests = it->second.first;
      day.tokens = it->second.second;
    }
  return usage;
}

}  // namespace vorrel::account
