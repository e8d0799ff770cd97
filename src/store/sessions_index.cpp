#include "store/sessions_index.hpp"

#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/record_read.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "store/atomic.hpp"
#include "store/commit_log.hpp"
#include "store/data_root.hpp"
#include "store/journal.hpp"
#include "store/sessions_index_book.hpp"
#include "store/store_lock.hpp"
#include "store/tail_file.hpp"

namespace vorrel::store {

namespace fs = std::filesystem;
using core::json::Json;
using core::json::OrderedJson;

namespace {

OrderedJson rows_to_json(const std::vector<SessionMeta>& rows) {
  OrderedJson out = OrderedJson::array();
  for (const auto& row : rows) out.push_back(session_meta_to_json(row));
  return out;
}

}  // namespace

OrderedJson session_meta_to_json(const SessionMeta& row) {
  return core::records::to_json(row);
}

std::expected<SessionMeta, std::string> session_meta_from_json(const Json& value) {
  return core::records::read_json<SessionMeta>(value, "session");
}

std::string sessions_to_pretty_json(const std::vector<SessionMeta>& rows) {
  return core::json::pretty(rows_to_json(rows));
}

std::string sessions_to_compact_json(const std::vector<SessionMeta>& rows) {
  return core::json::compact(rows_to_json(rows));
}

void sort_sessions(std::vector<SessionMeta>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const SessionMeta& a, const SessionMeta& b) {
    if (a.pinned != b.pinned) return a.pinned;
    return a.updated_at > b.updated_at;
  });
}

fs::path sessions_index_path() {
  return app_data_root() / "sessions_index.json";
}

namespace {

// The index is written whole once its tail holds twice the file's bytes, but never for a tail
// shorter than this: an index of a few chats would otherwise be written whole every other turn
// (two disk syncs and a rename more a turn), where a restart replays a few hundred short lines.
constexpr std::uint64_t kTailBytesBeforeRewrite = 64 * 1024;

// One row's part of the pretty index text: the row printed on its own, indented one level.
std::string row_block(const SessionMeta& row) {
  std::string text = core::json::pretty(session_meta_to_json(row));
  std::string out;
  out.reserve(text.size() + 64);
  out += "  ";
  for (char c : text) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

struct IndexModel {
  std::mutex mutex;
  fs::path path;
  bool loaded = false;
  FileIdentity file;
  std::vector<SessionMeta> rows;  // waiting patches applied; sorted unless `sorted` is false
  bool sorted = true;             // deferred patches leave the order to the next reader or write
  std::unordered_map<std::string, std::pair<SessionMeta, std::string>> blocks;
  std::vector<std::pair<std::string, SessionMetaPatch>> waiting;
  // Rows whose newer copy is in the tail beside the index, not in the file yet.
  std::unordered_map<std::string, SessionMeta> tailed;
  bool tail_current = false;  // the tail on disk continues `file`
  FileIdentity tail_file;     // the tail as this model last read or wrote it
  std::uint64_t tail_bytes = 0;
  KeptTail tail_out;  // the tail, open between appends
  IndexWriteStats stats;

  fs::path tail_path() const { return path.parent_path() / "sessions_index.tail.jsonl"; }

  // Puts the rows of a tail written for the file just read over the file's copies; a tail of
  // another file is stale, and a half-written last line is ignored.
  void replay_tail() {
    std::ifstream in(tail_path(), std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line) || in.eof() || !tail_continues(line, file)) return;
    std::unordered_map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < rows.size(); ++i) at[rows[i].id] = i;
    while (std::getline(in, line) && !in.eof()) {
      auto value = core::json::parse(line);
      if (!value) break;
      auto row = session_meta_from_json(*value);
      if (!row) break;
      if (auto it = at.find(row->id); it != at.end()) {
        rows[it->second] = *row;
        tailed[row->id] = std::move(*row);
      }
    }
  }

  // After another process replaced the file: the stamps only the tail held are kept.
  void keep_tailed_stamps() {
    for (auto& row : rows)
      if (auto it = tailed.find(row.id);
          it != tailed.end() && it->second.updated_at > row.updated_at)
        row.updated_at = it->second.updated_at;
  }

