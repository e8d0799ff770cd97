#include "session_api/send_queue.hpp"

#include <algorithm>
#include <limits>

#include "session_api/private_file.hpp"
#include "store/data_root.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::session_api {

namespace {

std::optional<PersistedQueueItem> item_from_json(const core::json::Json& v) {
  if (!v.is_object()) return std::nullopt;
  auto session = core::json::get_string(v, "sessionId");
  auto item = core::json::get_string(v, "itemId");
  auto prompt = core::json::get_string(v, "prompt");
  auto created = v.find("createdAt");
  if (!session || !item || !prompt || created == v.end()) return std::nullopt;
  if (!created->is_number_integer()) return std::nullopt;
  if (created->is_number_unsigned() &&
      created->get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return PersistedQueueItem{*session, *item, *prompt, created->get<std::int64_t>()};
}

std::string serialise(const std::vector<PersistedQueueItem>& items) {
  core::json::OrderedJson list = core::json::OrderedJson::array();
  for (const auto& i : items) {
    core::json::OrderedJson o;
    o["sessionId"] = i.session_id;
    o["itemId"] = i.item_id;
    o["prompt"] = i.prompt;
    o["createdAt"] = i.created_at;
    list.push_back(std::move(o));
  }
  core::json::OrderedJson queue;
  queue["items"] = std::move(list);
  return core::json::pretty(queue);
}

// The items for a change (caller holds the lock): a damaged file is set aside first; nothing
// when it could not be, so that it is never replaced.
std::optional<std::vector<PersistedQueueItem>> read_for_update() {
  if (auto items = read_queue()) return items;
  if (!set_aside_damaged(queue_file_path(), "not a send queue")) return std::nullopt;
  return std::vector<PersistedQueueItem>{};
}

}  // namespace

std::mutex& queue_file_lock() {
  static std::mutex m;
  return m;
}

std::filesystem::path queue_file_path() {
  return store::app_data_root() / "session-api-queue.json";
}

std::optional<std::vector<PersistedQueueItem>> read_queue() {
  auto text = read_private_file(queue_file_path());
  if (!text) return std::vector<PersistedQueueItem>{};
  auto parsed = core::json::parse(*text, {.reject_duplicate_keys = true});
  if (!parsed || !parsed->is_object() || !parsed->contains("items") ||
      !parsed->at("items").is_array())
    return std::nullopt;
  std::vector<PersistedQueueItem> items;
  for (const auto& e : parsed->at("items")) {
    auto item = item_from_json(e);
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
  }
  return items;
}

bool write_queue(const std::vector<PersistedQueueItem>& items) {
  return write_private_file(queue_file_path(), serialise(items));
}

TurnResult enqueue_external(const ApiContext& ctx, const std::string& session_id,
                            const std::string& prompt) {
  auto uuid = store::new_uuid_v4();
  if (!uuid) return failed_result(TurnStatus::RetryLater, session_id, uuid.error());
  PersistedQueueItem item{session_id, "q-ext-" + *uuid, prompt, ctx.now_millis()};
  {
    std::lock_guard lock(queue_file_lock());
    auto items = read_for_update();
    if (!items || items->size() >= kMaxQueueItems)
      return failed_result(TurnStatus::RetryLater, session_id, std::string(kQueueFullMessage));
    std::erase_if(*items, [&](const auto& i) { return i.item_id == item.item_id; });
    items->push_back(item);
    if (!write_queue(*items))
      return failed_result(TurnStatus::RetryLater, session_id,
                           "send queue could not be written, retry later");
  }
  if (ctx.main_window_visible()) announce_item(ctx, item);
  TurnResult r;
  r.ok = true;
  r.status = TurnStatus::Queued;
  r.session_id = session_id;
  r.message = std::string(kQueuedMessage);
  r.queue_item_id = item.item_id;
  r.queued_prompt = item.prompt;
  return r;
}

std::optional<std::pair<PersistedQueueItem, std::size_t>> take_first_of_session(
    const std::string& session_id) {
  std::lock_guard lock(queue_file_lock());
  auto items = read_queue();
  if (!items) return std::nullopt;
  auto it = std::find_if(items->begin(), items->end(),
                         [&](const auto& i) { return i.session_id == session_id; });
  if (it == items->end()) return std::nullopt;
  std::pair<PersistedQueueItem, std::size_t> taken{*it,
                                                   static_cast<std::size_t>(it - items->begin())};
  items->erase(it);
  if (!write_queue(*items)) return std::nullopt;
  return taken;
}

std::expected<void, std::string> requeue_at(const PersistedQueueItem& item, std::size_t index) {
  std::lock_guard lock(queue_file_lock());
  auto items = read_for_update();
  if (!items) return std::unexpected(std::string("damaged send queue could not be set aside"));
  std::erase_if(*items, [&](const auto& i) { return i.item_id == item.item_id; });
  std::size_t at = std::min(index, items->size());
  for (std::size_t i = 0; i < at; ++i) {
    if ((*items)[i].session_id == item.session_id) {
      at = i;
      break;
    }
  }
  items->insert(items->begin() + static_cast<long>(at), item);
  if (!write_queue(*items)) return std::unexpected(std::string("send queue could not be written"));
  return {};
}

void announce_item(const ApiContext& ctx, const PersistedQueueItem& item) {
  ctx.emit_with_mirror("session://send_queue", {{"sessionId", item.session_id},
                                                {"itemId", item.item_id},
                                                {"prompt", item.prompt},
                                                {"source", "external"},
                                                {"createdAt", ctx.now_millis()}});
}

void announce_take(const ApiContext& ctx, const PersistedQueueItem& item) {
  ctx.emit_with_mirror("session://send_queue_take",
                       {{"sessionId", item.session_id}, {"itemId", item.item_id}});
}

void announce_stored_items(const ApiContext& ctx) {
  if (!ctx.main_window_visible()) return;
  std::optional<std::vector<PersistedQueueItem>> items;
  {
    std::lock_guard lock(queue_file_lock());
    items = read_queue();
  }
  if (!items) return;
  for (const auto& item : *items) announce_item(ctx, item);
}

}  // namespace vorrel::session_api
