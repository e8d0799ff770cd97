#include "store/journal_book.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <boost/asio/steady_timer.hpp>

#include "core/logging.hpp"
#include "core/runtime.hpp"
#include "store/atomic.hpp"
#include "store/commit_log.hpp"
#include "store/data_root.hpp"
#include "store/journal_rows.hpp"
#include "store/session_id.hpp"
#include "store/sessions_index_book.hpp"
#include "store/store_lock.hpp"
#include "store/tail_file.hpp"

namespace vorrel::store {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeepOpen = 32;
// What an open journal keeps of its rows at hand: the last ones, and earlier ones while their
// texts come to at most this many bytes. The others are read back from the files when asked for.
constexpr std::size_t kHeldRows = 16;
constexpr std::size_t kHeldBytes = 256 * 1024;

std::string compact_text(const ChatMessageStored& m) {
  return core::json::compact(message_to_json(m));
}

// How much of a message the files (journal and tail) already hold: every field but the texts as
// the model has it, and the first `content` and `thought` bytes of its texts. A streamed message
// only grows, so its next tail line need carry only what was added (a delta line, below).
struct OnDisk {
  bool held = false;  // unset: the files lack the message or hold another form of it
  bool has_thought = false;
  std::size_t content = 0, thought = 0;
  std::chrono::system_clock::time_point created_at{};

  static OnDisk of(const ChatMessageStored& m) {
    return {true, m.thought.has_value(), m.content.size(), m.thought ? m.thought->size() : 0,
            m.created_at};
  }
};

std::int64_t nanos_between(std::chrono::system_clock::time_point from,
                           std::chrono::system_clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
}

// Whether `next` is `before` with text added at the end of its content and thought (its time may
// differ: a checkpoint stamps it anew).
bool only_grows(const ChatMessageStored& before, const ChatMessageStored& next) {
  if (next.role != before.role || next.is_error != before.is_error ||
      next.attachments != before.attachments || next.marker != before.marker)
    return false;
  if (!next.content.starts_with(before.content)) return false;
  if (!before.thought) return true;
  return next.thought && next.thought->starts_with(*before.thought);
}

bool at_char_start(const std::string& text, std::size_t at) {
  return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// A tail line that extends a message the files hold: its id, how far its time moved since the
// files' copy (a checkpoint stamps the message anew; nanoseconds, a fraction of the bytes of the
// time as text), and the text added to its content (and thought) at the byte offset where the
// files' copy ends.
//   {"delta":"<id>","dt":500123456,"at":120,"text":"…","thoughtAt":4,"thought":"…"}
// Lines of earlier builds carry the new time as text under "createdAt"; both are read.
// The line is the compact text of that record, its members in that order, written straight into
// `out` (a reply's checkpoint writes one twice a second). False, with nothing written, when an
// offset falls inside a character: the whole message is written then.
bool append_delta_line(std::string& out, const ChatMessageStored& m, const OnDisk& d) {
  if (!at_char_start(m.content, d.content)) return false;
  const std::size_t thought_at = d.has_thought ? d.thought : 0;
  const bool thought_grew = m.thought && (!d.has_thought || m.thought->size() != d.thought);
  if (thought_grew && !at_char_start(*m.thought, thought_at)) return false;
  const std::size_t added = m.content.size() - std::min(d.content, m.content.size()) +
                            (thought_grew ? m.thought->size() - thought_at : 0);
  out.reserve(out.size() + m.id.size() + added + 96);
  auto number = [&out](auto value) { fmt::format_to(std::back_inserter(out), "{}", value); };
  out += R"({"delta":)";
  core::json::append_string(out, m.id);
  out += R"(,"dt":)";
  number(nanos_between(d.created_at, m.created_at));
  out += R"(,"at":)";
  number(d.content);
  out += R"(,"text":)";
  core::json::append_string(out, std::string_view(m.content).substr(d.content));
  if (thought_grew) {
    out += R"(,"thoughtAt":)";
    number(thought_at);
    out += R"(,"thought":)";
    core::json::append_string(out, std::string_view(*m.thought).substr(thought_at));
  }
  out += '}';
  return true;
}

std::size_t text_bytes(const ChatMessageStored& m) {
  return m.content.size() + (m.thought ? m.thought->size() : 0);
}

// A delta line as it is read: the fields `append_delta_line` writes, and the time of lines of
// earlier builds. The line is written by hand, not from this list, to keep a checkpoint's cost to
// the bytes it adds.
struct DeltaLine {
  std::string delta;
  std::optional<std::int64_t> dt;
  std::optional<std::chrono::system_clock::time_point> created_at;
  std::uint64_t at = 0;
  std::string text;
  std::optional<std::uint64_t> thought_at;
  std::optional<std::string> thought;
  static constexpr auto fields() {
    using R = DeltaLine;
    namespace r = core::records;
    return std::tuple{r::field("delta", &R::delta),
                      r::omitted_field("dt", &R::dt),
                      r::omitted_field("createdAt", &R::created_at),
                      r::field("at", &R::at),
                      r::field("text", &R::text),
                      r::omitted_field("thoughtAt", &R::thought_at),
                      r::omitted_field("thought", &R::thought)};
  }
};

// Folds a delta line into `m`, the copy it extends; false when the line does not fit it (another
// id, or a text not as long as the offset says).
bool extend(ChatMessageStored& m, const core::json::Json& line) {
  const auto d = core::records::read_json<DeltaLine>(line, "delta");
  if (!d || d->delta != m.id || m.content.size() != d->at) return false;
  // The time the line stamps, else the files' copy's moved by `dt`.
  std::chrono::system_clock::time_point created_at = m.created_at;
  if (d->dt)
    created_at += std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::nanoseconds(*d->dt));
  else if (d->created_at)
    created_at = *d->created_at;
  else
    return false;
  if (d->thought) {
    if (!d->thought_at || m.thought.value_or("").size() != *d->thought_at) return false;
    m.thought = m.thought.value_or("") + *d->thought;
  }
  m.content += d->text;
  m.created_at = created_at;
  return true;
}

// Where the files hold a row: a row of `messages.json` or a whole line of the tail, and the
// tail's delta lines that extend it, in order.
struct RowPlace {
  enum class In : std::uint8_t { Nowhere, File, Tail };
  In in = In::Nowhere;
  ByteSpan base;
  std::vector<ByteSpan> deltas;
  bool verbatim = false;  // the base's bytes are the row's compact text, and no delta follows
  bool current = false;   // the files hold the row as the model has it (not an earlier form)

