#pragma once
// The official auxiliary agent's one-off tools for the front end: image description, Agora
// thread, user and post searches, web search, and a dispatch by tool name. Each checks its
// arguments, builds a fixed prompt and runs the official agent once with a turn and time limit
// of its own.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/command_types.hpp"
#include "models/headless.hpp"
#include "models/side_jobs.hpp"

namespace vorrel::official_aux {

std::string agora_domain();

std::string agora_thread_fetch_prompt(std::string_view post);
std::string agora_user_search_prompt(std::string_view query, std::uint32_t count);
std::string agora_semantic_search_prompt(std::string_view query, std::uint32_t limit);
std::string agora_keyword_search_prompt(std::string_view query, std::uint32_t limit,
                                        std::optional<std::uint32_t> min_faves);
std::string web_search_side_job_prompt(std::string_view query);

Text agora_thread_fetch_side_job(std::string_view post_id_or_url);
Text agora_user_search_side_job(std::string_view query, std::optional<std::uint32_t> count);
Text agora_semantic_search_side_job(std::string_view query, std::optional<std::uint32_t> limit);
Text agora_keyword_search_side_job(std::string_view query, std::optional<std::uint32_t> limit,
                                   std::optional<std::uint32_t> min_faves);
Text web_search_side_job(std::string_view query);
Text vision_describe_side_job(const std::vector<std::string>& paths,
                              const std::optional<std::string>& question);

// Trimmed, ASCII lower case, one "host_" or "official_" prefix removed.
std::string normalize_tool_name(std::string_view name);
Text dispatch_official_aux_tool(std::string_view tool, const nlohmann::ordered_json& args);

struct VisionDescribeArgs {
  std::vector<std::string> paths;
  std::optional<std::string> question;
  static constexpr auto fields() {
    return std::tuple{commands::arg("paths", &VisionDescribeArgs::paths),
                      commands::arg("question", &VisionDescribeArgs::question)};
  }
};
struct ThreadFetchArgs {
  std::string post_id_or_url;
  static constexpr auto fields() {
    return std::tuple{commands::arg("postIdOrUrl", &ThreadFetchArgs::post_id_or_url)};
  }
};
struct UserSearchArgs {
  std::string query;
  std::optional<std::uint32_t> count;
  static constexpr auto fields() {
    return std::tuple{commands::arg("query", &UserSearchArgs::query),
                      commands::arg("count", &UserSearchArgs::count)};
  }
};
struct SemanticSearchArgs {
  std::string query;
  std::optional<std::uint32_t> limit;
  static constexpr auto fields() {
    return std::tuple{commands::arg("query", &SemanticSearchArgs::query),
                      commands::arg("limit", &SemanticSearchArgs::limit)};
  }
};
struct KeywordSearchArgs {
  std::string query;
  std::optional<std::uint32_t> limit;
  std::optional<std::uint32_t> min_faves;
  static constexpr auto fields() {
    return std::tuple{commands::arg("query", &KeywordSearchArgs::query),
                      commands::arg("limit", &KeywordSearchArgs::limit),
                      commands::arg("minFaves", &KeywordSearchArgs::min_faves)};
  }
};
struct DispatchArgs {
  std::string tool;
  commands::Json args;
  static constexpr auto fields() {
    return std::tuple{commands::arg("tool", &DispatchArgs::tool),
                      commands::arg("args", &DispatchArgs::args)};
  }
};

commands::Answer<std::string> official_aux_vision_describe_command(VisionDescribeArgs args);
commands::Answer<std::string> official_aux_agora_thread_fetch_command(ThreadFetchArgs args);
commands::Answer<std::string> official_aux_agora_user_search_command(UserSearchArgs args);
commands::Answer<std::string> official_aux_agora_semantic_search_command(SemanticSearchArgs args);
commands::Answer<std::string> official_aux_agora_keyword_search_command(KeywordSearchArgs args);
// The same `query` argument as the web search of the model layers.
commands::Answer<std::string> official_aux_web_search_command(models_aux::WebSearchArgs args);
commands::Answer<std::string> official_aux_dispatch_command(DispatchArgs args);

}  // namespace vorrel::official_aux
