#include "store/journal_book.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <boost/asio/steady_timer.hpp>

#include "core/logging.hpp"
#include "core/runtime.hpp"
#include "store/atomic.hpp"
#include "store/sessions_index_book.hpp"
#include "store/store_lock.hpp"
#include "store/tail_file.hpp"

namespace vorrel::store {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeepOpen = 32;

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
// None when an offset falls inside a character: the whole message is written then.
std::optional<std::string> delta_line(const ChatMessageStored& m, const OnDisk& d) {
  if (!at_char_start(m.content, d.content)) return std::nullopt;
  core::json::RecordWriter w;
  w.set("delta", m.id)
      .set("dt", nanos_between(d.created_at, m.created_at))
      .set("at", d.content)
      .set("text", std::string_view(m.content).substr(d.content));
  const std::size_t thought_at = d.has_thought ? d.thought : 0;
  if (m.thought && (!d.has_thought || m.thought->size() != d.thought)) {
    if (!at_char_start(*m.thought, thought_at)) return std::nullopt;
    w.set("thoughtAt", thought_at).set("thought", std::string_view(*m.thought).substr(thought_at));
  }
  return core::json::compact(std::move(w).take());
}

struct OpenJournal {
  std::mutex mutex;
  fs::path path, tail;
  std::vector<ChatMessageStored> messages;
  // The compact text of each message; empty until asked for after a change.
  std::vector<std::string> texts;
  std::vector<OnDisk> on_disk;
  std::unordered_map<std::string, std::size_t> index;
  FileIdentity file;  // `messages.json` as this model last read or wrote it
  // Changed since the last tail append, in order of change.
  std::vector<std::string> unwritten;
  std::unordered_set<std::string> unwritten_set;
  // In the model but not in `messages.json` (in the tail or unwritten).
  std::unordered_set<std::string> since_file;
  bool tail_current = false;     // the tail on disk continues `file`
  std::uint64_t tail_bytes = 0;  // written to the current tail
  std::uint64_t last_used = 0;

  bool clean() const { return unwritten.empty() && since_file.empty(); }

  const std::string& text(std::size_t i) {
    if (texts[i].empty()) texts[i] = compact_text(messages[i]);
    return texts[i];
  }

  // Once written, a message's compact text is let go of: kept, every message of a long chat
  // would be held twice (parsed and as text) for the next rewrite of the whole file, which is
  // rare and makes the text again.
  void drop_text(std::size_t i) { std::string().swap(texts[i]); }

  void mark(const std::string& id) {
    since_file.insert(id);
    if (unwritten_set.insert(id).second) unwritten.push_back(id);
  }

  // Replace-or-append; returns false when the stored copy is newer. A message passed as an
  // rvalue is moved into the model (a streamed reply's checkpoint is not copied twice).
  template <class Message>
  bool put(Message&& m, bool upsert_rule) {
    std::size_t at = messages.size();
    if (auto it = index.find(m.id); it != index.end()) {
      at = it->second;
      auto& stored = messages[at];
      if (upsert_rule && m.created_at < stored.created_at) return false;
      // The files' copy stays a prefix of the model's only while the message just grows.
      if (!only_grows(stored, m)) on_disk[at].held = false;
      stored = std::forward<Message>(m);
      texts[at].clear();
    } else {
      index.emplace(m.id, at);
      messages.push_back(std::forward<Message>(m));
      texts.emplace_back();
      on_disk.emplace_back();
    }
    mark(messages[at].id);
    return true;
  }

  // Folds a delta line into the message it extends; false when the line does not fit the model
  // (no such message, or its text is not as long as the offset says).
  bool fold(const core::json::Json& line) {
    core::json::RecordReader r(line, "delta");
    const std::string id = r.required_string("delta");
    const auto* dt = r.find("dt");
    if (dt != nullptr && !dt->is_number_integer()) return false;
    const auto stamped = dt != nullptr ? std::nullopt : std::optional(r.required_time("createdAt"));
    const std::string text = r.required_string("text");
    const auto* at = r.find("at");
    if (r.error() || at == nullptr || !at->is_number_unsigned()) return false;
    const auto it = index.find(id);
    if (it == index.end()) return false;
    auto& m = messages[it->second];
    const auto created_at =
        stamped ? *stamped
                : m.created_at + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                     std::chrono::nanoseconds(dt->get<std::int64_t>()));
    if (m.content.size() != at->get<std::size_t>()) return false;
    if (const auto* thought = r.find("thought"); thought != nullptr) {
      const auto* thought_at = r.find("thoughtAt");
      if (!thought->is_string() || thought_at == nullptr || !thought_at->is_number_unsigned() ||
          m.thought.value_or("").size() != thought_at->get<std::size_t>())
        return false;
      m.thought = m.thought.value_or("") + thought->get<std::string>();
    }
    m.content += text;
    m.created_at = created_at;
    texts[it->second].clear();
    mark(id);
    return true;
  }

