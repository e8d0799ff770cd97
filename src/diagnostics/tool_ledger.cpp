/*
 * Keeps an audit log as one JSON object per line and does the upkeep of that file. An append
 * writes its line, rotates the file if it has grown past the size budget, then prunes by the
 * configured age. Reading goes the other way: lines are parsed, cleaned again and handed one by
 * one to the listing or the export. The work on the file shares a single non-recursive mutex: the
 * entry points take it, while `rotate` and `prune_by_retention` expect it held and must not take
 * it. Both of these rewrite through a temporary file and a rename.
 */
#include "diagnostics/tool_ledger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <mutex>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/fs.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "diagnostics/redact.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"

namespace vorrel::audit_ledger {

namespace {

std::mutex& ledger_mutex() {
  static std::mutex m;
  return m;
}

std::string errno_text() {
  // Has to run right after the failed call, before anything else can change `errno`.
  return core::fs::error_text(errno);
}

std::filesystem::path temp_path(const std::filesystem::path& path) {
  // Turns `tool_ledger.jsonl` into `tool_ledger.jsonl.tmp` in the same folder, so the later rename
  // stays within one file system and replaces the ledger in one step.
  auto temp = path;
  temp.replace_extension("jsonl.tmp");
  return temp;
}

}  // namespace

std::filesystem::path ledger_path() {
  auto dir = store::app_data_root() / "audit";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir / "tool_ledger.jsonl";
}

std::expected<std::size_t, std::string> rotate(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("rotate open: " + errno_text());
  std::deque<std::string> lines;
  std::size_t total = 0;
  std::string line;
  // Only the newest 4000 can ever be kept, so no more than that is held in memory.
  while (std::getline(in, line)) {
    // Blank and non-UTF-8 lines are left out before the count, so they neither use up the budget
    // nor reach the new file.
    if (core::text::trim_unicode(line).empty() || !core::text::is_valid_utf8(line)) continue;
    ++total;
    lines.push_back(std::move(line));
    if (lines.size() > kLargeLineBudget) lines.pop_front();
  }
  in.close();
  // With 5000 lines the newest 4000 stay, with 1500 the newest 750. A single line gives 1 / 2 = 0,
  // and the file is then emptied in place rather than replaced.
  const std::size_t keep = total > kSmallLineBudget ? std::min(total, kLargeLineBudget) : total / 2;
  if (keep == 0) {
    (void)::truncate(path.c_str(), 0);
    return 0;
  }
  while (lines.size() > keep) lines.pop_front();
  const auto temp = temp_path(path);
  // `O_TRUNC` clears what an interrupted earlier rewrite may have left under this name; mode 0600
  // matters because this file becomes the ledger.
  core::fs::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected("rotate create: " + errno_text());
  for (const auto& kept : lines) {
    if (auto w = core::fs::write_all(fd.get(), kept); !w)
      return std::unexpected("rotate write: " + core::fs::error_text(w.error()));
    if (auto w = core::fs::write_all(fd.get(), "\n"); !w)
      return std::unexpected("rotate write nl: " + core::fs::error_text(w.error()));
  }
  fd = core::fs::UniqueFd();
  if (::rename(temp.c_str(), path.c_str()) != 0)
    return std::unexpected("rotate rename: " + errno_text());
  logging::info(kLogTarget, "rotated tool ledger (size budget)",
                {logging::field("kept", lines.size())});
  return lines.size();
}

std::optional<ToolLedgerEntry> parse_line(std::string_view line) {
  namespace events = session_manager::events;
  auto parsed = nlohmann::json::parse(core::text::trim_unicode(line), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  // The pointer returned refers into `parsed`. The legacy key is tried only when the current one
  // is absent; a current key holding something other than a string gives nothing.
  auto text_of = [&](const char* key, const char* legacy) -> const nlohmann::json* {
    auto it = parsed.find(key);
    if (it == parsed.end() && legacy) it = parsed.find(legacy);
    if (it == parsed.end() || !it->is_string()) return nullptr;
    return &*it;
  };
  auto cleaned = [&](const char* key, const char* legacy,
                     std::size_t max) -> std::optional<std::string> {
    const auto* v = text_of(key, legacy);
    if (!v) return std::nullopt;
    auto out = events::redacted_summary(v->get_ref<const std::string&>(), max);
    if (out.empty()) return std::nullopt;
    return out;
  };
  const auto* event = text_of("event", nullptr);
  if (!event) return std::nullopt;
  // The line form allows any event text: one this build does not write itself is still an
  // audit record, listed, exported and pruned by its age like the others.
  const auto e = core::text::trim_unicode(event->get_ref<const std::string&>());
  const bool known = e == "tool_start" || e == "tool_end" || e == "permission";
  auto event_text = known ? std::string(e) : events::redacted_summary(e, events::kLedgerFieldChars);
  if (event_text.empty()) return std::nullopt;
  ToolLedgerEntry entry;
  entry.event = std::move(event_text);
  entry.tool_name = cleaned("toolName", "tool_name", events::kLedgerFieldChars).value_or("unknown");
  const auto* ts = text_of("ts", nullptr);
  // An entry without a usable `ts` gets the current time, so to the age checks it looks new.
  entry.ts = ts && !core::text::trim_unicode(ts->get_ref<const std::string&>()).empty()
                 ? std::string(core::text::trim_unicode(ts->get_ref<const std::string&>()))
                 : events::ledger_timestamp_now();
  entry.session_id = cleaned("sessionId", "session_id", events::kLedgerFieldChars);
  entry.project_path = cleaned("projectPath", "project_path", events::kLedgerPathChars);
  entry.permission = cleaned("permission", nullptr, events::kLedgerFieldChars);
  entry.outcome = cleaned("outcome", nullptr, events::kLedgerFieldChars);
  entry.summary = cleaned("summary", nullptr, events::kLedgerSummaryChars);
  return entry;
}

std::optional<std::int64_t> entry_time_ms(const ToolLedgerEntry& entry) {
  auto t = core::time::parse_rfc3339(core::text::trim_unicode(entry.ts));
  if (!t) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(t->time_since_epoch()).count();
}

std::uint32_t retention_days() {
  const auto days = store::load_settings().audit_ledger_retention_days;
  return (days == 7 || days == 30 || days == 90) ? days : 0;
}

std::expected<std::uint32_t, std::string> prune_by_retention(const std::filesystem::path& path,
                                                             std::uint32_t days) {
  if (days != 7 && days != 30 && days != 90) return 0;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(core::clock().now().time_since_epoch())
          .count();
  // A day is 86,400,000 ms, so 7 days put the cutoff 604,800,000 ms before now. The cast to 64
  // bits comes before the product: 90 days are 7,776,000,000 ms, more than 32 bits hold.
  const std::int64_t cutoff = now_ms - static_cast<std::int64_t>(days) * 86'400'000;
  std::vector<std::string> kept;
  std::uint32_t dropped = 0;
  for (std::string line; std::getline(in, line);) {
    // Blank and non-UTF-8 lines are skipped without counting, so they alone do not cause a
    // rewrite; they vanish when something else does.
    if (!core::text::is_valid_utf8(line) || core::text::trim_unicode(line).empty()) continue;
    auto entry = parse_line(line);
    auto at = entry ? entry_time_ms(*entry) : std::nullopt;
    // The comparison is strict: an entry exactly at the cutoff stays. One whose `ts` cannot be
    // read has no age and stays too, while a line that is no entry at all is dropped.
    if (!entry || (at && *at < cutoff)) {
      if (dropped < UINT32_MAX) ++dropped;
      continue;
    }
    kept.push_back(session_manager::events::ledger_line_json(*entry));
  }
  in.close();
  // `try_append` calls this after its write, and leaving here spares the rewrite when nothing is
  // too old.
  if (dropped == 0) return 0;
  const auto temp = temp_path(path);
  core::fs::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected("prune create: " + errno_text());
  for (const auto& line : kept) {
    if (auto w = core::fs::write_all(fd.get(), line + "\n"); !w)
      return std::unexpected("prune write: " + core::fs::error_text(w.error()));
  }
  fd = core::fs::UniqueFd();
  if (::rename(temp.c_str(), path.c_str()) != 0)
    return std::unexpected("prune rename: " + errno_text());
  logging::info(kLogTarget, "pruned tool ledger by retention",
                {logging::field("kept", kept.size()), logging::field("dropped", dropped),
                 logging::field("days", days)});
  return dropped;
}

std::expected<void, std::string> try_append(const ToolLedgerEntry& entry) {
  // Held over write, rotation and pruning together: were it released between them, a line appended
  // by another thread could be lost when the rename puts the rewritten file in place.
  std::lock_guard lock(ledger_mutex());
  const auto path = ledger_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected("mkdir: " + ec.message());
  std::string line;
  try {
    // Every field was cleaned and its secrets masked when the entry was built.
    line = session_manager::events::ledger_line_json(entry);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("serialize: ") + e.what());
  }
  {
    // The inner block closes the descriptor before rotation or pruning may replace the file.
    // `O_APPEND` puts the write at the current end, and `O_NOFOLLOW` makes the open fail when the
    // ledger's name is a symbolic link.
    core::fs::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected("open: " + errno_text());
    // A ledger made by an older build was readable by everyone.
    (void)::fchmod(fd.get(), 0600);
    // One write for the line and its feed, so that concurrent writers never interleave a line.
    line.push_back('\n');
    if (auto w = core::fs::write_all(fd.get(), line); !w)
      return std::unexpected("write: " + core::fs::error_text(w.error()));
  }
  // The line has been written at this point, so an error from rotation or pruning reports failed
  // upkeep, not a failed write.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > kSizeBudgetBytes)
    if (auto rotated = rotate(path); !rotated) return std::unexpected(rotated.error());
  if (auto pruned = prune_by_retention(path, retention_days()); !pruned)
    return std::unexpected(pruned.error());
  return {};
}

void append(const ToolLedgerEntry& entry) {
  if (auto done = try_append(entry); !done)
    logging::warn(kLogTarget, "append failed: " + done.error());
}

namespace {

// Each entry of the ledger in file order, read under its lock (lines that are not UTF-8 or not an
// entry are passed over); `failed` starts the log line when the file is there but cannot be read.
template <class Visit>
void each_entry(std::string_view failed, Visit&& visit) {
  // The lock stays held while `visit` runs, so a visitor must not call a function that locks the
  // ledger itself.
  std::lock_guard lock(ledger_mutex());
  const auto path = ledger_path();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    logging::warn(kLogTarget, std::string(failed) + errno_text());
    return;
  }
  for (std::string line; std::getline(in, line);) {
    if (!core::text::is_valid_utf8(line)) continue;
    if (auto entry = parse_line(line)) visit(std::move(*entry));
  }
}

}  // namespace

