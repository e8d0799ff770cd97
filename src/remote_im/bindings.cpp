#include "remote_im/bindings.hpp"

#include <fstream>
#include <limits>
#include <sstream>
#include <utility>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "store/atomic.hpp"
#include "store/data_root.hpp"
#include "store/sessions_index.hpp"
#include "store/store_lock.hpp"

namespace vorrel::remote_im {
namespace {

using core::json::Json;
using core::json::OrderedJson;
constexpr std::string_view kTarget = "vorrel_app_lib::remote_im::engine";

std::string_view mode_text(PendingMode mode) {
  switch (mode) {
    case PendingMode::Resume:
      return "resume";
    case PendingMode::Continue:
      return "continue";
    case PendingMode::New:
      break;
  }
  return "new";
}

template <class T>
OrderedJson or_null(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

OrderedJson usage_json(const ContextUsageSnapshot& u) {
  OrderedJson out = OrderedJson::object();
  out["totalTokens"] = or_null(u.total_tokens);
  out["inputTokens"] = or_null(u.input_tokens);
  out["outputTokens"] = or_null(u.output_tokens);
  out["systemTokens"] = or_null(u.system_tokens);
  out["toolsTokens"] = or_null(u.tools_tokens);
  out["historyTokens"] = or_null(u.history_tokens);
  out["source"] = u.source;
  return out;
}

OrderedJson compact_json(const ContextCompactSnapshot& c) {
  OrderedJson out = OrderedJson::object();
  out["trigger"] = c.trigger;
  out["tokensBefore"] = or_null(c.tokens_before);
  out["tokensAfter"] = or_null(c.tokens_after);
  if (c.summary_preview) out["summaryPreview"] = *c.summary_preview;
  if (c.note) out["note"] = *c.note;
  return out;
}

OrderedJson binding_json(const ScopeBinding& b) {
  OrderedJson out = OrderedJson::object();
  out["projectId"] = or_null(b.project_id);
  out["workDir"] = b.work_dir;
  out["localSessionId"] = b.local_session_id;
  out["agentSessionId"] = or_null(b.agent_session_id);
  out["pendingMode"] = mode_text(b.pending_mode);
  out["turnCount"] = b.turn_count;
  if (b.context_usage) out["contextUsage"] = usage_json(*b.context_usage);
  if (b.last_compact) out["lastCompact"] = compact_json(*b.last_compact);
  return out;
}

struct BadFile {
  std::string why;
};

const Json& member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) throw BadFile{std::string("missing ") + key};
  return *found;
}

std::string text_of(const Json& value, const char* key) {
  if (!value.is_string()) throw BadFile{std::string("not a text: ") + key};
  return value.get<std::string>();
}

std::optional<std::string> optional_text(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  return text_of(*found, key);
}

std::optional<std::uint64_t> optional_count(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_number_unsigned()) throw BadFile{std::string("not a count: ") + key};
  return found->get<std::uint64_t>();
}

ContextUsageSnapshot usage_of(const Json& j) {
  if (!j.is_object()) throw BadFile{"contextUsage"};
  return {optional_count(j, "totalTokens"),      optional_count(j, "inputTokens"),
          optional_count(j, "outputTokens"),     optional_count(j, "systemTokens"),
          optional_count(j, "toolsTokens"),      optional_count(j, "historyTokens"),
          text_of(member(j, "source"), "source")};
}

ContextCompactSnapshot compact_of(const Json& j) {
  if (!j.is_object()) throw BadFile{"lastCompact"};
  return {text_of(member(j, "trigger"), "trigger"), optional_count(j, "tokensBefore"),
          optional_count(j, "tokensAfter"), optional_text(j, "summaryPreview"),
          optional_text(j, "note")};
}

ScopeBinding binding_of(const Json& j) {
  if (!j.is_object()) throw BadFile{"binding"};
  ScopeBinding b;
  b.project_id = optional_text(j, "projectId");
  b.work_dir = text_of(member(j, "workDir"), "workDir");
  b.local_session_id = text_of(member(j, "localSessionId"), "localSessionId");
  b.agent_session_id = optional_text(j, "agentSessionId");
  const auto mode = text_of(member(j, "pendingMode"), "pendingMode");
  if (mode == "new") {
    b.pending_mode = PendingMode::New;
  } else if (mode == "resume") {
    b.pending_mode = PendingMode::Resume;
  } else if (mode == "continue") {
    b.pending_mode = PendingMode::Continue;
  } else {
    throw BadFile{"pendingMode"};
  }
  const auto& count = member(j, "turnCount");
  if (!count.is_number_unsigned() ||
      count.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    throw BadFile{"turnCount"};
  b.turn_count = static_cast<std::uint32_t>(count.get<std::uint64_t>());
  if (const auto u = j.find("contextUsage"); u != j.end() && !u->is_null()) {
    b.context_usage = usage_of(*u);
  }
  if (const auto c = j.find("lastCompact"); c != j.end() && !c->is_null()) {
    b.last_compact = compact_of(*c);
  }
  return b;
}

std::mutex& live_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<ScopeBindingStore>& live_slot() {
  static std::shared_ptr<ScopeBindingStore> slot;
  return slot;
}

}  // namespace

std::string scope_bindings_text(const ScopeMap& scopes) {
  OrderedJson map = OrderedJson::object();
  for (const auto& [key, binding] : scopes) map[key] = binding_json(binding);
  OrderedJson root = OrderedJson::object();
  root["scopes"] = std::move(map);
  return core::json::pretty(root);
}

