/*
 * Turns queue changes into log lines and back, and rebuilds the queue from its file and log.
 * Reading goes from read_queue_files through parse_queue to replay_queue_log, which applies line
 * after line to the parsed items. The live queue applies its changes through the same
 * apply_queue_change, so a restart arrives at the same order as the running host. The functions
 * share no mutable state; the boot id is the one value kept between calls.
 */
#include "session_api/queue_log.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "core/json.hpp"
#include "core/process_identity.hpp"
#include "core/text.hpp"
#include "session_api/private_file.hpp"
#include "store/data_root.hpp"

namespace vorrel::session_api {

namespace {

// Strict on purpose of its callers: one missing field or a wrong type rejects the item, and with
// it the whole queue file or the rest of the log.
std::optional<PersistedQueueItem> queue_item_from_json(const core::json::Json& v) {
  if (!v.is_object()) return std::nullopt;
  auto session = core::json::get_string(v, "sessionId");
  auto item = core::json::get_string(v, "itemId");
  auto prompt = core::json::get_string(v, "prompt");
  auto created = v.find("createdAt");
  if (!session || !item || !prompt || created == v.end()) return std::nullopt;
  if (!created->is_number_integer()) return std::nullopt;
  // An unsigned value above the signed 64-bit maximum, such as 9223372036854775808, would turn
  // negative in the conversion below.
  if (created->is_number_unsigned() &&
      created->get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return PersistedQueueItem{*session, *item, *prompt, created->get<std::int64_t>(),
                            core::json::get_string(v, "idempotencyKey")};
}

core::json::OrderedJson queue_item_json(const PersistedQueueItem& i) {
  core::json::OrderedJson o;
  o["sessionId"] = i.session_id;
  o["itemId"] = i.item_id;
  o["prompt"] = i.prompt;
  o["createdAt"] = i.created_at;
  if (i.idempotency_key) o["idempotencyKey"] = *i.idempotency_key;
  return o;
}

std::optional<QueueChange> queue_change_from_line(std::string_view line) {
  auto v = core::json::parse(line, {.reject_duplicate_keys = true});
  if (!v || !v->is_object() || v->size() == 0) return std::nullopt;
  QueueChange change;
  // Takes and holds both carry "take", so the kind is settled by whether "hold" is there too.
  if (auto take = core::json::get_string(*v, "take")) {
    change.kind = QueueChange::Kind::Take;
    change.item.item_id = *take;
    if (auto boot = core::json::get_string(*v, "hold")) {
      change.kind = QueueChange::Kind::Hold;
      change.boot = *boot;
    }
    return change;
  }
  const bool put = v->contains("put");
  // A line with neither "put" nor "add" yields a null value here, which is no object and so is
  // rejected.
  auto item = queue_item_from_json(put ? v->at("put") : v->value("add", core::json::Json()));
  if (!item) return std::nullopt;
  change.item = std::move(*item);
  if (!put) return change;
  auto at = v->find("at");
  if (at == v->end() || !at->is_number_unsigned()) return std::nullopt;
  change.kind = QueueChange::Kind::Put;
  change.at = at->get<std::size_t>();
  return change;
}

}  // namespace

std::filesystem::path queue_tail_path() {
  return store::app_data_root() / "session-api-queue.tail.jsonl";
}

const std::string& this_boot() {
  static const std::string boot = core::process::boot_id();
  return boot;
}

std::optional<std::size_t> apply_queue_change(std::vector<PersistedQueueItem>& items,
                                              const QueueChange& change) {
  const auto same_id = [&](const auto& i) { return i.item_id == change.item.item_id; };
  if (change.kind == QueueChange::Kind::Hold) return std::nullopt;
  if (change.kind == QueueChange::Kind::Take) {
    auto it = std::find_if(items.begin(), items.end(), same_id);
    if (it == items.end()) return std::nullopt;
    const auto at = static_cast<std::size_t>(it - items.begin());
    items.erase(it);
    return at;
  }
  // An Add or Put of an id already queued moves that item instead of doubling it. The erase comes
  // first, so the place below counts the remaining items.
  std::erase_if(items, same_id);
  if (change.kind == QueueChange::Kind::Add) {
    items.push_back(change.item);
    return std::nullopt;
  }
  // A place past the end becomes the end. With x of session 2 and b of session 1 queued, putting a
  // of session 1 at 2 stops at b and inserts at 1: x, a, b.
  std::size_t at = std::min(change.at, items.size());
  for (std::size_t i = 0; i < at; ++i) {
    if (items[i].session_id == change.item.session_id) {
      at = i;
      break;
    }
  }
  items.insert(items.begin() + static_cast<long>(at), change.item);
  return std::nullopt;
}

std::string queue_change_line(const QueueChange& change) {
  core::json::OrderedJson line;
  switch (change.kind) {
    case QueueChange::Kind::Add:
      line["add"] = queue_item_json(change.item);
      break;
    case QueueChange::Kind::Take:
      line["take"] = change.item.item_id;
      break;
    case QueueChange::Kind::Hold:
      line["take"] = change.item.item_id;
      line["hold"] = change.boot;
      break;
    case QueueChange::Kind::Put:
      line["put"] = queue_item_json(change.item);
      line["at"] = change.at;
      break;
  }
  // JSON escapes line feeds inside strings, so a prompt of several lines still takes one line of
  // the log.
  return core::json::compact(line) + "\n";
}

std::string serialise_queue(const std::vector<PersistedQueueItem>& items) {
  core::json::OrderedJson list = core::json::OrderedJson::array();
  for (const auto& i : items) list.push_back(queue_item_json(i));
  core::json::OrderedJson queue;
  queue["items"] = std::move(list);
  return core::json::pretty(queue);
}

std::optional<std::vector<PersistedQueueItem>> parse_queue(std::string_view text) {
  auto parsed = core::json::parse(text, {.reject_duplicate_keys = true});
  if (!parsed || !parsed->is_object() || !parsed->contains("items") ||
      !parsed->at("items").is_array())
    return std::nullopt;
  std::vector<PersistedQueueItem> items;
  for (const auto& e : parsed->at("items")) {
    auto item = queue_item_from_json(e);
    // One unreadable item fails the whole file; skipping it would silently lose a queued prompt.
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
  }
  return items;
}

QueueLogReplay replay_queue_log(std::string_view text, const store::FileIdentity& base,
                                std::vector<PersistedQueueItem>& items) {
  QueueLogReplay out;
  const auto lines = core::text::split_lines(text);
  if (lines.empty()) return out;
  // A log that continues another file is not applied at all, since its changes would land on the
  // wrong items.
  if (!base.exists || !store::tail_continues(lines.front(), base)) {
    out.whole = false;
    return out;
  }
  out.continues = true;
  const bool cut_short = text.back() != '\n';
  std::set<std::string> held;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto change = queue_change_from_line(lines[i]);
    if (!change) {
      out.whole = false;
      // Of four lines, an unreadable last one (i = 3) without a line feed is a torn append and not
      // damage; an unreadable one at i = 2 is damage. Either way replay stops, as later changes
      // build on the one that was lost.
      out.damaged = !(cut_short && i + 1 == lines.size());
      break;
    }
    const auto same_id = [&](const auto& q) { return q.item_id == change->item.item_id; };
    // In any boot a hold leaves its item queued: only its own take says it went out. After a
    // restart of the machine that take may be missing for a prompt sent just before (it is then
    // sent again); a hold read as a take would lose every held prompt still waiting its turn.
    if (change->kind == QueueChange::Kind::Hold)
      held.insert(change->item.item_id);
    else
      held.erase(change->item.item_id);
    if (change->kind == QueueChange::Kind::Take) {
      // Looked up before the change is applied, because the take removes the item and its line
      // holds only the id.
      auto it = std::find_if(items.begin(), items.end(), same_id);
      if (it != items.end() && it->idempotency_key) out.taken_with_keys.push_back(*it);
    }
    (void)apply_queue_change(items, *change);
    // Counts lines, not effects: a take of an unknown id adds one too.
    ++out.changes;
  }
  // The last line may parse and be applied though its line feed is missing; the next append would
  // then run into it, so the log does not count as whole.
  if (cut_short) out.whole = false;
  // Ids whose item has left the queue are passed over, so only holds still waiting are counted.
  out.holds = static_cast<std::size_t>(std::count_if(
      items.begin(), items.end(), [&](const auto& i) { return held.contains(i.item_id); }));
  return out;
}

QueueOnDisk read_queue_files(const std::filesystem::path& file, const std::filesystem::path& log) {
  QueueOnDisk out;
  // Both identities are taken before the contents are read, so that a replacement made meanwhile
  // shows up as a difference at the next comparison.
  out.file = store::identity_of(file);
  out.log = store::identity_of(log);
  auto text = read_private_file(file);
  // No text, as with a missing file, means an empty queue; only text that parse_queue rejects
  // leaves the items unset, and then the log is not read.
  out.items = text ? parse_queue(*text) : std::vector<PersistedQueueItem>{};
  if (!out.items) return out;
  if (auto log_text = out.log.exists ? read_private_file(log) : std::nullopt)
    out.replay = replay_queue_log(*log_text, out.file, *out.items);
  return out;
}

}  // namespace vorrel::session_api
