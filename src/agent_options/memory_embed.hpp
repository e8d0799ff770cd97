/*
 * Declares the patch a settings change arrives in, the calls that show and save the settings, and
 * the text helpers beneath them. get_view reads; set_keys validates a patch, edits the file's text
 * through patch_config_text and answers with a view from build_view. Both of those take the text
 * as an argument, so they can be tried on plain strings.
 */
#pragma once
// The memory feature's embedding, search, dream, watcher and injection settings in the agent
// home's `config.toml`: shown, checked and written key by key from an allow-list.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "agent_options/config_frame.hpp"

namespace vorrel::agent_memory_embed {

using Json = commands::Json;

// The keys to change, as `memory_embed_config_set` is called with them: a key left out stays.
struct AgentMemoryEmbedPatch {
  // Trimmed before it is written; a blank value removes the key from the file.
  std::optional<std::string> embedding_model;
  // True removes the model even when embedding_model is set as well; false means the same as
  // leaving it out.
  std::optional<bool> clear_embedding_model;
  // Accepted from 1 to 16384.
  std::optional<std::uint32_t> embedding_dimensions;
  // A blank value is skipped and the stored provider stays, unlike a blank model.
  std::optional<std::string> embedding_provider;
  // Accepted from 1 to 100.
  std::optional<std::uint32_t> search_max_results;
  // Finite and not negative, with no upper bound; the two weights need not add up to 1.
  std::optional<double> search_min_score, search_vector_weight, search_text_weight;
  std::optional<bool> mmr_enabled;
  // Accepted from 0 to 1, both included.
  std::optional<double> mmr_lambda;
  std::optional<bool> temporal_decay_enabled;
  // Finite and not negative; zero is accepted.
  std::optional<double> temporal_decay_half_life_days;
  std::optional<bool> dream_enabled;
  std::optional<double> dream_min_hours;
  // Not range-checked beyond what its type can hold, so zero passes.
  std::optional<std::uint32_t> dream_min_sessions;
  std::optional<std::uint64_t> dream_check_interval_secs;
  std::optional<bool> watcher_enabled, initial_injection_enabled;
  std::optional<double> initial_injection_min_score;
  // Ties the camelCase argument names to the members. A new member needs an entry here and a row
  // in the allow-list that writes and shows it.
  static constexpr auto fields() {
    using A = AgentMemoryEmbedPatch;
    return std::tuple{commands::arg("embeddingModel", &A::embedding_model),
                      commands::arg("clearEmbeddingModel", &A::clear_embedding_model),
                      commands::arg("embeddingDimensions", &A::embedding_dimensions),
                      commands::arg("embeddingProvider", &A::embedding_provider),
                      commands::arg("searchMaxResults", &A::search_max_results),
                      commands::arg("searchMinScore", &A::search_min_score),
                      commands::arg("searchVectorWeight", &A::search_vector_weight),
                      commands::arg("searchTextWeight", &A::search_text_weight),
                      commands::arg("mmrEnabled", &A::mmr_enabled),
                      commands::arg("mmrLambda", &A::mmr_lambda),
                      commands::arg("temporalDecayEnabled", &A::temporal_decay_enabled),
                      commands::arg("temporalDecayHalfLifeDays", &A::temporal_decay_half_life_days),
                      commands::arg("dreamEnabled", &A::dream_enabled),
                      commands::arg("dreamMinHours", &A::dream_min_hours),
                      commands::arg("dreamMinSessions", &A::dream_min_sessions),
                      commands::arg("dreamCheckIntervalSecs", &A::dream_check_interval_secs),
                      commands::arg("watcherEnabled", &A::watcher_enabled),
                      commands::arg("initialInjectionEnabled", &A::initial_injection_enabled),
                      commands::arg("initialInjectionMinScore", &A::initial_injection_min_score)};
  }
};

core::records::AgentMemoryEmbedView get_view();
// The error is a readable text, such as the range message for dimensions of 0.
std::expected<core::records::AgentMemoryEmbedView, std::string> set_keys(
    const AgentMemoryEmbedPatch& patch);
// Does no range checks itself, so values should have been validated first.
std::string patch_config_text(std::string text, const AgentMemoryEmbedPatch& patch);
core::records::AgentMemoryEmbedView build_view(const std::filesystem::path& path,
                                               const std::filesystem::path& home,
                                               std::string_view mode, const std::string& text,
                                               bool file_exists);
// Removes one line at most, and none when the [memory.embedding] table holds no `model` key.
std::string remove_model_key(std::string_view text);
// For example, 3.0 becomes `3` and 0.25 stays `0.25`.
std::string format_float_value(double value);
// Answers nullopt for an empty text, a minus sign, trailing characters or a number above
// 4294967295.
std::optional<std::uint32_t> parse_u32_value(std::string_view value);

}  // namespace vorrel::agent_memory_embed