std::vector<ToolLedgerEntry> list_entries(std::optional<std::uint32_t> limit) {
  const std::size_t keep = !limit ? 200 : *limit == 0 ? 1 : std::min<std::uint32_t>(*limit, 1000);
  // A sliding window: the file is read in its own order, and dropping the front past `keep` leaves
  // the last entries without holding the whole ledger. Reversing it at the end puts the newest
  // first.
  std::deque<ToolLedgerEntry> newest;
  each_entry("list failed: open: ", [&](ToolLedgerEntry entry) {
    newest.push_back(std::move(entry));
    if (newest.size() > keep) newest.pop_front();
  });
  return {newest.rbegin(), newest.rend()};
}

std::optional<std::int64_t> filter_bound_ms(std::string_view text, bool end_of_day) {
  const auto t = core::text::trim_unicode(text);
  if (auto at = core::time::parse_rfc3339(t))
    return std::chrono::duration_cast<std::chrono::milliseconds>(at->time_since_epoch()).count();
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  int y = 0, m = 0, d = 0;
  // The digits are checked before `std::stoi`, which would throw on other text.
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  y = std::stoi(std::string(t.substr(0, 4)));
  m = std::stoi(std::string(t.substr(5, 2)));
  d = std::stoi(std::string(t.substr(8, 2)));
  const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(m),
                                        std::chrono::day(d)};
  // Refuses dates that have the right form but do not exist, such as 2023-02-30.
  if (!ymd.ok()) return std::nullopt;
  const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::sys_days(ymd).time_since_epoch())
                              .count();
  // 86,399,999 ms is one day less 1 ms: as an end bound 2024-03-05 becomes 23:59:59.999 of that
  // day, so the whole day is included.
  return end_of_day ? ms + 86'399'999 : ms;
}