  bool holds_current() const { return current && in != In::Nowhere; }
};

struct Row {
  std::string id;
  // Let go of once the files hold the row as it is and it is no longer among the last ones.
  std::unique_ptr<ChatMessageStored> held;
  OnDisk on_disk;  // of a row let go of: of the row as it is
  RowPlace place;
};

// Reads rows back from the files as the model last read or wrote them.
struct Readers {
  SpanReader file, tail;
};

struct OpenJournal {
  std::mutex mutex;
  std::string session_id;
  fs::path root;  // the data root `path` lies under
  fs::path path, tail;
  std::vector<Row> rows;
  std::unordered_map<std::string, std::size_t> index;
  // Where `let_go` got to, so that each call looks only at what changed since the one before: an
  // append costs the same at ten and at ten thousand rows.
  struct Window {
    std::size_t begin = 0;  // the first row the kept bytes reach back to
    std::size_t bytes = 0;  // the text bytes of the rows from `begin` to the end
    std::size_t swept = 0;  // every row before it was let go of, unless the files lacked it
  } window;
  FileIdentity file;  // `messages.json` as this model last read or wrote it
  // Why `messages.json`, though there, could not be read: the model then lacks its rows, and it
  // is never written whole over them.
  std::optional<std::string> unreadable;
  FileIdentity tail_file;  // the tail the rows' tail places are in
  // Changed since the last tail append, in order of change.
  std::vector<std::string> unwritten;
  std::unordered_set<std::string> unwritten_set;
  // In the model but not in `messages.json` (in the tail or unwritten).
  std::unordered_set<std::string> since_file;
  bool tail_current = false;           // the tail on disk continues `file`
  std::uint64_t tail_bytes = 0;        // written to the current tail
  KeptTail tail_out;                   // the tail, open between appends
  store_lock::KeptLockFile lock_file;  // the store lock's file, open between locks on the lane
  std::uint64_t last_used = 0;

  bool clean() const { return unwritten.empty() && since_file.empty(); }

  Readers readers() const { return {SpanReader(path, file), SpanReader(tail, tail_file)}; }

  // The row as the files hold it, or nothing (logged) when they no longer do.
  std::optional<ChatMessageStored> read_back(std::size_t i, Readers& r) const {
    const Row& row = rows[i];
    auto read = [&]() -> std::optional<ChatMessageStored> {
      if (!row.place.holds_current()) return std::nullopt;
      auto& base = row.place.in == RowPlace::In::File ? r.file : r.tail;
      const auto bytes = base.read(row.place.base);
      if (!bytes) return std::nullopt;
      const auto value = core::json::parse(*bytes, {.reject_duplicate_keys = true});
      if (!value) return std::nullopt;
      auto m = message_from_json(*value);
      if (!m || m->id != row.id) return std::nullopt;
      for (const auto& span : row.place.deltas) {
        const auto line = r.tail.read(span);
        if (!line) return std::nullopt;
        const auto delta = core::json::parse(*line);
        if (!delta || !extend(*m, *delta)) return std::nullopt;
      }
      return std::move(*m);
    };
    auto m = read();
    if (!m)
      logging::error(kLogTarget, "journal row could not be read back from its files",
                     {{"path", path.string()}, {"id", row.id}});
    return m;
  }

  std::optional<ChatMessageStored> copy_of(std::size_t i, Readers& r) const {
    if (rows[i].held) return *rows[i].held;
    return read_back(i, r);
  }

  // Copies of the rows from `begin` on; a row the files no longer hold is left out (logged), or
  // with `whole` makes the answer nothing.
  std::optional<std::vector<ChatMessageStored>> copies(
      std::size_t begin, bool whole,
      std::size_t end = std::numeric_limits<std::size_t>::max()) const {
    auto r = readers();
    end = std::min(end, rows.size());
    std::vector<ChatMessageStored> out;
    out.reserve(end - std::min(begin, end));
    for (std::size_t i = begin; i < end; ++i) {
      auto m = copy_of(i, r);
      if (m) {
        out.push_back(std::move(*m));
      } else if (whole) {
        return std::nullopt;
      }
    }
    return out;
  }

  // Row `i` at hand again, read back when it was let go of; false when the files no longer hold
  // it.
  bool hold(std::size_t i) {
    if (rows[i].held) return true;
    auto r = readers();
    auto m = read_back(i, r);
    if (!m) return false;
    rows[i].held = std::make_unique<ChatMessageStored>(std::move(*m));
    return true;
  }

