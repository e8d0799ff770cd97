#include "session_api/send_queue.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

#include "core/emitter.hpp"
#include "core/results/connections.hpp"
#include "session_api/idempotency.hpp"
#include "session_api/private_file.hpp"
#include "session_api/queue_log.hpp"
#include "store/commit_log.hpp"
#include "store/data_root.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::session_api {

namespace {

// The log is folded into a whole queue file once it holds this many changes, or once it holds
// more bytes than this beside twice the file it continues: a restart then never replays more
// than a few times what the queue holds, and a whole write is paid for by the appends before it.
constexpr std::size_t kLogChangesBeforeRewrite = 2000;
constexpr std::size_t kLogBytesBeforeRewrite = 1 << 20;

// A drain's take holds up to this many of the next items of its session in the same sync
// (queue_log.hpp): they are then sent one turn after another with no sync of their own. Bounded,
// because a hold the machine's restart finds counts as a take.
constexpr std::size_t kHeldAhead = 15;

// A change on its way to the disk, owned by the caller that waits for it.
struct PendingChange {
  QueueChange change;
  std::string line;  // its line of the log, made before the queue's lock is taken
  std::uint64_t group = 0;
  // Whether its caller waits for the sync too, or only for the write: the Take of a held item,
  // whose hold is on the disk already (a kill of the process loses nothing written).
  bool synced = true;
  bool ok = false;
  // A take whose emptying of the queue writes no whole file: a drain's, which folds the queue
  // when a later pass finds it empty (`fold_empty_queue`).
  bool fold_later = false;
  std::optional<std::size_t> taken_from;
};

PendingChange pending(QueueChange change) {
  PendingChange p{std::move(change), {}};
  p.line = queue_change_line(p.change);
  return p;
}

TurnResult queued_item_result(const PersistedQueueItem& item);

// The idempotency entry of an item that carries a key: its queued answer.
IdempotencyEntry key_record(const PersistedQueueItem& item) {
  return idempotency_entry(*item.idempotency_key, queued_item_result(item), item.prompt);
}

// The queue in memory, in step with its files. `items` is what the disk holds: a change is
// applied to it once it is on the disk. Changes are committed in groups: the first caller that
// finds no write under way writes every change waiting by then as one append and one sync, and
// changes that arrive meanwhile wait for the next group. The lock is never held while the disk is
// written or synced.
struct LiveQueue {
  std::mutex mutex;
  std::condition_variable written;
  bool loaded = false;
  std::filesystem::path path;     // the queue file the items follow
  store::FileIdentity file, log;  // both files as the items last read or wrote them
  std::vector<PersistedQueueItem> items;
  bool damaged = false;         // the queue file cannot be read: set aside at the next write
  std::size_t log_changes = 0;  // lines of the log after its header
  bool log_continues = false;   // the log on disk names `file` in its header
  bool log_appendable = false;  // ... and ends in a whole line: the next group may append
  bool log_damaged = false;     // the log holds a line no crash leaves: set aside, not removed
  std::vector<PendingChange*> waiting;  // accepted, in no group yet
  std::size_t adds_under_way = 0;       // adds waiting or being written (the bound counts them)
  std::set<std::string> being_taken;    // items a take waits for
  // Queued items whose hold this host wrote in the log since the file was last written whole: the
  // next take of each waits for no sync.
  std::set<std::string> held;
  std::uint64_t next_group = 1, durable_group = 0;
  bool writing = false;
  store::KeptTail log_file;  // used only by the group being written
  // The items with a key that lines of the log took, oldest first: the keys' records until the
  // file is written whole, which saves them in the idempotency store first.
  std::vector<PersistedQueueItem> taken_with_keys;

  void keep_in_step() {
    const auto current = queue_file_path();
    if (loaded && current == path && store::identity_of(path) == file &&
        store::identity_of(queue_tail_path()) == log)
      return;
    path = current;
    log_file.close();
    auto disk = read_queue_files(path, queue_tail_path());
    file = disk.file;
    log = disk.log;
    damaged = !disk.items;
    items = damaged ? std::vector<PersistedQueueItem>{} : std::move(*disk.items);
    log_changes = disk.replay.changes;
    log_continues = disk.replay.continues;
    log_appendable = !damaged && file.exists && disk.replay.whole;
    log_damaged = disk.replay.damaged;
    held.clear();
    // Holds of a host that is gone: written whole before anything else, so that after a restart of
    // the machine they are not taken for takes.
    if (disk.replay.holds > 0) log_appendable = false;
    taken_with_keys =
        damaged ? std::vector<PersistedQueueItem>{} : std::move(disk.replay.taken_with_keys);
    loaded = true;
  }

  // Waits until the change is on disk, writing groups while no one else does.
  bool commit(std::unique_lock<std::mutex>& lock, PendingChange& change) {
    change.group = next_group;
    waiting.push_back(&change);
    wait_for_group(lock, change.group);
    return change.ok;
  }