  void apply_waiting(std::vector<SessionMeta>& list) const {
    for (const auto& [id, patch] : waiting)
      for (auto& row : list)
        if (row.id == id) patch.apply_to(row);
  }

  // Whether the model holds what the files at `current` hold (it need not read them).
  bool in_step(const fs::path& current) const {
    return loaded && current == path && identity_of(path) == file &&
           identity_of(tail_path()) == tail_file;
  }

  void keep_in_step(const fs::path& current) {
    if (in_step(current)) return;
    // Another process appended rows to the tail of the file this model holds: read both again.
    const bool tail_grew = loaded && current == path && identity_of(path) == file;
    const bool first = !loaded || current != path || tail_grew;
    if (current != path) {
      waiting.clear();
      blocks.clear();
    }
    path = current;
    const auto before = identity_of(path);
    rows = read_json_list<SessionMeta>(path, session_meta_from_json);
    file = identity_of(path);
    // The tail of an index set aside as damaged holds the newest copies of its rows: it goes aside
    // with it, before the next write replaces or removes it.
    if (before.exists && !file.exists && identity_of(tail_path()).exists)
      (void)detail::set_aside(tail_path());
    loaded = true;
    if (first) {
      tailed.clear();
      replay_tail();
    } else {
      keep_tailed_stamps();
    }
    tail_current = false;  // the next append starts a fresh tail with every tailed row
    tail_file = identity_of(tail_path());
    apply_waiting(rows);
    sort_sessions(rows);
    sorted = true;
  }

  const std::vector<SessionMeta>& sorted_rows() {
    if (!sorted) sort_sessions(rows);
    sorted = true;
    return rows;
  }

  std::string text_of(const std::vector<SessionMeta>& list) {
    if (list.empty()) return "[]";
    std::unordered_map<std::string, std::pair<SessionMeta, std::string>> next;
    std::string out = "[\n";
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& row = list[i];
      auto it = blocks.find(row.id);
      std::string block = it != blocks.end() && it->second.first == row
                              ? std::move(it->second.second)
                              : row_block(row);
      if (i != 0) out += ",\n";
      out += block;
      next[row.id] = {row, std::move(block)};
    }
    out += "\n]";
    blocks = std::move(next);
    return out;
  }

  std::expected<void, std::string> write(std::vector<SessionMeta> list) {
    apply_waiting(list);
    sort_sessions(list);
    const std::string text = text_of(list);
    if (auto written = atomic_write(path, text); !written) return written;
    rows = std::move(list);
    sorted = true;
    file = identity_of(path);
    waiting.clear();
    std::error_code ec;
    fs::remove(tail_path(), ec);
    tail_out.close();
    tail_file = identity_of(tail_path());
    tailed.clear();
    tail_current = false;
    tail_bytes = 0;
    ++stats.writes;
    stats.bytes += text.size();
    return {};
  }
};

// The rows of `ids` and of the waiting patches appended to the tail and synced; the index is
// rewritten instead when it does not exist yet or once the tail has grown past what it continues
// (kTailBytesBeforeRewrite).
// The append goes to the disk through the commit log: it is waited for here, unless `staged` takes
// the record's ticket for a caller that waits for it with others.
std::expected<void, std::string> commit_waiting(IndexModel& m,
                                                std::unordered_set<std::string> ids = {},
                                                commit_log::Ticket* staged = nullptr) {
  if (m.waiting.empty() && ids.empty()) return {};
  if (!m.file.exists) return m.write(m.rows);
  for (const auto& [id, patch] : m.waiting) ids.insert(id);
  for (const auto& row : m.rows)
    if (ids.contains(row.id)) m.tailed[row.id] = row;
  auto line = [](const SessionMeta& row) {
    return core::json::compact(session_meta_to_json(row)) + "\n";
  };
  std::string bytes;
  if (!m.tail_current) {
    bytes = tail_header(m.file);
    for (const auto& [id, row] : m.tailed) bytes += line(row);
  } else {
    for (const auto& id : ids)
      if (auto it = m.tailed.find(id); it != m.tailed.end()) bytes += line(it->second);
  }
  const std::uint64_t offset = m.tail_current ? m.tail_bytes : 0;
  auto appended = append_bytes(m.tail_path(), bytes, {.fresh = !m.tail_current}, m.tail_out);
  auto ticket = appended ? commit_log::record(m.tail_path(), offset, bytes, m.path, m.file)
                         : std::unexpected(appended.error());
  if (ticket && !staged) {
    if (auto durable = commit_log::make_durable(*ticket); !durable)
      ticket = std::unexpected(durable.error());
  }
  if (!ticket) {
    m.tail_current = false;  // part of it may be on disk: the next append starts afresh
    return std::unexpected(ticket.error());
  }
  if (staged) *staged = *ticket;
  m.tail_file = identity_of(m.tail_path());
  m.tail_bytes = offset + bytes.size();
  m.tail_current = true;
  m.waiting.clear();
  m.stats.bytes += bytes.size();
  if (m.tail_bytes > std::max(2 * static_cast<std::uint64_t>(m.file.size), kTailBytesBeforeRewrite))
    return m.write(m.rows);
  return {};
}