  // The text bytes of row `i`, held or let go of (whose on-disk figures are of the row as it is).
  std::size_t row_text_bytes(std::size_t i) const {
    const Row& row = rows[i];
    return row.held ? text_bytes(*row.held) : row.on_disk.content + row.on_disk.thought;
  }

  // Row `i`'s text went from `before` to `after` bytes.
  void resized(std::size_t i, std::size_t before, std::size_t after) {
    if (i >= window.begin) window.bytes = window.bytes - std::min(window.bytes, before) + after;
  }

  // Every row looked at again by the next `let_go` (after the rows were replaced).
  void reset_window() {
    window = {};
    for (std::size_t i = 0; i < rows.size(); ++i) window.bytes += row_text_bytes(i);
  }

  // Appends the compact text of row `i`: the bytes the files hold when they are that text.
  bool append_text(std::size_t i, Readers& r, std::string& out) const {
    const Row& row = rows[i];
    if (row.held) {
      out += compact_text(*row.held);
      return true;
    }
    if (row.place.verbatim && row.place.deltas.empty()) {
      auto& base = row.place.in == RowPlace::In::File ? r.file : r.tail;
      const auto bytes = base.read(row.place.base);
      if (bytes) out += *bytes;
      if (bytes) return true;
    }
    const auto m = read_back(i, r);
    if (m) out += compact_text(*m);
    return m.has_value();
  }

  // Lets go of the rows the files hold as they are, except the last `kHeldRows` and those from
  // which the texts to the end come to at most `kHeldBytes`. The window of kept bytes only moves
  // on (a row replaced by a shorter text keeps it where it was until the rows are replaced), and
  // the rows before it are looked at once each: a row the files lacked then stays held until it
  // is one of `now_current` (rows its caller just wrote) or the rows are looked at again.
  void let_go(const std::vector<std::size_t>& now_current = {}) {
    while (window.bytes > kHeldBytes && window.begin < rows.size())
      window.bytes -= std::min(window.bytes, row_text_bytes(window.begin++));
    const std::size_t until =
        std::min(window.begin, rows.size() - std::min(rows.size(), kHeldRows));
    for (; window.swept < until; ++window.swept) let_go_of(window.swept);
    for (const std::size_t i : now_current)
      if (i < window.swept) let_go_of(i);
  }

  void let_go_of(std::size_t i) {
    Row& row = rows[i];
    if (row.held && row.place.holds_current()) row.held.reset();
  }

  void mark(const std::string& id) {
    since_file.insert(id);
    if (unwritten_set.insert(id).second) unwritten.push_back(id);
  }

  // Replace-or-append; returns false when the stored copy is newer. A message passed as an
  // rvalue is moved into the model (a streamed reply's checkpoint is not copied twice).
  template <class Message>
  bool put(Message&& m, bool upsert_rule) {
    std::size_t at = rows.size();
    if (auto it = index.find(m.id); it != index.end()) {
      at = it->second;
      Row& row = rows[at];
      // A row let go of is as the files hold it, and so is its time.
      const auto stored_at = row.held ? row.held->created_at : row.on_disk.created_at;
      if (upsert_rule && m.created_at < stored_at) return false;
      const std::size_t before = row_text_bytes(at);
      // The files' copy stays a prefix of the model's only while the message just grows.
      if (!hold(at) || !only_grows(*row.held, m)) row.on_disk.held = false;
      if (row.held) {
        *row.held = std::forward<Message>(m);
      } else {
        row.held = std::make_unique<ChatMessageStored>(std::forward<Message>(m));
      }
      row.place.current = false;
      resized(at, before, text_bytes(*row.held));
    } else {
      index.emplace(m.id, at);
      rows.push_back({m.id, std::make_unique<ChatMessageStored>(std::forward<Message>(m)), {}, {}});
      resized(at, 0, text_bytes(*rows[at].held));
    }
    mark(rows[at].id);
    return true;
  }

  // Folds a delta line of the tail at `span` into the row it extends; false when the line does
  // not fit the model (no such message, or its text is not as long as the offset says).
  bool fold(const core::json::Json& line, ByteSpan span) {
    if (!line.is_object()) return false;
    const auto id = line.find("delta");
    if (id == line.end() || !id->is_string()) return false;
    const auto it = index.find(id->get<std::string>());
    if (it == index.end() || !hold(it->second)) return false;
    Row& row = rows[it->second];
    const std::size_t before = text_bytes(*row.held);
    if (!extend(*row.held, line)) return false;
    resized(it->second, before, text_bytes(*row.held));
    row.place.deltas.push_back(span);
    row.place.verbatim = false;
    row.place.current = row.place.in != RowPlace::In::Nowhere;
    row.on_disk = OnDisk::of(*row.held);
    mark(row.id);
    return true;
  }

  void assign(std::vector<ChatMessageStored> list) {
    rows.clear();
    index.clear();
    rows.reserve(list.size());
    for (auto& m : list) {
      index[m.id] = rows.size();  // a repeated id: the last copy is the one replaced
      rows.push_back({m.id, nullptr, OnDisk::of(m), {}});
      rows.back().held = std::make_unique<ChatMessageStored>(std::move(m));
    }
    reset_window();
  }

