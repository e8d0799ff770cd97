#include "diagnostics/tool_ledger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <mutex>
#include <system_error>

#include "core/fs.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "store/data_root.hpp"

namespace vorrel::audit_ledger {

namespace {

std::mutex& ledger_mutex() {
  static std::mutex m;
  return m;
}

std::string errno_text() {
  return core::fs::error_text(errno);
}

std::filesystem::path temp_path(const std::filesystem::path& path) {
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
    if (core::text::trim_unicode(line).empty() || !core::text::is_valid_utf8(line)) continue;
    ++total;
    lines.push_back(std::move(line));
    if (lines.size() > kLargeLineBudget) lines.pop_front();
  }
  in.close();
  const std::size_t keep = total > kSmallLineBudget ? std::min(total, kLargeLineBudget) : total / 2;
  if (keep == 0) {
    (void)::truncate(path.c_str(), 0);
    return 0;
  }
  while (lines.size() > keep) lines.pop_front();
  const auto temp = temp_path(path);
  core::fs::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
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

std::expected<void, std::string> try_append(const ToolLedgerEntry& entry) {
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
    core::fs::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (!fd) return std::unexpected("open: " + errno_text());
    // One write for the line and its feed, so that concurrent writers never interleave a line.
    line.push_back('\n');
    if (auto w = core::fs::write_all(fd.get(), line); !w)
      return std::unexpected("write: " + core::fs::error_text(w.error()));
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > kSizeBudgetBytes)
    if (auto rotated = rotate(path); !rotated) return std::unexpected(rotated.error());
  return {};
}

void append(const ToolLedgerEntry& entry) {
  if (auto done = try_append(entry); !done)
    logging::warn(kLogTarget, "append failed: " + done.error());
}

void install_as_session_ledger() {
  session_manager::events::set_tool_ledger_sink(&append);
}

}  // namespace vorrel::audit_ledger