  void assign(std::vector<ChatMessageStored> list) {
    messages = std::move(list);
    texts.assign(messages.size(), std::string());
    on_disk.clear();
    index.clear();
    on_disk.reserve(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
      on_disk.push_back(OnDisk::of(messages[i]));
      index[messages[i].id] = i;  // a repeated id: the last copy is the one replaced
    }
  }

  // Replays a tail written for the file just read; a tail of another file is stale.
  void replay_tail() {
    std::ifstream in(tail, std::ios::binary);
    if (!in) return;
    std::string header;
    if (!std::getline(in, header) || in.eof() || !tail_continues(header, file)) return;
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // no line end: cut short by a crash
      auto value = core::json::parse(line);
      if (!value) break;
      if (value->is_object() && value->contains("delta")) {
        if (!fold(*value)) break;
        continue;
      }
      auto m = message_from_json(*value);
      if (!m) break;
      put(*m, false);
    }
  }

  void load() {
    assign(read_messages_file(path));
    file = identity_of(path);
    since_file.clear();
    unwritten.clear();
    unwritten_set.clear();
    replay_tail();
    tail_current = false;  // the next append starts a fresh tail with everything unwritten
  }

  // Reads the file again when someone else replaced it, keeping what the model has not written.
  void keep_in_step() {
    if (identity_of(path) == file) return;
    std::vector<ChatMessageStored> kept;
    for (const auto& m : messages)
      if (since_file.contains(m.id)) kept.push_back(m);
    assign(read_messages_file(path));
    file = identity_of(path);
    since_file.clear();
    unwritten.clear();
    unwritten_set.clear();
    for (const auto& m : kept) put(m, true);
    tail_current = false;
  }
};

struct Book {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<OpenJournal>> open;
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
      open.erase(victim);
    }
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

std::expected<std::shared_ptr<OpenJournal>, std::string> journal_for(std::string_view session_id) {
  auto path = journal_path(session_id);
  if (!path) return std::unexpected(path.error());
  auto& b = book();
  std::lock_guard lock(b.mutex);
  auto key = path->string();
  auto& slot = b.open[key];
  bool fresh = false;
  if (!slot) {
    slot = std::make_shared<OpenJournal>();
    slot->path = *path;
    slot->tail = journal_tail_path(*path);
    fresh = true;
  }
  slot->last_used = ++b.clock;
  auto j = slot;
  if (fresh) {
    std::lock_guard jl(j->mutex);
    j->load();
  }
  b.evict_locked();
  return j;
}

std::expected<void, std::string> append_tail_locked(OpenJournal& j, bool sync = false) {
  if (j.unwritten.empty()) return {};
  auto guard = store_lock::acquire(j.path);
  if (!guard) return std::unexpected(guard.error());
  j.keep_in_step();
  std::string bytes;
  std::vector<std::size_t> written;
  if (!j.tail_current) {
    // A fresh tail: the header, then everything the file lacks, whole.
    bytes = tail_header(j.file);
    for (std::size_t i = 0; i < j.messages.size(); ++i) {
      if (!j.since_file.contains(j.messages[i].id)) continue;
      bytes += j.text(i) + "\n";
      written.push_back(i);
    }
  } else {
    // A message the files hold an earlier form of gets only what it gained.
    for (const auto& id : j.unwritten) {
      const auto it = j.index.find(id);
      if (it == j.index.end()) continue;
      const std::size_t i = it->second;
      std::optional<std::string> delta;
      if (j.on_disk[i].held) delta = delta_line(j.messages[i], j.on_disk[i]);
      bytes += delta ? *delta : j.text(i);
      bytes += "\n";
      written.push_back(i);
    }
  }
  if (auto appended = append_bytes(j.tail, bytes, !j.tail_current, sync); !appended) {
    // Part of it may be on disk: the next append starts the tail afresh.
    j.tail_current = false;
    return appended;
  }
  for (const auto i : written) {
    j.on_disk[i] = OnDisk::of(j.messages[i]);
    j.drop_text(i);
  }
  j.tail_bytes = (j.tail_current ? j.tail_bytes : 0) + bytes.size();
  j.tail_current = true;
  j.unwritten.clear();
  j.unwritten_set.clear();
  book().count_tail(bytes.size());
  return {};
}

std::expected<void, std::string> write_file_locked(OpenJournal& j, bool always = false) {
  auto guard = store_lock::acquire(j.path);
  if (!guard) return std::unexpected(guard.error());
  j.keep_in_step();
  if (!always && j.clean() && j.file.exists) return {};
  std::string text = "[";
  for (std::size_t i = 0; i < j.messages.size(); ++i) {
    if (i != 0) text += ',';
    text += j.text(i);
    j.drop_text(i);
  }
  text += ']';
  if (auto written = atomic_write(j.path, text); !written) return written;
  for (std::size_t i = 0; i < j.messages.size(); ++i) j.on_disk[i] = OnDisk::of(j.messages[i]);
  j.file = identity_of(j.path);
  std::error_code ec;
  fs::remove(j.tail, ec);
  j.tail_current = false;
  j.tail_bytes = 0;
  j.since_file.clear();
  j.unwritten.clear();
  j.unwritten_set.clear();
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
  auto j = journal_for(session_id);
  if (!j) return {};
  std::lock_guard lock((*j)->mutex);
  (*j)->keep_in_step();
  return (*j)->messages;
}