  // Reads `messages.json`, with the place of each row when the text is a list the load accepts
  // and the file stayed the same while it was read.
  void load_file() {
    const bool was_unreadable = unreadable.has_value();
    unreadable.reset();
    for (int attempt = 0; attempt < 3; ++attempt) {
      const auto before = identity_of(path);
      const auto bytes = detail::read_file_bytes(path);
      if (!bytes) {
        unreadable =
            fmt::format("read {}: {}", path.string(), store_lock::os_error_text(bytes.error()));
        if (!was_unreadable) logging::error(kLogTarget, *unreadable);
        assign({});
        file = before;
        return;
      }
      if (identity_of(path) != before) continue;
      auto list = split_message_list(*bytes);
      if (!list) break;
      std::vector<ChatMessageStored> messages;
      messages.reserve(list->size());
      for (auto& row : *list) messages.push_back(std::move(row.message));
      assign(std::move(messages));
      for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i].place = {RowPlace::In::File, (*list)[i].span, {}, false, true};
      file = before;
      return;
    }
    // Anything else is the whole load's to judge (and a damaged file is set aside).
    const auto before = identity_of(path);
    assign(read_messages_file(path));
    file = identity_of(path);
    // The tail of a journal set aside as damaged goes aside with it: it may hold the chat's latest
    // messages, and the next append would start a fresh tail in its place.
    if (before.exists && !file.exists && identity_of(tail).exists) (void)detail::set_aside(tail);
  }

  // Replays a tail written for the file just read; a tail of another file is stale.
  void replay_tail() {
    tail_file = {};
    const auto seen = identity_of(tail);
    std::ifstream in(tail, std::ios::binary);
    if (!in) return;
    std::string header;
    if (!std::getline(in, header) || in.eof() || !tail_continues(header, file)) return;
    tail_file = seen;
    std::uint64_t at = header.size() + 1;
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // no line end: cut short by a crash
      const ByteSpan span{at, line.size()};
      at += line.size() + 1;
      auto value = core::json::parse(line);
      if (!value) break;
      if (value->is_object() && value->contains("delta")) {
        if (!fold(*value, span)) break;
        continue;
      }
      auto m = message_from_json(*value);
      if (!m) break;
      const std::string id = m->id;
      put(std::move(*m), false);
      Row& row = rows[index.at(id)];
      row.place = {RowPlace::In::Tail, span, {}, false, true};
      row.on_disk = OnDisk::of(*row.held);
    }
  }

  void load() {
    load_file();
    since_file.clear();
    unwritten.clear();
    unwritten_set.clear();
    replay_tail();
    tail_current = false;  // the next append starts a fresh tail with everything unwritten
    let_go();
  }

  // Reads the file again when someone else replaced it, keeping what the model has not written.
  void keep_in_step() {
    // A file that could not be read is tried again each time.
    if (!unreadable && identity_of(path) == file) return;
    std::vector<ChatMessageStored> kept;
    {
      auto r = readers();
      for (std::size_t i = 0; i < rows.size(); ++i)
        if (since_file.contains(rows[i].id))
          if (auto m = copy_of(i, r)) kept.push_back(std::move(*m));
    }
    load_file();
    since_file.clear();
    unwritten.clear();
    unwritten_set.clear();
    for (auto& m : kept) put(std::move(m), true);
    tail_current = false;
    let_go();
  }
};

struct SessionIdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};

struct Book {
  using Open = std::unordered_map<std::string, std::shared_ptr<OpenJournal>>;
  std::mutex mutex;
  Open open;  // by the journal's path
  // The same journals by session id: a journal's every write looks it up, and its path would be
  // made from the data root each time. Each entry is one of `open`'s (whose elements stay where
  // they are) and goes with it; it answers only while the data root is still the journal's.
  std::unordered_map<std::string, Open::value_type*, SessionIdHash, std::equal_to<>> by_session;
  std::uint64_t clock = 0;
  journal_book::Scheduler scheduler;
  std::atomic<bool> timer_pending{false};
  std::mutex stats_mutex;
  JournalWriteStats stats;

  void count_tail(std::size_t bytes) {
    std::lock_guard lock(stats_mutex);
    ++stats.tail_appends;
    stats.tail_bytes += bytes;
  }
  void count_full(std::size_t bytes) {
    std::lock_guard lock(stats_mutex);
    ++stats.full_writes;
    stats.full_bytes += bytes;
  }

  std::vector<std::shared_ptr<OpenJournal>> all() {
    std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<OpenJournal>> out;
    for (auto& [k, j] : open) out.push_back(j);
    return out;
  }

  // Closes the least recently used clean journals past the cap. A journal someone outside the
  // book holds stays open: its holder may be about to write into it, and a write into a journal
  // the book forgot would never reach the disk (the next open reads the file without it). Copies
  // are handed out only under the book's lock, so a count of one cannot grow while it is held; a
  // holder just letting go only delays the closing.
  void evict_locked() {
    while (open.size() > kKeepOpen) {
      std::string victim;
      std::uint64_t oldest = UINT64_MAX;
      for (auto& [key, j] : open) {
        if (j.use_count() > 1) continue;
        std::unique_lock jl(j->mutex, std::try_to_lock);
        if (jl && j->clean() && j->last_used < oldest) {
          oldest = j->last_used;
          victim = key;
        }
      }
      if (victim.empty()) return;
      erase_locked(open.find(victim));
    }
  }

  void erase_locked(Open::iterator it) {
    if (const auto by = by_session.find(it->second->session_id);
        by != by_session.end() && by->second == &*it)
      by_session.erase(by);
    open.erase(it);
  }

  void clear_locked() {
    by_session.clear();
    open.clear();
  }