bool filter_matches(const AuditLedgerFilter& filter, const ToolLedgerEntry& entry) {
  const std::string event(core::text::trim_unicode(filter.event.value_or("")));
  if (!event.empty() && event != "all" && event != entry.event) return false;
  const std::string session(core::text::trim_unicode(filter.session_id.value_or("")));
  if (!session.empty() && !core::text::iequals_ascii(session, entry.session_id.value_or("")))
    return false;
  const auto from = filter.from_ts ? filter_bound_ms(*filter.from_ts, false) : std::nullopt;
  std::optional<std::int64_t> to;
  if (filter.to_ts) {
    const auto t = core::text::trim_unicode(*filter.to_ts);
    // Ten characters mean a plain date, and the bound then moves to the end of that day so that
    // entries made during it still match.
    to = filter_bound_ms(t, t.size() == 10);
  }
  if (!from && !to) return true;
  const auto at = entry_time_ms(entry);
  // With a bound set, an entry whose time cannot be read does not match.
  if (!at) return false;
  return (!from || *from <= *at) && (!to || *at <= *to);
}

std::string export_jsonl(const AuditLedgerFilter& filter) {
  std::vector<ToolLedgerEntry> kept;
  // Only reading and filtering happen under the lock; masking and output work on the collected
  // entries after it is released.
  each_entry("export read failed: ", [&](ToolLedgerEntry entry) {
    if (filter_matches(filter, entry)) kept.push_back(std::move(entry));
  });
  const auto secrets = known_secrets();
  std::string out;
  for (const auto& entry : kept) {
    // Masked inside its strings, so that every exported line still parses.
    auto line = nlohmann::ordered_json::parse(session_manager::events::ledger_line_json(entry));
    mask_json_strings(line, secrets);
    out += line.dump();
    out += '\n';
  }
  return out;
}

std::expected<std::uint32_t, std::string> prune_by_setting(std::optional<std::uint32_t> days) {
  const std::uint32_t d = days ? *days : retention_days();
  std::lock_guard lock(ledger_mutex());
  return prune_by_retention(ledger_path(), d);
}

std::expected<void, std::string> clear_ledger() {
  std::lock_guard lock(ledger_mutex());
  const auto path = ledger_path();
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) {
    // Opening with `O_TRUNC` is what empties the file; no write follows.
    core::fs::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::unexpected("clear: " + errno_text());
    (void)::fchmod(fd.get(), 0600);
  }
  return {};
}

}  // namespace vorrel::audit_ledger