IndexModel& index_model() {
  static IndexModel* model = new IndexModel();  // outlives every writer thread
  return *model;
}

// Runs `body` on the model under the index's store lock, the model in step with the file first.
template <class Body>
auto with_index_locked(Body&& body) -> decltype(body(index_model())) {
  (void)ensure_data_dirs();
  const fs::path path = sessions_index_path();
  auto guard = store_lock::acquire(path);
  if (!guard) return std::unexpected(guard.error());
  auto& m = index_model();
  std::lock_guard lock(m.mutex);
  m.keep_in_step(path);
  return body(m);
}

}  // namespace

namespace detail {

std::expected<bool, std::string> change_row(std::string_view session_id,
                                            const std::function<void(SessionMeta&)>& change) {
  return with_index_locked([&](IndexModel& m) -> std::expected<bool, std::string> {
    if (!m.file.exists) return false;
    auto it = std::find_if(m.rows.begin(), m.rows.end(),
                           [&](const SessionMeta& r) { return r.id == session_id; });
    if (it == m.rows.end()) return false;
    const SessionMeta before = *it;
    change(*it);
    if (*it == before) return true;
    m.sorted = false;
    if (auto committed = commit_waiting(m, {std::string(session_id)}); !committed)
      return std::unexpected(committed.error());
    return true;
  });
}

}  // namespace detail

std::vector<SessionMeta> load_sessions_index() {
  (void)ensure_data_dirs();
  auto& m = index_model();
  std::lock_guard lock(m.mutex);
  m.keep_in_step(sessions_index_path());
  return m.sorted_rows();
}

std::optional<SessionMeta> find_session_meta(std::string_view session_id) {
  (void)ensure_data_dirs();
  auto& m = index_model();
  std::lock_guard lock(m.mutex);
  m.keep_in_step(sessions_index_path());
  const auto& rows = m.sorted_rows();
  const auto row = std::find_if(rows.begin(), rows.end(),
                                [&](const SessionMeta& r) { return r.id == session_id; });
  if (row == rows.end()) return std::nullopt;
  return *row;
}

std::expected<void, std::string> update_sessions_index(const IndexChange& change) {
  (void)ensure_data_dirs();
  const fs::path path = sessions_index_path();
  auto guard = store_lock::acquire(path);
  if (!guard) return std::unexpected(guard.error());
  auto& m = index_model();
  std::vector<SessionMeta> rows;
  bool waiting = false;
  {
    std::lock_guard lock(m.mutex);
    m.keep_in_step(path);
    // A damaged file was set aside by the read; one that could not be read is not replaced.
    if (m.file.exists && m.rows.empty()) {
      auto checked = read_json_list_for_update<SessionMeta>(path, session_meta_from_json);
      if (!checked) return std::unexpected(checked.error());
    }
    rows = m.sorted_rows();
    waiting = !m.waiting.empty() || !m.tailed.empty();
  }
  // `change` runs without the model's lock: it may read the index itself.
  const std::vector<SessionMeta> before = rows;
  if (auto changed = change(rows); !changed) return changed;
  std::lock_guard lock(m.mutex);
  if (rows == before && !waiting && m.waiting.empty()) return {};
  return m.write(std::move(rows));
}