  // The open journal of `session_id`, or null; errors: a refused id.
  std::expected<std::shared_ptr<OpenJournal>, std::string> find_locked(
      std::string_view session_id) {
    const fs::path& root = current_data_root();
    if (const auto by = by_session.find(session_id);
        by != by_session.end() && by->second->second->root.native() == root.native())
      return by->second->second;
    auto path = journal_path(session_id);
    if (!path) return std::unexpected(path.error());
    const auto it = open.find(path->string());
    if (it == open.end()) return nullptr;
    by_session.insert_or_assign(std::string(session_id), &*it);
    return it->second;
  }
};

std::atomic<journal_book::HoldHook> hold_hook{nullptr};

// Between a writer taking its journal out of the book and locking it.
void on_hold(std::string_view session_id) {
  if (const auto hook = hold_hook.load(std::memory_order_acquire)) hook(session_id);
}

Book& book() {
  static Book* b = new Book();  // outlives every writer thread
  return *b;
}

// Whether a journal that is not open is opened: by a writer always, by a reader only when its
// files are there. A read of a session that has no journal answers nothing and keeps nothing, so
// that ids which name no chat cost no memory however many are asked for.
enum class Opening : std::uint8_t { Always, IfOnDisk };

bool on_disk(const fs::path& journal) {
  std::error_code ec;
  return fs::exists(journal, ec) || fs::exists(journal_tail_path(journal), ec);
}

// The journal of `session_id`, opened when needed; null when `opening` leaves it closed.
std::expected<std::shared_ptr<OpenJournal>, std::string> journal_for(
    std::string_view session_id, Opening opening = Opening::Always) {
  auto& b = book();
  std::lock_guard lock(b.mutex);
  auto found = b.find_locked(session_id);
  if (!found) return std::unexpected(found.error());
  auto j = std::move(*found);
  const bool fresh = !j;
  if (fresh) {
    auto path = journal_path(session_id);
    if (!path) return std::unexpected(path.error());
    if (opening == Opening::IfOnDisk && !on_disk(*path)) return nullptr;
    j = std::make_shared<OpenJournal>();
    j->session_id = std::string(session_id);
    j->root = current_data_root();
    j->path = *path;
    j->tail = journal_tail_path(*path);
    auto& slot = *b.open.try_emplace(path->string(), j).first;
    b.by_session.insert_or_assign(j->session_id, &slot);
  }
  j->last_used = ++b.clock;
  if (fresh) {
    std::lock_guard jl(j->mutex);
    j->load();
  }
  b.evict_locked();
  return j;
}

std::string unreadable_row(const OpenJournal& j, std::size_t i) {
  return fmt::format("journal row {} could not be read back from its files", j.rows[i].id);
}

// The lines of what changed since the last append, under the store lock the caller holds, with
// the model in step with the files. Every append is recorded in the commit log; with `sync` it is
// on the disk before the call returns, or once the ticket `staged` takes is waited for.
std::expected<void, std::string> append_tail_with_lock(OpenJournal& j, bool sync,
                                                       commit_log::Ticket* staged = nullptr) {
  std::string bytes;
  struct Line {
    std::size_t row;
    ByteSpan span;
    bool delta;
  };
  std::vector<Line> written;
  if (!j.tail_current) {
    // A fresh tail: the header, then everything the file lacks, whole. Rows let go of are read
    // from the tail this one replaces before it is emptied.
    bytes = tail_header(j.file);
    auto r = j.readers();
    for (std::size_t i = 0; i < j.rows.size(); ++i) {
      if (!j.since_file.contains(j.rows[i].id)) continue;
      const std::size_t start = bytes.size();
      if (!j.append_text(i, r, bytes)) return std::unexpected(unreadable_row(j, i));
      written.push_back({i, {start, bytes.size() - start}, false});
      bytes += "\n";
    }
  } else {
    // A message the files hold an earlier form of gets only what it gained.
    for (const auto& id : j.unwritten) {
      const auto it = j.index.find(id);
      if (it == j.index.end()) continue;
      const std::size_t i = it->second;
      if (!j.hold(i)) return std::unexpected(unreadable_row(j, i));
      const Row& row = j.rows[i];
      const std::size_t start = bytes.size();
      const bool delta = row.on_disk.held && append_delta_line(bytes, *row.held, row.on_disk);
      if (!delta) bytes += compact_text(*row.held);
      written.push_back({i, {start, bytes.size() - start}, delta});
      bytes += "\n";
    }
  }
  const std::uint64_t offset = j.tail_current ? j.tail_bytes : 0;
  auto appended = append_bytes(j.tail, bytes, {.fresh = !j.tail_current}, j.tail_out);
  auto ticket = appended ? commit_log::record(j.tail, offset, bytes, j.path, j.file)
                         : std::unexpected(appended.error());
  if (ticket && sync && !staged) {
    if (auto durable = commit_log::make_durable(*ticket); !durable)
      ticket = std::unexpected(durable.error());
  }
  if (!ticket) {
    // Part of it may be on disk: the next append starts the tail afresh.
    j.tail_current = false;
    return std::unexpected(ticket.error());
  }
  if (staged) *staged = *ticket;
  if (!j.tail_current) j.tail_file = identity_of(j.tail);
  std::vector<std::size_t> now_current;
  now_current.reserve(written.size());
  for (const auto& line : written) {
    now_current.push_back(line.row);
    Row& row = j.rows[line.row];
    const ByteSpan span{offset + line.span.at, line.span.size};
    if (line.delta) {
      row.place.deltas.push_back(span);
      row.place.verbatim = false;
      row.place.current = row.place.in != RowPlace::In::Nowhere;
    } else {
      row.place = {RowPlace::In::Tail, span, {}, true, true};
    }
    if (row.held) row.on_disk = OnDisk::of(*row.held);
  }
  j.tail_bytes = offset + bytes.size();
  j.tail_current = true;
  j.unwritten.clear();
  j.unwritten_set.clear();
  j.let_go(now_current);
  book().count_tail(bytes.size());
  return {};
}

