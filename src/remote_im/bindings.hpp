#pragma once
// What each chat conversation is bound to (project, folder, App session, agent session), kept in
// memory and in `scope-bindings.json` under the data root's `remote` folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorrel::remote_im {

enum class PendingMode { New, Resume, Continue };

struct ContextUsageSnapshot {
  std::optional<std::uint64_t> total_tokens, input_tokens, output_tokens, system_tokens,
      tools_tokens, history_tokens;
  std::string source;
  bool operator==(const ContextUsageSnapshot&) const = default;
};

struct ContextCompactSnapshot {
  std::string trigger;
  std::optional<std::uint64_t> tokens_before, tokens_after;
  std::optional<std::string> summary_preview, note;
  bool operator==(const ContextCompactSnapshot&) const = default;
};

struct ScopeBinding {
  std::optional<std::string> project_id;
  std::string work_dir;
  std::string local_session_id;
  std::optional<std::string> agent_session_id;
  PendingMode pending_mode = PendingMode::New;
  std::uint32_t turn_count = 0;
  std::optional<ContextUsageSnapshot> context_usage;
  std::optional<ContextCompactSnapshot> last_compact;
  bool operator==(const ScopeBinding&) const = default;
};

using ScopeMap = std::map<std::string, ScopeBinding>;

// The file's bytes for a map: two-space pretty JSON, no final line break.
std::string scope_bindings_text(const ScopeMap& scopes);
// The map of a file's text; any missing required member or out-of-range number fails the whole.
std::expected<ScopeMap, std::string> parse_scope_bindings(std::string_view text);

// `remote/scope-bindings.json` under the data root.
std::filesystem::path scope_bindings_path();

class ScopeBindingStore {
 public:
  // With `persist` false (a file that could not be read) changes stay in memory.
  explicit ScopeBindingStore(std::filesystem::path path, ScopeMap scopes = {}, bool persist = true);

  const std::filesystem::path& path() const { return path_; }
  std::optional<ScopeBinding> get(const std::string& key) const;
  // The binding under `key`, storing `fresh` there first (in memory only) when there is none.
  ScopeBinding get_or_insert(const std::string& key, const ScopeBinding& fresh);
  ScopeMap snapshot() const;

  // Each change saves the whole map.
  void set(const std::string& key, ScopeBinding binding);
  void remove(const std::string& key);
  // Every binding of the App session `session_id` moves to the project and folder, starting
  // a new agent session; gives the number changed and saves when it is not 0.
  std::size_t rebind_session(std::string_view session_id,
                             const std::optional<std::string>& project_id,
                             const std::string& work_dir);

  // Writes the map. One save at a time from the copy to the rename, so the newest copy lands last.
  void save() const;

 private:
  std::filesystem::path path_;
  mutable std::mutex mutex_;
  mutable std::mutex save_mutex_;
  ScopeMap scopes_;
  bool persist_ = true;
};

// The store of a file: a missing or damaged file gives an empty map; an unreadable one an empty
// map that is never saved over it.
std::shared_ptr<ScopeBindingStore> load_scope_bindings(const std::filesystem::path& path);

// The running bridge publishes its store here so that other writers change the live map.
void publish_live_scope_store(std::shared_ptr<ScopeBindingStore> store);
// The published store, else none.
std::shared_ptr<ScopeBindingStore> published_scope_store();
// The published store, else one loaded from the file.
std::shared_ptr<ScopeBindingStore> live_scope_store();

// A fresh binding: new App session id, the folder, nothing else.
ScopeBinding fresh_binding(std::string work_dir);

std::string new_session_id();

}  // namespace vorrel::remote_im