  // Waits until every change accepted before the call is on disk.
  void flush(std::unique_lock<std::mutex>& lock) {
    wait_for_group(lock, waiting.empty() ? next_group - 1 : next_group);
  }

  void wait_for_group(std::unique_lock<std::mutex>& lock, std::uint64_t group) {
    while (durable_group < group) {
      if (writing)
        written.wait(lock);
      else
        write_group(lock);
    }
  }

  // How many items the queue holds once `batch` is applied (each take finding its item).
  std::size_t count_after(const std::vector<PendingChange*>& batch) const {
    std::size_t n = items.size();
    for (const auto* c : batch) {
      if (c->change.kind == QueueChange::Kind::Add || c->change.kind == QueueChange::Kind::Put)
        ++n;
      else if (c->change.kind == QueueChange::Kind::Take && n > 0)
        --n;
    }
    return n;
  }

  // A whole queue file in place of the file and its log: when the file is damaged, the log
  // cannot be appended to or has grown past what it replaces, or nothing is left queued (so that
  // the file alone says so).
  bool rewrite_due(const std::vector<PendingChange*>& batch, std::size_t bytes) const {
    const bool emptied =
        count_after(batch) == 0 &&
        !std::all_of(batch.begin(), batch.end(), [](const auto* c) { return c->fold_later; });
    return damaged || !log_appendable || emptied ||
           log_changes + batch.size() > kLogChangesBeforeRewrite ||
           static_cast<std::size_t>(log.size) + bytes >
               kLogBytesBeforeRewrite + 2 * static_cast<std::size_t>(file.size);
  }

  // Writes the queue file whole and lets the log go (its header names the file replaced, so
  // that a log a crash leaves behind is never replayed onto the new one). Without the lock.
  bool write_whole(const std::filesystem::path& target, const std::filesystem::path& log_path,
                   const std::string& text, bool aside_file, bool aside_log,
                   std::vector<IdempotencyEntry> records) {
    log_file.close();
    // The takes' key records leave with the log: on disk in the idempotency store first.
    if (!records.empty() && !idempotency_save_all(std::move(records))) return false;
    if (aside_file && !set_aside_damaged(target, "not a send queue")) return false;
    if (!write_private_file(target, text)) return false;
    std::error_code ec;
    if (!aside_log || !set_aside_damaged(log_path, "unreadable send queue log"))
      std::filesystem::remove(log_path, ec);
    return true;
  }

  // Appends a group's lines to the log, on the disk through the store's commit log (one sync for
  // every change of the queue, the journals and the index waiting by then). Without the lock. A
  // failed write is taken back from the log, so that a change answered as failed is never found
  // there.
  bool append_to_log(const std::filesystem::path& log_path, const std::string& text, bool fresh,
                     const std::filesystem::path& target, bool sync) {
    const std::uint64_t offset = fresh ? 0 : store::identity_of(log_path).size;
    const auto base = store::identity_of(target);
    auto appended = store::append_bytes(log_path, text, {.fresh = fresh, .mode = 0600}, log_file);
    auto ticket = appended ? store::commit_log::record(log_path, offset, text, target, base)
                           : std::unexpected(appended.error());
    if (ticket && (!sync || store::commit_log::make_durable(*ticket))) return true;
    log_file.close();
    std::error_code ec;
    std::filesystem::resize_file(log_path, offset, ec);
    return false;
  }

  // Writes the waiting changes as one group (with `fold`, the file whole even with none); called
  // with the lock held, drops it while writing.
  void write_group(std::unique_lock<std::mutex>& lock, bool fold = false) {
    writing = true;
    const std::uint64_t group = next_group++;
    keep_in_step();
    std::vector<PendingChange*> batch;
    batch.swap(waiting);
    std::string lines;
    for (const auto* c : batch) lines += c->line;
    const bool whole = fold || rewrite_due(batch, lines.size());
    std::vector<PersistedQueueItem> after;
    std::vector<std::optional<std::size_t>> taken(batch.size());
    std::string text;
    std::vector<IdempotencyEntry> records;
    if (whole) {
      after = items;
      for (std::size_t i = 0; i < batch.size(); ++i)
        taken[i] = apply_queue_change(after, batch[i]->change);
      text = serialise_queue(after);
      for (const auto& item : taken_with_keys) records.push_back(key_record(item));
      for (std::size_t i = 0; i < batch.size(); ++i)
        if (taken[i] && batch[i]->change.item.idempotency_key)
          records.push_back(key_record(batch[i]->change.item));
    } else {
      text = log_continues ? std::move(lines) : store::tail_header(file) + lines;
    }
    const auto target = path;
    const auto log_path = queue_tail_path();
    const bool fresh_log = !log_continues, aside_file = damaged, aside_log = log_damaged;
    const bool sync =
        std::any_of(batch.begin(), batch.end(), [](const auto* c) { return c->synced; });
    lock.unlock();
    const bool ok =
        whole ? write_whole(target, log_path, text, aside_file, aside_log, std::move(records))
              : append_to_log(log_path, text, fresh_log, target, sync);
    lock.lock();
    if (ok) {
      settle_written(batch, whole, std::move(after), taken, target, log_path);
    } else {
      // What the disk holds now is unsure: the next group writes the queue file whole.
      log_appendable = false;
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      auto& c = *batch[i];
      c.ok = ok;
      c.taken_from = ok ? taken[i] : std::nullopt;
      if (c.change.kind == QueueChange::Kind::Add) --adds_under_way;
      if (c.change.kind == QueueChange::Kind::Take) being_taken.erase(c.change.item.item_id);
    }
    writing = false;
    durable_group = group;
    written.notify_all();
  }