std::expected<void, std::string> append_tail_locked(OpenJournal& j, bool sync = false,
                                                    commit_log::Ticket* staged = nullptr) {
  if (j.unwritten.empty()) return {};
  auto guard = store_lock::acquire(j.path);
  if (!guard) return std::unexpected(guard.error());
  j.keep_in_step();
  return append_tail_with_lock(j, sync, staged);
}

// Whether the rows changed since the last append can be appended without reading the files: the
// tail on disk continues the file as the model has it and every changed row is at hand.
bool appends_without_reading(const OpenJournal& j) {
  if (!j.tail_current || j.unreadable) return false;
  for (const auto& id : j.unwritten)
    if (const auto it = j.index.find(id); it != j.index.end() && !j.rows[it->second].held)
      return false;
  return true;
}

std::expected<void, std::string> write_file_locked(OpenJournal& j, bool always = false) {
  auto guard = store_lock::acquire(j.path);
  if (!guard) return std::unexpected(guard.error());
  j.keep_in_step();
  if (j.unreadable) return std::unexpected(*j.unreadable);
  if (!always && j.clean() && j.file.exists) return {};
  std::string text = "[";
  std::vector<ByteSpan> spans(j.rows.size());
  {
    auto r = j.readers();
    for (std::size_t i = 0; i < j.rows.size(); ++i) {
      if (i != 0) text += ',';
      const std::size_t start = text.size();
      if (!j.append_text(i, r, text)) return std::unexpected(unreadable_row(j, i));
      spans[i] = {start, text.size() - start};
    }
  }
  text += ']';
  if (auto written = atomic_write(j.path, text); !written) return written;
  for (std::size_t i = 0; i < j.rows.size(); ++i) {
    Row& row = j.rows[i];
    row.place = {RowPlace::In::File, spans[i], {}, true, true};
    if (row.held) row.on_disk = OnDisk::of(*row.held);
  }
  j.file = identity_of(j.path);
  std::error_code ec;
  fs::remove(j.tail, ec);
  j.tail_out.close();
  j.tail_file = {};
  j.tail_current = false;
  j.tail_bytes = 0;
  j.since_file.clear();
  j.unwritten.clear();
  j.unwritten_set.clear();
  // Every row is on the disk as it is now: each is looked at again.
  j.reset_window();
  j.let_go();
  book().count_full(text.size());
  return {};
}

void log_write_failure(const OpenJournal& j, const std::string& error) {
  logging::error(kLogTarget, fmt::format("journal write failed: {}", error),
                 {{"path", j.path.string()}});
}

// Asks `scheduler` for a write after `delay` unless one is already on its way.
void arm(const journal_book::Scheduler& scheduler, std::chrono::milliseconds delay) {
  if (delay.count() > 0 && book().timer_pending.exchange(true)) return;
  scheduler(delay);
}

void schedule(std::chrono::milliseconds delay) {
  auto& b = book();
  journal_book::Scheduler scheduler;
  {
    std::lock_guard lock(b.mutex);
    scheduler = b.scheduler;
  }
  if (!scheduler) {
    journal_book::write_tails();
    return;
  }
  arm(scheduler, delay);
}

}  // namespace

fs::path journal_tail_path(const fs::path& journal) {
  return journal.parent_path() / "messages.tail.jsonl";
}