namespace index_book {

namespace {

// Whether a touch of this row waits already: it stamps the row anew whenever it is replayed, so a
// later touch adds nothing to what the files will get.
bool touch_waits(const IndexModel& m, std::string_view session_id) {
  return std::any_of(m.waiting.begin(), m.waiting.end(), [&](const auto& w) {
    return w.first == session_id && w.second.only_touches();
  });
}

bool patch_locked(IndexModel& m, std::string_view session_id, const SessionMetaPatch& patch) {
  auto it = std::find_if(m.rows.begin(), m.rows.end(),
                         [&](const SessionMeta& r) { return r.id == session_id; });
  if (it == m.rows.end()) return false;
  patch.apply_to(*it);
  // Replayed over a file that someone else replaced meanwhile (a touch stamps that moment). A
  // streamed reply touches its row twice a second: one waiting touch serves them all.
  if (!patch.only_touches() || !touch_waits(m, session_id))
    m.waiting.emplace_back(std::string(session_id), patch);
  m.sorted = false;
  return true;
}

}  // namespace

bool patch_deferred(std::string_view session_id, const SessionMetaPatch& patch) {
  (void)ensure_data_dirs();
  auto& m = index_model();
  std::lock_guard lock(m.mutex);
  m.keep_in_step(sessions_index_path());
  return patch_locked(m, session_id, patch);
}

std::optional<bool> try_patch_deferred(std::string_view session_id, const SessionMetaPatch& patch) {
  auto& m = index_model();
  // A write holds the model's lock through its file work.
  std::unique_lock lock(m.mutex, std::try_to_lock);
  if (!lock) return std::nullopt;
  const auto path = sessions_index_path();
  // A touch of a row whose touch waits already needs no look at the files: whatever they hold
  // when the model next reads them, the waiting touch is replayed over it.
  if (patch.only_touches() && m.loaded && path == m.path && touch_waits(m, session_id) &&
      patch_locked(m, session_id, patch))
    return true;
  // A model in step with the files needs no folders made: they were when it read them.
  if (!m.in_step(path)) return std::nullopt;
  return patch_locked(m, session_id, patch);
}

bool has_waiting_patches() {
  auto& m = index_model();
  std::lock_guard lock(m.mutex);
  return !m.waiting.empty();
}

std::expected<void, std::string> flush() {
  bool tailed = false;
  {
    auto& m = index_model();
    std::lock_guard lock(m.mutex);
    tailed = !m.tailed.empty();
  }
  if (!has_waiting_patches() && !tailed) return {};
  return update_sessions_index(
      [](std::vector<SessionMeta>&) -> std::expected<void, std::string> { return {}; });
}

std::expected<void, std::string> commit() {
  if (!has_waiting_patches()) return {};
  return with_index_locked(
      [](IndexModel& m) -> std::expected<void, std::string> { return commit_waiting(m); });
}

std::expected<commit_log::Ticket, std::string> stage_commit() {
  if (!has_waiting_patches()) return commit_log::Ticket{0};
  return with_index_locked([](IndexModel& m) -> std::expected<commit_log::Ticket, std::string> {
    commit_log::Ticket ticket = 0;
    if (auto staged = commit_waiting(m, {}, &ticket); !staged)
      return std::unexpected(staged.error());
    return ticket;
  });
}

void discard() {
  auto& m = index_model();
  std::lock_guard lock(m.mutex);
  m.loaded = false;
  m.rows.clear();
  m.sorted = true;
  m.blocks.clear();
  m.waiting.clear();
  m.tailed.clear();
  m.tail_current = false;
  m.tail_bytes = 0;
}

IndexWriteStats stats() {
  auto& m = index_model();
  std::lock_guard lock(m.mutex);
  return m.stats;
}

void reset_stats() {
  auto& m = index_model();
  std::lock_guard lock(m.mutex);
  m.stats = {};
}

}  // namespace index_book