  // The items and what is known of the files once the group is on disk.
  void settle_written(const std::vector<PendingChange*>& batch, bool whole,
                      std::vector<PersistedQueueItem> after,
                      std::vector<std::optional<std::size_t>>& taken,
                      const std::filesystem::path& target, const std::filesystem::path& log_path) {
    if (whole) {
      items = std::move(after);
      file = store::identity_of(target);
      damaged = log_damaged = log_continues = false;
      log_changes = 0;
      taken_with_keys.clear();
      held.clear();  // their holds left with the log
    } else {
      for (std::size_t i = 0; i < batch.size(); ++i) {
        const auto& change = batch[i]->change;
        if (change.kind == QueueChange::Kind::Hold)
          held.insert(change.item.item_id);
        else
          held.erase(change.item.item_id);
        taken[i] = apply_queue_change(items, batch[i]->change);
        if (taken[i] && batch[i]->change.item.idempotency_key)
          taken_with_keys.push_back(batch[i]->change.item);
      }
      log_changes += batch.size();
      log_continues = true;
    }
    log = store::identity_of(log_path);
    log_appendable = file.exists;
  }
};

LiveQueue& live_queue() {
  static LiveQueue* q = new LiveQueue();  // outlives every server thread
  return *q;
}

TurnResult queued_item_result(const PersistedQueueItem& item) {
  TurnResult r;
  r.ok = true;
  r.status = TurnStatus::Queued;
  r.session_id = item.session_id;
  r.message = std::string(kQueuedMessage);
  r.queue_item_id = item.item_id;
  r.queued_prompt = item.prompt;
  return r;
}

}  // namespace

std::filesystem::path queue_file_path() {
  return store::app_data_root() / "session-api-queue.json";
}

std::optional<std::vector<PersistedQueueItem>> read_queue() {
  auto& q = live_queue();
  std::unique_lock lock(q.mutex);
  q.flush(lock);
  if (!q.writing) q.keep_in_step();
  if (q.damaged) return std::nullopt;
  return q.items;
}

std::optional<std::vector<PersistedQueueItem>> queue_items_on_disk() {
  return read_queue_files(queue_file_path(), queue_tail_path()).items;
}

TurnResult enqueue_external(const ApiContext& ctx, const std::string& session_id,
                            const std::string& prompt,
                            const std::optional<std::string>& idempotency_key) {
  auto uuid = store::new_uuid_v4();
  if (!uuid) return failed_result(TurnStatus::RetryLater, session_id, uuid.error());
  auto change =
      pending({QueueChange::Kind::Add, PersistedQueueItem{session_id, "q-ext-" + *uuid, prompt,
                                                          ctx.now_millis(), idempotency_key}});
  const auto& item = change.change.item;
  {
    auto& q = live_queue();
    std::unique_lock lock(q.mutex);
    if (!q.writing) q.keep_in_step();
    if (q.items.size() + q.adds_under_way >= kMaxQueueItems)
      return failed_result(TurnStatus::RetryLater, session_id, std::string(kQueueFullMessage));
    ++q.adds_under_way;
    if (!q.commit(lock, change))
      return failed_result(TurnStatus::RetryLater, session_id,
                           "send queue could not be written, retry later");
  }
  if (ctx.main_window_visible()) announce_item(ctx, item);
  return queued_item_result(item);
}