namespace journal_book {

std::vector<ChatMessageStored> messages(std::string_view session_id) {
  auto j = journal_for(session_id, Opening::IfOnDisk);
  if (!j || !*j) return {};
  std::lock_guard lock((*j)->mutex);
  (*j)->keep_in_step();
  return *(*j)->copies(0, false);
}

std::optional<ChatMessageStored> find(std::string_view session_id, std::string_view message_id) {
  auto j = journal_for(session_id, Opening::IfOnDisk);
  if (!j || !*j) return std::nullopt;
  std::lock_guard lock((*j)->mutex);
  (*j)->keep_in_step();
  const auto it = (*j)->index.find(std::string(message_id));
  if (it == (*j)->index.end()) return std::nullopt;
  auto r = (*j)->readers();
  return (*j)->copy_of(it->second, r);
}

bool contains(std::string_view session_id, std::string_view message_id) {
  auto j = journal_for(session_id, Opening::IfOnDisk);
  if (!j || !*j) return false;
  std::lock_guard lock((*j)->mutex);
  (*j)->keep_in_step();
  return (*j)->index.contains(std::string(message_id));
}

namespace {

// The journal of `session_id`: opened when `open_if_closed`, else only one already open.
std::shared_ptr<OpenJournal> journal_at_hand(std::string_view session_id, bool open_if_closed) {
  if (open_if_closed) {
    auto opened = journal_for(session_id, Opening::IfOnDisk);
    return opened ? std::move(*opened) : nullptr;
  }
  auto& b = book();
  std::lock_guard lock(b.mutex);
  auto j = b.find_locked(session_id);
  if (!j || !*j) return nullptr;
  (*j)->last_used = ++b.clock;
  return std::move(*j);
}

}  // namespace

std::optional<MessagePage> page(std::string_view session_id, std::optional<std::int64_t> start,
                                std::uint64_t count, std::optional<std::string_view> holding) {
  const auto j = journal_at_hand(session_id, false);
  if (!j) return std::nullopt;
  std::lock_guard lock(j->mutex);
  j->keep_in_step();
  const auto span = page_span(j->rows.size(), page_start(j->rows, start, count, holding), count);
  auto rows = j->copies(span.start, false, span.start + span.count);
  return MessagePage{j->rows.size(), span.start, std::move(*rows)};
}

std::optional<std::vector<ChatMessageStored>> range(std::string_view session_id,
                                                    const MessageRange& range,
                                                    bool open_if_closed) {
  const auto j = journal_at_hand(session_id, open_if_closed);
  if (!j) return std::nullopt;
  std::lock_guard lock(j->mutex);
  j->keep_in_step();
  const auto& rows = j->rows;
  std::optional<std::size_t> from_at;
  if (range.from_id) {
    const auto at = std::find_if(rows.begin(), rows.end(),
                                 [&](const Row& row) { return row.id == *range.from_id; });
    if (at != rows.end()) from_at = static_cast<std::size_t>(at - rows.begin());
  }
  return j->copies(range_begin(rows.size(), from_at, range.last), false);
}

std::size_t size(std::string_view session_id) {
  auto j = journal_for(session_id, Opening::IfOnDisk);
  if (!j || !*j) return 0;
  std::lock_guard lock((*j)->mutex);
  (*j)->keep_in_step();
  return (*j)->rows.size();
}

std::expected<void, std::string> upsert(std::string_view session_id,
                                        const ChatMessageStored& message, Durability durability) {
  auto j = journal_for(session_id);
  if (!j) return std::unexpected(j.error());
  on_hold(session_id);
  auto& journal = **j;
  {
    std::lock_guard lock(journal.mutex);
    journal.keep_in_step();
    const bool changed = journal.put(message, true);
    // A forced upsert rewrites the file even when the stored copy wins (callers rely on it).
    if (durability == Durability::Forced) return write_file_locked(journal, true);
    if (!changed) return {};
  }
  schedule(durability == Durability::Soon ? std::chrono::milliseconds(0) : kCoalesceInterval);
  return {};
}

namespace {

// The open journal of `session_id` and the writer's scheduler, when both can be had without
// waiting: null while the book's lock is held (a journal being opened, which reads), or when the
// journal is not open or no writer is set.
struct AtHand {
  std::shared_ptr<OpenJournal> journal;
  Scheduler scheduler;
};
std::expected<AtHand, std::string> open_journal_at_once(std::string_view session_id) {
  auto& b = book();
  std::unique_lock lock(b.mutex, std::try_to_lock);
  if (!lock) {
    if (auto checked = check_session_id(session_id); !checked)
      return std::unexpected(checked.error());
    return AtHand{};
  }
  auto found = b.find_locked(session_id);
  if (!found) return std::unexpected(found.error());
  if (!*found || !b.scheduler) return AtHand{};
  (*found)->last_used = ++b.clock;
  return AtHand{std::move(*found), b.scheduler};
}

// Whether the row `id` can be put in the journal without reading its files: the file as the
// model last saw it (one replaced by someone else is read again by `upsert`) and the row, if the
// journal has it, at hand (one let go of would be read back).
bool puts_without_reading(const OpenJournal& j, const std::string& id) {
  if (identity_of(j.path) != j.file) return false;
  const auto at = j.index.find(id);
  return at == j.index.end() || j.rows[at->second].held;
}

template <class Message>
std::expected<bool, std::string> try_upsert_as(std::string_view session_id, Message&& message) {
  auto at_hand = open_journal_at_once(session_id);
  if (!at_hand) return std::unexpected(at_hand.error());
  auto& j = at_hand->journal;
  if (!j) return false;
  on_hold(session_id);
  {
    // A write holds the journal's lock through its file work (and its wait for the store lock).
    std::unique_lock lock(j->mutex, std::try_to_lock);
    // A streamed reply changes its journal twice a second, and a thread woken for each append
    // costs more than the append itself: when the store lock is free and nothing would be read,
    // the change is appended here and now. The store lock is taken before the file is looked
    // at, so that one look serves the upsert and the append.
    auto store = lock && appends_without_reading(*j)
                     ? store_lock::try_acquire(j->path, j->lock_file)
                     : std::nullopt;
    if (!lock || !puts_without_reading(*j, message.id)) return false;
    if (!j->put(std::forward<Message>(message), true)) return true;
    // A failed append leaves the change to the writer, which starts the tail afresh and logs
    // what fails again.
    if (store && append_tail_with_lock(*j, false)) return true;
  }
  arm(at_hand->scheduler, kCoalesceInterval);
  return true;
}

}  // namespace

std::expected<bool, std::string> try_upsert(std::string_view session_id,
                                            const ChatMessageStored& message) {
  return try_upsert_as(session_id, message);
}

std::expected<bool, std::string> try_upsert(std::string_view session_id,
                                            ChatMessageStored&& message) {
  return try_upsert_as(session_id, std::move(message));
}

std::expected<void, std::string> rewrite(
    std::string_view session_id,
    const std::function<void(std::vector<ChatMessageStored>&)>& change) {
  auto j = journal_for(session_id);
  if (!j) return std::unexpected(j.error());
  auto& journal = **j;
  std::lock_guard lock(journal.mutex);
  journal.keep_in_step();
  auto copies = journal.copies(0, true);
  if (!copies)
    return std::unexpected(std::string("journal rows could not be read back from their files"));
  auto list = std::move(*copies);
  change(list);
  // The model as it was comes back when the write fails: the change is answered as not made, and
  // the rows keep what the files hold of them (the next tail lines are reckoned from that).
  auto rows = std::move(journal.rows);
  auto index = std::move(journal.index);
  const auto window = journal.window;
  const FileIdentity file = journal.file;
  journal.assign(std::move(list));
  auto written = write_file_locked(journal, true);
  if (!written && journal.file == file) {
    journal.rows = std::move(rows);
    journal.index = std::move(index);
    journal.window = window;
  }
  return written;
}

std::expected<void, std::string> flush(std::string_view session_id) {
  auto j = journal_for(session_id);
  if (!j) return std::unexpected(j.error());
  std::lock_guard lock((*j)->mutex);
  if ((*j)->clean()) return {};
  return write_file_locked(**j);
}

namespace {

// The journal's part of a commit: the tail appended and recorded, the ticket in `staged` (left
// as it is when nothing was appended or the file was written whole, which is synced itself).
std::expected<void, std::string> stage_commit(std::string_view session_id,
                                              commit_log::Ticket& staged) {
  auto j = journal_for(session_id);
  if (!j) return std::unexpected(j.error());
  auto& journal = **j;
  std::lock_guard lock(journal.mutex);
  if (auto appended = append_tail_locked(journal, true, &staged); !appended) return appended;
  // The tail is folded into the file once it holds four times the file's bytes (or 32 MB): each
  // rewrite then costs about a quarter more than the appends it replaces, a small journal is
  // soon whole on disk, and opening a journal reads at most that much tail.
  const auto file_bytes = static_cast<std::uint64_t>(journal.file.exists ? journal.file.size : 0);
  constexpr std::uint64_t kTailFoldCap = 32ull << 20;
  if (journal.tail_bytes > std::min(4 * file_bytes, kTailFoldCap))
    return write_file_locked(journal);
  return {};
}

}  // namespace

std::expected<void, std::string> commit(std::string_view session_id) {
  commit_log::Ticket ticket = 0;
  if (auto staged = stage_commit(session_id, ticket); !staged) return staged;
  return commit_log::make_durable(ticket);
}

std::expected<void, std::string> commit_turn(std::string_view session_id) {
  commit_log::Ticket journal = 0;
  auto staged = stage_commit(session_id, journal);
  auto index = index_book::stage_commit();
  // One sync serves both (the log is written in order, so the later ticket covers the earlier),
  // and the next prompt's take, which waits for its sync, serves them too.
  const auto ticket = std::max(journal, index.value_or(0));
  auto durable = commit_log::make_durable_soon(ticket) ? std::expected<void, std::string>()
                                                       : commit_log::make_durable(ticket);
  if (!staged) return staged;
  if (!index) return std::unexpected(index.error());
  return durable;
}

std::expected<void, std::string> flush_all() {
  std::expected<void, std::string> first;
  for (auto& j : book().all()) {
    std::lock_guard lock(j->mutex);
    if (j->clean()) continue;
    if (auto written = write_file_locked(*j); !written) {
      log_write_failure(*j, written.error());
      if (first) first = written;
    }
  }
  if (auto index = index_book::flush(); !index && first) first = index;
  return first;
}

void write_tails() {
  book().timer_pending.store(false);
  for (auto& j : book().all()) {
    std::lock_guard lock(j->mutex);
    if (auto appended = append_tail_locked(*j); !appended) log_write_failure(*j, appended.error());
  }
}

void set_scheduler(Scheduler scheduler) {
  auto& b = book();
  std::lock_guard lock(b.mutex);
  b.scheduler = std::move(scheduler);
  b.timer_pending.store(false);
}

void use_runtime(core::Runtime& runtime) {
  // The writer thread may block on the files: the timer's handler writes there itself, so one
  // wake-up of one thread makes the write (a timer of the workers woke one, which handed their
  // poll to a second, and its post to the blocking pool woke a third).
  set_scheduler([&runtime](std::chrono::milliseconds delay) {
    auto timer = std::make_shared<boost::asio::steady_timer>(runtime.writer_io(), delay);
    timer->async_wait([timer](const boost::system::error_code& ec) {
      if (ec) return;
      write_tails();
    });
  });
}

JournalWriteStats stats() {
  std::lock_guard lock(book().stats_mutex);
  return book().stats;
}

void reset_stats() {
  std::lock_guard lock(book().stats_mutex);
  book().stats = {};
}

std::size_t held_bytes(std::string_view session_id) {
  std::shared_ptr<OpenJournal> j;
  {
    std::lock_guard lock(book().mutex);
    auto found = book().find_locked(session_id);
    if (!found || !*found) return 0;
    j = std::move(*found);
  }
  std::lock_guard lock(j->mutex);
  std::size_t bytes = 0;
  for (const auto& row : j->rows)
    if (row.held) bytes += text_bytes(*row.held);
  return bytes;
}

void close_all() {
  (void)flush_all();
  std::lock_guard lock(book().mutex);
  book().clear_locked();
}

void discard_all() {
  std::lock_guard lock(book().mutex);
  book().clear_locked();
}

void set_hold_hook_for_tests(HoldHook hook) {
  hold_hook.store(hook, std::memory_order_release);
}

}  // namespace journal_book

}  // namespace vorrel::store