std::expected<ScopeMap, std::string> parse_scope_bindings(std::string_view text) {
  auto parsed = core::json::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected("not an object");
  try {
    const auto& scopes = member(*parsed, "scopes");
    if (!scopes.is_object()) return std::unexpected("scopes is not an object");
    ScopeMap out;
    for (const auto& [key, value] : scopes.items()) out.emplace(key, binding_of(value));
    return out;
  } catch (const BadFile& bad) {
    return std::unexpected(bad.why);
  }
}

std::filesystem::path scope_bindings_path() {
  return store::app_data_root() / "remote" / "scope-bindings.json";
}

ScopeBindingStore::ScopeBindingStore(std::filesystem::path path, ScopeMap scopes, bool persist)
    : path_(std::move(path)), scopes_(std::move(scopes)), persist_(persist) {}

std::optional<ScopeBinding> ScopeBindingStore::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto found = scopes_.find(key);
  if (found == scopes_.end()) return std::nullopt;
  return found->second;
}

ScopeBinding ScopeBindingStore::get_or_insert(const std::string& key, const ScopeBinding& fresh) {
  std::lock_guard lock(mutex_);
  return scopes_.try_emplace(key, fresh).first->second;
}

ScopeMap ScopeBindingStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return scopes_;
}

void ScopeBindingStore::set(const std::string& key, ScopeBinding binding) {
  {
    std::lock_guard lock(mutex_);
    scopes_.insert_or_assign(key, std::move(binding));
  }
  save();
}

void ScopeBindingStore::remove(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    scopes_.erase(key);
  }
  save();
}

std::size_t ScopeBindingStore::rebind_session(std::string_view session_id,
                                              const std::optional<std::string>& project_id,
                                              const std::string& work_dir) {
  std::optional<std::string> stored_project;
  if (project_id && !core::text::trim_unicode(*project_id).empty()) stored_project = project_id;
  std::size_t count = 0;
  {
    std::lock_guard lock(mutex_);
    for (auto& [key, binding] : scopes_) {
      if (binding.local_session_id != session_id) continue;
      binding.project_id = stored_project;
      binding.work_dir = work_dir;
      binding.agent_session_id.reset();
      binding.pending_mode = PendingMode::New;
      ++count;
    }
  }
  if (count > 0) save();
  return count;
}

void ScopeBindingStore::save() const {
  if (!persist_) return;
  std::lock_guard save_lock(save_mutex_);
  const std::string bytes = scope_bindings_text(snapshot());
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  auto guard = store_lock::acquire(path_);
  if (!guard) {
    logging::warn(kTarget, "remote_im: save scope bindings failed",
                  {logging::field("err", guard.error())});
    return;
  }
  if (auto written = store::atomic_write(path_, bytes); !written) {
    logging::warn(kTarget, "remote_im: save scope bindings failed",
                  {logging::field("err", written.error())});
  }
  store_lock::release(std::move(*guard));
}

std::shared_ptr<ScopeBindingStore> load_scope_bindings(const std::filesystem::path& path) {
  ScopeMap scopes;
  auto bytes = core::fs::read_file_or_empty(path);
  if (!bytes) {
    // The bindings are there but cannot be read: the bridge starts empty and keeps its changes in
    // memory, so that no save replaces the file with only them.
    logging::warn(kTarget, "remote_im: scope bindings unreadable, kept in memory only",
                  {logging::field("path", path.string()),
                   logging::field("err", core::fs::error_text(bytes.error()))});
    return std::make_shared<ScopeBindingStore>(path, std::move(scopes), false);
  }
  if (core::text::trim(*bytes).empty())
    return std::make_shared<ScopeBindingStore>(path, std::move(scopes));
  auto parsed = parse_scope_bindings(*bytes);
  if (parsed) return std::make_shared<ScopeBindingStore>(path, std::move(*parsed));
  // A damaged file is set aside before anything replaces it: the next save would write every
  // chat's binding over it. Kept in memory only when it cannot be moved.
  if (auto moved = store::detail::quarantine(path, parsed.error()); !moved) {
    logging::warn(kTarget, "remote_im: damaged scope bindings could not be set aside",
                  {logging::field("path", path.string()), logging::field("err", moved.error())});
    return std::make_shared<ScopeBindingStore>(path, std::move(scopes), false);
  }
  return std::make_shared<ScopeBindingStore>(path, std::move(scopes));
}

void publish_live_scope_store(std::shared_ptr<ScopeBindingStore> store) {
  std::lock_guard lock(live_mutex());
  live_slot() = std::move(store);
}

std::shared_ptr<ScopeBindingStore> published_scope_store() {
  std::lock_guard lock(live_mutex());
  return live_slot();
}

std::shared_ptr<ScopeBindingStore> live_scope_store() {
  if (auto live = published_scope_store()) return live;
  return load_scope_bindings(scope_bindings_path());
}

ScopeBinding fresh_binding(std::string work_dir) {
  ScopeBinding binding;
  binding.work_dir = std::move(work_dir);
  binding.local_session_id = new_session_id();
  return binding;
}

std::string new_session_id() {
  if (auto id = store::new_uuid_v4()) return std::move(*id);
  return {};
}

}  // namespace vorrel::remote_im