std::expected<std::string, std::string> new_uuid_v4() {
  std::array<unsigned char, 16> b{};
  std::size_t got = 0;
  while (got < b.size()) {
    const ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("random source: " + store_lock::os_error_text(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

std::expected<SessionMeta, std::string> new_session_meta(std::optional<std::string_view> project_id,
                                                         std::optional<std::string_view> title,
                                                         bool scheduled) {
  SessionMeta row;
  if (project_id) {
    const std::string_view trimmed = core::text::trim(*project_id);
    if (!trimmed.empty() && trimmed != kGeneralProjectId) row.project_id = std::string(trimmed);
  }
  auto id = new_uuid_v4();
  if (!id) return std::unexpected(id.error());
  row.id = std::move(*id);
  row.created_at = row.updated_at = core::clock().now();
  row.title = title ? std::string(*title) : std::string(kDefaultSessionTitle);
  row.scheduled = scheduled;
  return row;
}

std::expected<SessionMeta, std::string> create_session(std::optional<std::string_view> project_id,
                                                       std::optional<std::string_view> title,
                                                       bool scheduled) {
  (void)ensure_general_workspace_dir();
  auto made = new_session_meta(project_id, title, scheduled);
  if (!made) return std::unexpected(made.error());
  SessionMeta row = std::move(*made);

  auto indexed = update_sessions_index([&](std::vector<SessionMeta>& rows) {
    rows.insert(rows.begin(), row);
    return std::expected<void, std::string>{};
  });
  if (!indexed) return std::unexpected(indexed.error());

  // The index lock is released by now: never hold two store locks at once.
  std::error_code ec;
  fs::create_directories(session_dir(row.id), ec);
  if (ec) return std::unexpected(store_lock::os_error_text(ec.value()));
  auto journal = journal_path(row.id);
  if (!journal) return std::unexpected(journal.error());
  auto guard = store_lock::acquire(*journal);
  if (!guard) return std::unexpected(guard.error());
  if (auto written = atomic_write(*journal, "[]"); !written)
    return std::unexpected(written.error());
  return row;
}

std::expected<void, std::string> upsert_session_meta(const SessionMeta& row) {
  // A known row: one synced line of the tail. A new one: the whole index.
  auto changed = detail::change_row(row.id, [&](SessionMeta& stored) { stored = row; });
  if (!changed) return std::unexpected(changed.error());
  if (*changed) return {};
  return update_sessions_index([&](std::vector<SessionMeta>& rows) {
    auto it = std::find_if(rows.begin(), rows.end(),
                           [&](const SessionMeta& r) { return r.id == row.id; });
    if (it != rows.end()) {
      *it = row;
    } else {
      rows.insert(rows.begin(), row);
    }
    return std::expected<void, std::string>{};
  });
}

std::expected<SessionMeta, std::string> rename_session(std::string_view session_id,
                                                       std::string_view title) {
  const std::string_view trimmed = core::text::trim(title);
  if (trimmed.empty()) return std::unexpected(std::string("title empty"));
  SessionMeta changed;
  auto updated = update_sessions_index(
      [&](std::vector<SessionMeta>& rows) -> std::expected<void, std::string> {
        auto it = std::find_if(rows.begin(), rows.end(),
                               [&](const SessionMeta& r) { return r.id == session_id; });
        if (it == rows.end()) return std::unexpected(std::string("session not found"));
        it->title = std::string(trimmed);
        it->updated_at = core::clock().now();
        changed = *it;
        return {};
      });
  if (!updated) return std::unexpected(updated.error());
  return changed;
}

std::expected<bool, std::string> remove_session_meta(std::string_view session_id) {
  bool removed = false;
  auto updated = update_sessions_index([&](std::vector<SessionMeta>& rows) {
    auto it = std::find_if(rows.begin(), rows.end(),
                           [&](const SessionMeta& r) { return r.id == session_id; });
    if (it != rows.end()) {
      rows.erase(it);
      removed = true;
    }
    return std::expected<void, std::string>{};
  });
  if (!updated) return std::unexpected(updated.error());
  return removed;
}

void clear_general_project_ids() {
  (void)update_sessions_index([](std::vector<SessionMeta>& rows) {
    for (auto& row : rows) {
      if (row.project_id && *row.project_id == kGeneralProjectId) row.project_id.reset();
    }
    return std::expected<void, std::string>{};
  });
}

std::expected<void, std::string> reassign_sessions_project(std::string_view old_project_id,
                                                           std::string_view new_project_id) {
  return update_sessions_index([&](std::vector<SessionMeta>& rows) {
    for (auto& row : rows) {
      if (row.project_id && *row.project_id == old_project_id) {
        row.project_id = std::string(new_project_id);
      }
    }
    return std::expected<void, std::string>{};
  });
}

}  // namespace vorrel::store