namespace {

// The take of the session's first item not being taken, or of the one with `item_id`.
std::optional<std::pair<PersistedQueueItem, std::size_t>> take_of_session(
    const std::string& session_id, const std::string* item_id, bool fold_when_empty) {
  auto& q = live_queue();
  std::unique_lock lock(q.mutex);
  q.flush(lock);
  if (!q.writing) q.keep_in_step();
  if (q.damaged) return std::nullopt;
  auto it = std::find_if(q.items.begin(), q.items.end(), [&](const auto& i) {
    return i.session_id == session_id && !q.being_taken.contains(i.item_id) &&
           (!item_id || i.item_id == *item_id);
  });
  if (it == q.items.end()) return std::nullopt;
  auto change = pending({QueueChange::Kind::Take, *it});
  change.fold_later = !fold_when_empty;
  change.synced = !q.held.contains(it->item_id);
  q.being_taken.insert(it->item_id);
  // A drain's take that syncs holds the next items of the session with it, written just before
  // it: a restart then finds the take only with the holds.
  std::vector<PendingChange> holds;
  if (change.synced && !fold_when_empty && !this_boot().empty()) {
    for (auto next = it + 1; next != q.items.end() && holds.size() < kHeldAhead; ++next)
      if (next->session_id == session_id && !q.being_taken.contains(next->item_id) &&
          !q.held.contains(next->item_id))
        holds.push_back(
            pending({QueueChange::Kind::Hold, {.item_id = next->item_id}, 0, this_boot()}));
  }
  for (auto& hold : holds) {
    hold.group = q.next_group;
    q.waiting.push_back(&hold);
  }
  if (!q.commit(lock, change) || !change.taken_from) return std::nullopt;
  return std::pair{std::move(change.change.item), *change.taken_from};
}

}  // namespace

std::optional<std::pair<PersistedQueueItem, std::size_t>> take_first_of_session(
    const std::string& session_id, bool fold_when_empty) {
  return take_of_session(session_id, nullptr, fold_when_empty);
}

std::optional<std::pair<PersistedQueueItem, std::size_t>> take_sent_item(
    const std::string& session_id, const std::string& item_id) {
  return take_of_session(session_id, &item_id, false);
}

void fold_empty_queue() {
  auto& q = live_queue();
  std::unique_lock lock(q.mutex);
  q.flush(lock);
  while (q.writing) q.written.wait(lock);
  q.keep_in_step();
  if (!q.items.empty() || !q.waiting.empty() || !q.log.exists) return;
  q.write_group(lock, true);
}

void release_holds() {
  auto& q = live_queue();
  std::unique_lock lock(q.mutex);
  q.flush(lock);
  while (q.writing) q.written.wait(lock);
  if (q.held.empty()) return;
  q.write_group(lock, true);
}

std::optional<TurnResult> queued_result_for_key(std::string_view key) {
  auto& q = live_queue();
  std::unique_lock lock(q.mutex);
  if (!q.writing) q.keep_in_step();
  const auto same_key = [&](const auto& i) { return i.idempotency_key == key; };
  const PersistedQueueItem* found = nullptr;
  if (auto it = std::find_if(q.items.begin(), q.items.end(), same_key); it != q.items.end())
    found = &*it;
  // Of the takes, the newest as many as the idempotency store keeps.
  const auto& taken = q.taken_with_keys;
  const auto newest =
      taken.rbegin() + static_cast<long>(std::min(taken.size(), kMaxIdempotencyEntries));
  if (auto it = std::find_if(taken.rbegin(), newest, same_key); !found && it != newest)
    found = &*it;
  if (!found) return std::nullopt;
  auto r = queued_item_result(*found);
  r.idempotency_key = found->idempotency_key;
  return r;
}

std::vector<IdempotencyEntry> key_records_in_queue_log() {
  auto disk = read_queue_files(queue_file_path(), queue_tail_path());
  std::vector<IdempotencyEntry> out;
  if (!disk.items) return out;
  for (const auto& item : disk.replay.taken_with_keys) out.push_back(key_record(item));
  return out;
}

std::expected<void, std::string> requeue_at(const PersistedQueueItem& item, std::size_t index) {
  auto change = pending({QueueChange::Kind::Put, item, index});
  auto& q = live_queue();
  std::unique_lock lock(q.mutex);
  if (!q.commit(lock, change))
    return std::unexpected(std::string("send queue could not be written"));
  return {};
}

void announce_item(const ApiContext& ctx, const PersistedQueueItem& item) {
  ctx.emit_with_mirror(
      core::event_payload(core::events::kSendQueued, {.session_id = item.session_id,
                                                      .item_id = item.item_id,
                                                      .prompt = item.prompt,
                                                      .source = "external",
                                                      .created_at = ctx.now_millis()}));
}

void announce_take(const ApiContext& ctx, const PersistedQueueItem& item) {
  ctx.emit_with_mirror(core::event_payload(
      core::events::kSendQueueTaken, {.session_id = item.session_id, .item_id = item.item_id}));
}

void announce_stored_items(const ApiContext& ctx) {
  if (!ctx.main_window_visible()) return;
  auto items = read_queue();
  if (!items) return;
  for (const auto& item : *items) announce_item(ctx, item);
}

}  // namespace vorrel::session_api
