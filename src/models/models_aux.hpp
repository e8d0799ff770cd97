#pragma once
// The auxiliary model layers: the four side-task model slots of the agent home's `[models]`
// table, the image mention helpers of the image pre-pass and the text-only decision for the
// main route. The configuration file is the only state; every operation reads it afresh.
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/product.hpp"
#include "providers/view.hpp"

namespace vorrel::models_aux {

inline constexpr std::string_view kLogTarget = "models_aux";
inline constexpr std::string_view kOfficialModel = product::kDefaultModel;
inline constexpr std::string_view kOfficialModelOld = product::kPreviousModel;
inline constexpr std::array<std::string_view, 4> kSlotKeys = {
    "image_description", "web_search", "session_summary", "prompt_suggestion"};
inline constexpr std::array<std::string_view, 4> kSlotArgKeys = {
    "imageDescription", "webSearch", "sessionSummary", "promptSuggestion"};
inline constexpr std::string_view kSharedRefusal =
    "shared session mode: agent-home config.toml writes refused (never rewrite ~/.vorrel)";

// ---- image mentions and the text-only decision ----
std::string read_agent_config_text();
bool is_vision_model_name(std::string_view name);
bool is_image_path(std::string_view path);
bool main_route_is_text_only(std::string_view config_text, const providers::ProvidersView& view);

struct Extracted {
  std::string text;
  std::vector<std::string> paths;
};
Extracted extract_image_paths(std::string_view line);
Extracted strip_image_mentions(std::string_view prompt);
std::string sanitize_image_mentions(std::string_view text);

std::string slot_model_override(std::string_view config_text, std::string_view slot);
std::optional<std::string> normalize_slot_model(std::string_view value);

// ---- the slots ----
using AuxSlots = core::records::ModelsAuxSlots;

struct SaveVorrelTarget {
  std::optional<std::string> model;
  std::optional<std::string> label;
  std::string reason;
};

using AuxModelOption = core::records::ModelsAuxOption;

bool is_official_model(std::string_view value);
// Whether a `base_url` points at the vendor's chat proxy or API host (settings
// VORREL_APP_CLI_CHAT_HOST and VORREL_APP_API_HOST).
bool is_vendor_base_url(std::string_view base_url);
std::string official_base_url();
std::string official_label();

AuxSlots read_slots(std::string_view config_text);
bool slots_use_official_model(const AuxSlots& slots);
std::string set_slot_in_text(std::string_view text, std::string_view key, std::string_view value);
std::string remove_models_key(std::string_view text, std::string_view key);
// The kept lines joined with line feeds, with a final one when `original` ended with one.
std::string join_kept_lines(const std::vector<std::string_view>& kept, std::string_view original);
std::optional<std::string> official_api_key();
// `secrets.json` as it is (the keychain not asked) holds a non-empty official key, or records
// one in the keychain.
bool secrets_file_has_official_key();
std::string upsert_official_entry(std::string_view text, const std::optional<std::string>& key);
// Each key upserted into `table` as a quoted value, the keys of a new table in the given order.
std::string upsert_keys_in_order(
    std::string_view text, const std::string& table,
    const std::vector<std::pair<std::string_view, std::string>>& entries);
// `key` is what `official_api_key` gives; taken as an argument so callers and tests choose.
std::expected<std::string, std::string> official_entry_for_aux(
    std::string_view text, std::string_view active_source, const std::optional<std::string>& key);
std::expected<void, std::string> refuse_shared_mode(std::string_view session_data_mode);
bool is_shared_mode(std::string_view session_data_mode);
std::optional<std::pair<std::string, std::string>> find_vorrel_capable_provider(
    const std::vector<providers::ProviderRecord>& providers);
SaveVorrelTarget pick_save_vorrel_target(const providers::ProvidersView& view, bool has_key);
std::vector<AuxModelOption> slot_options(const std::vector<providers::ProviderRecord>& providers);
void repair_orphaned_official_aux();

}  // namespace vorrel::models_aux