std::optional<ChatMessageStored> find(std::string_view session_id, std::string_view message_id) {
  auto j = journal_for(session_id);
  if (!j) return std::nullopt;
  std::lock_guard lock((*j)->mutex);
  (*j)->keep_in_step();
  const auto it = (*j)->index.find(std::string(message_id));
  if (it == (*j)->index.end()) return std::nullopt;
  return (*j)->messages[it->second];
}

bool contains(std::string_view session_id, std::string_view message_id) {
  auto j = journal_for(session_id);
  if (!j) return false;
  std::lock_guard lock((*j)->mutex);
  (*j)->keep_in_step();
  return (*j)->index.contains(std::string(message_id));
}

std::optional<std::vector<ChatMessageStored>> range(std::string_view session_id,
                                                    const MessageRange& range,
                                                    bool open_if_closed) {
  std::shared_ptr<OpenJournal> j;
  if (open_if_closed) {
    auto opened = journal_for(session_id);
    if (!opened) return std::nullopt;
    j = std::move(*opened);
  } else {
    auto path = journal_path(session_id);
    if (!path) return std::nullopt;
    auto& b = book();
    std::lock_guard lock(b.mutex);
    const auto it = b.open.find(path->string());
    if (it == b.open.end()) return std::nullopt;
    it->second->last_used = ++b.clock;
    j = it->second;
  }
  std::lock_guard lock(j->mutex);
  j->keep_in_step();
  const auto& list = j->messages;
  std::optional<std::size_t> from_at;
  if (range.from_id) {
    const auto at = std::find_if(list.begin(), list.end(), [&](const ChatMessageStored& m) {
      return m.id == *range.from_id;
    });
    if (at != list.end()) from_at = static_cast<std::size_t>(at - list.begin());
  }
  const auto begin = range_begin(list.size(), from_at, range.last);
  return std::vector<ChatMessageStored>(list.begin() + static_cast<std::ptrdiff_t>(begin),
                                        list.end());
}

std::size_t size(std::string_view session_id) {
  auto j = journal_for(session_id);
  if (!j) return 0;
  std::lock_guard lock((*j)->mutex);
  (*j)->keep_in_step();
  return (*j)->messages.size();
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

template <class Message>
std::expected<bool, std::string> try_upsert_as(std::string_view session_id, Message&& message) {
  auto path = journal_path(session_id);
  if (!path) return std::unexpected(path.error());
  auto& b = book();
  std::shared_ptr<OpenJournal> j;
  Scheduler scheduler;
  {
    // The book's lock is held while a journal is opened (read): refused rather than awaited.
    std::unique_lock lock(b.mutex, std::try_to_lock);
    if (!lock || !b.scheduler) return false;
    const auto it = b.open.find(path->string());
    if (it == b.open.end()) return false;
    it->second->last_used = ++b.clock;
    j = it->second;
    scheduler = b.scheduler;
  }
  on_hold(session_id);
  {
    // A write holds the journal's lock through its file work (and its wait for the store lock).
    std::unique_lock lock(j->mutex, std::try_to_lock);
    // A file replaced by someone else is read again by `upsert`, not here.
    if (!lock || identity_of(j->path) != j->file) return false;
    if (!j->put(std::forward<Message>(message), true)) return true;
  }
  arm(scheduler, kCoalesceInterval);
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
  auto list = journal.messages;
  change(list);
  journal.assign(std::move(list));
  return write_file_locked(journal, true);
}

std::expected<void, std::string> flush(std::string_view session_id) {
  auto j = journal_for(session_id);
  if (!j) return std::unexpected(j.error());
  std::lock_guard lock((*j)->mutex);
  if ((*j)->clean()) return {};
  return write_file_locked(**j);
}

std::expected<void, std::string> commit(std::string_view session_id) {
  auto j = journal_for(session_id);
  if (!j) return std::unexpected(j.error());
  auto& journal = **j;
  std::lock_guard lock(journal.mutex);
  if (auto appended = append_tail_locked(journal, true); !appended) return appended;
  // The tail is folded into the file once it holds four times the file's bytes (or 32 MB): each
  // rewrite then costs about a quarter more than the appends it replaces, a small journal is
  // soon whole on disk, and opening a journal reads at most that much tail.
  const auto file_bytes = static_cast<std::uint64_t>(journal.file.exists ? journal.file.size : 0);
  constexpr std::uint64_t kTailFoldCap = 32ull << 20;
  if (journal.tail_bytes > std::min(4 * file_bytes, kTailFoldCap))
    return write_file_locked(journal);
  return {};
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

void close_all() {
  (void)flush_all();
  std::lock_guard lock(book().mutex);
  book().open.clear();
}

void discard_all() {
  std::lock_guard lock(book().mutex);
  book().open.clear();
}

void set_hold_hook_for_tests(HoldHook hook) {
  hold_hook.store(hook, std::memory_order_release);
}

}  // namespace journal_book

}  // namespace vorrel::store
