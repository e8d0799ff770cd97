#include "models/official_tools.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/field_limits.hpp"
#include "core/text.hpp"
#include "models/side_jobs.hpp"
#include "models/vision.hpp"

namespace vorrel::official_aux {
namespace {

using core::text::trim_unicode;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr std::string_view kAgoraIntro =
    "You are an isolated Agora research side-job with official Vorrel credentials.\n\n";
constexpr std::string_view kCanvas =
    "You are an isolated Canvas side-job with official Vorrel credentials.";
constexpr std::string_view kVideo =
    "You are an isolated Canvas video side-job with official Vorrel credentials.";

std::uint32_t bounded(std::optional<std::uint32_t> value, std::uint32_t fallback,
                      std::uint32_t high) {
  return std::clamp<std::uint32_t>(value.value_or(fallback), 1, high);
}

std::string join_lines(const std::vector<std::string>& lines) {
  return fmt::format("{}", fmt::join(lines, "\n"));
}

// The paths as "@path" lines, or the first path's refusal.
Text image_lines(const std::vector<std::string>& paths) {
  std::vector<std::string> lines;
  for (const auto& p : paths) {
    if (auto checked = models_aux::check_prompt_image_path(p); !checked)
      return std::unexpected(checked.error());
    lines.push_back("@" + p);
  }
  return join_lines(lines);
}

// ---- reading the dispatch's `args` ----

// The first of the keys present in `args`, whatever its value.
const Json* first_present(const Json& args, std::initializer_list<std::string_view> keys) {
  if (!args.is_object()) return nullptr;
  for (auto k : keys)
    if (auto it = args.find(k); it != args.end()) return &*it;
  return nullptr;
}

std::string text_arg(const Json& args, std::initializer_list<std::string_view> keys) {
  const Json* v = first_present(args, keys);
  if (!v || !v->is_string()) return {};
  return std::string(trim_unicode(v->get_ref<const std::string&>()));
}

std::optional<std::uint32_t> count_arg(const Json& args,
                                       std::initializer_list<std::string_view> keys) {
  const Json* v = first_present(args, keys);
  if (!v || !v->is_number_integer() || v->get<std::int64_t>() < 0) return std::nullopt;
  const auto n = v->get<std::uint64_t>();
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, UINT32_MAX));
}

std::vector<std::string> string_elements(const Json& array) {
  std::vector<std::string> out;
  for (const auto& e : array)
    if (e.is_string()) out.push_back(std::string(trim_unicode(e.get_ref<const std::string&>())));
  return out;
}

// `images` (its strings), else the first present single key holding a string.
std::vector<std::string> image_list(const Json& args,
                                    std::initializer_list<std::string_view> single_keys) {
  if (args.is_object())
    if (auto it = args.find("images"); it != args.end() && it->is_array())
      if (auto list = string_elements(*it); !list.empty()) return list;
  const Json* v = first_present(args, single_keys);
  if (v && v->is_string()) return {std::string(trim_unicode(v->get_ref<const std::string&>()))};
  return {};
}

std::uint32_t duration_arg(const Json& args) {
  const Json* v = first_present(args, {"duration"});
  return v && v->is_number_integer() && v->get<std::int64_t>() == 10 ? 10 : 6;
}

Text image_gen(const Json& args) {
  const auto prompt = text_arg(args, {"prompt", "query", "q"});
  if (prompt.empty()) return std::unexpected("prompt is empty");
  auto ar = text_arg(args, {"aspect_ratio", "aspectRatio"});
  if (ar.empty()) ar = "1:1";
  return run_headless(
      join_lines({std::string(kCanvas), "", "Call the built-in tool **image_gen** with:",
                  "- prompt: " + prompt, "- aspect_ratio: " + ar, "",
                  "Rules:", "1. You MUST call image_gen (not web_search, not vision_describe).",
                  "2. After generation, report each resulting image as an absolute "
                  "filesystem path.",
                  "3. Do not invent paths that do not exist on disk.",
                  "4. Final answer: short markdown with the path(s) and one-line caption."}),
      16, 360s);
}

Text image_edit(const Json& args) {
  const auto prompt = text_arg(args, {"prompt", "query", "q"});
  if (prompt.empty()) return std::unexpected("prompt is empty");
  const auto images = image_list(args, {"image", "path"});
  if (images.empty()) return std::unexpected("image path(s) required");
  const auto references = image_lines(images);
  if (!references) return std::unexpected(references.error());
  const auto ar = text_arg(args, {"aspect_ratio", "aspectRatio"});
  std::vector<std::string> lines = {
      std::string(kCanvas),
      "",
      "Call the built-in tool **image_edit** with the edit request and reference image(s).",
      "",
      "Edit prompt: " + prompt,
      "",
      "Reference image(s):",
      *references};
  if (!ar.empty()) lines.push_back("- aspect_ratio: " + ar);
  lines.insert(lines.end(), {"", "Rules:", "1. You MUST call image_edit.",
                             "2. Report absolute path(s) of the edited output file(s).",
                             "3. Do not invent paths. Final answer: markdown with path(s)."});
  return run_headless(join_lines(lines), 16, 360s);
}

std::string resolution_arg(const Json& args) {
  auto r = text_arg(args, {"resolution_name", "resolutionName"});
  return r.empty() ? "480p" : r;
}

Text image_to_video(const Json& args) {
  const auto image = text_arg(args, {"image", "path"});
  if (image.empty()) return std::unexpected("image path is empty");
  const auto source = image_lines({image});
  if (!source) return std::unexpected(source.error());
  const auto prompt = text_arg(args, {"prompt", "query"});
  std::vector<std::string> lines = {std::string(kVideo),
                                    "",
                                    "Call the built-in tool **image_to_video** with:",
                                    "- image: absolute path below",
                                    fmt::format("- duration: {}", duration_arg(args)),
                                    "- resolution_name: " + resolution_arg(args)};
  if (!prompt.empty()) lines.push_back("- prompt: " + prompt);
  lines.insert(lines.end(),
               {"", "Source image:", *source, "",
                "Rules:", "1. You MUST call image_to_video (not image_gen).",
                "2. Report the absolute path of the generated video file.",
                "3. Do not invent paths. Final answer: markdown with the video path."});
  return run_headless(join_lines(lines), 16, 420s);
}

Text reference_to_video(const Json& args) {
  const auto prompt = text_arg(args, {"prompt", "query"});
  if (prompt.empty()) return std::unexpected("prompt is empty");
  const auto images = image_list(args, {});
  if (images.size() < 2) return std::unexpected("reference_to_video needs at least 2 image paths");
  const auto references = image_lines(images);
  if (!references) return std::unexpected(references.error());
  auto ar = text_arg(args, {"aspect_ratio", "aspectRatio"});
  if (ar.empty()) ar = "16:9";
  return run_headless(
      join_lines({std::string(kVideo), "",
                  "Call the built-in tool **reference_to_video** with:", "- prompt: " + prompt,
                  "- aspect_ratio: " + ar, fmt::format("- duration: {}", duration_arg(args)),
                  "- resolution_name: " + resolution_arg(args),
                  "- images: the reference paths below", "", "Reference images:", *references, "",
                  "Rules:", "1. You MUST call reference_to_video.",
                  "2. Report the absolute path of the generated video file.",
                  "3. Do not invent paths. Final answer: markdown with the video path."}),
      16, 420s);
}

Text vision_from_args(const Json& args) {
  std::vector<std::string> paths;
  const auto it = args.is_object() ? args.find("paths") : args.end();
  if (args.is_object() && it != args.end() && it->is_array()) {
    for (const auto& e : *it)
      if (e.is_string()) paths.push_back(e.get<std::string>());
  } else if (const Json* p = first_present(args, {"path"}); p && p->is_string()) {
    paths.push_back(p->get<std::string>());
  }
  const auto question = text_arg(args, {"question"});
  return vision_describe_side_job(
      paths, question.empty() ? std::nullopt : std::optional<std::string>(question));
}

}  // namespace

std::string agora_domain() {
  auto v = core::text::env_utf8("VORREL_APP_AGORA_HOST");
  return v && !trim_unicode(*v).empty() ? std::string(trim_unicode(*v)) : "agora.social";
}

std::string agora_thread_fetch_prompt(std::string_view post) {
  return fmt::format(
      "{}Call **agora_thread_fetch** for: {}\n(If the tool wants a numeric post_id, extract it "
      "from an {} status URL.)\n\nReturn the thread as markdown with status URLs. No file edits.",
      kAgoraIntro, post, agora_domain());
}

std::string agora_user_search_prompt(std::string_view query, std::uint32_t count) {
  return fmt::format(
      "{}Call **agora_user_search** with query: {}, count: {}.\n\nReturn markdown: handle, "
      "display name, bio excerpt, profile url. No file edits.",
      kAgoraIntro, query, count);
}

std::string agora_semantic_search_prompt(std::string_view query, std::uint32_t limit) {
  return fmt::format(
      "{}Call **agora_semantic_search** with query: {}, limit: {}.\nFallback: "
      "agora_keyword_search if semantic is unavailable.\n\nReturn markdown with {} status URLs. "
      "No file edits.",
      kAgoraIntro, query, limit, agora_domain());
}

std::string agora_keyword_search_prompt(std::string_view query, std::uint32_t limit,
                                        std::optional<std::uint32_t> min_faves) {
  return fmt::format(
      "{}Call the built-in tool **agora_keyword_search** with:\n- query: {}\n- limit: {}\n{}\n\nIf "
      "agora_keyword_search is unavailable, try agora_semantic_search with the same "
      "query.\n\nRules:\n1. You MUST use an x_* search tool (not web_search for Agora posts).\n2. "
      "Return posts with real https://{}/…/status/… URLs when available.\n3. Markdown list: "
      "author, text excerpt, url, engagement if known.\n4. Same language as the query for "
      "commentary; keep original post language.\n5. No file edits.",
      kAgoraIntro, query, limit, min_faves ? fmt::format("\nmin_faves:{}", *min_faves) : "",
      agora_domain());
}

std::string web_search_side_job_prompt(std::string_view query) {
  return fmt::format(
      "You are an isolated research side-job with official Vorrel credentials.\n\nUse the "
      "built-in **web_search** tool (and web_fetch if needed) for:\n{}\n\nRules:\n1. You MUST "
      "call web_search at least once.\n2. Prefer primary sources; include URLs.\n3. Reply in the "
      "same language as the query.\n4. Do not edit files or run unrelated shell commands.\n5. "
      "Final answer: concise markdown findings + link list.",
      query);
}

Text agora_thread_fetch_side_job(std::string_view post_id_or_url) {
  const auto p = trim_unicode(post_id_or_url);
  if (p.empty()) return std::unexpected("post_id_or_url is empty");
  return run_headless(agora_thread_fetch_prompt(p), 10, 150s);
}

Text agora_user_search_side_job(std::string_view query, std::optional<std::uint32_t> count) {
  const auto q = trim_unicode(query);
  if (q.empty()) return std::unexpected("query is empty");
  return run_headless(agora_user_search_prompt(q, bounded(count, 5, 20)), 8, 120s);
}

Text agora_semantic_search_side_job(std::string_view query, std::optional<std::uint32_t> limit) {
  const auto q = trim_unicode(query);
  if (q.empty()) return std::unexpected("query is empty");
  return run_headless(agora_semantic_search_prompt(q, bounded(limit, 10, 25)), 12, 180s);
}

Text agora_keyword_search_side_job(std::string_view query, std::optional<std::uint32_t> limit,
                                   std::optional<std::uint32_t> min_faves) {
  const auto q = trim_unicode(query);
  if (q.empty()) return std::unexpected("query is empty");
  return run_headless(agora_keyword_search_prompt(q, bounded(limit, 10, 25), min_faves), 12, 180s);
}

Text web_search_side_job(std::string_view query) {
  const auto q = trim_unicode(query);
  if (q.empty()) return std::unexpected("query is empty");
  return run_headless(web_search_side_job_prompt(q), 10, 180s);
}

Text vision_describe_side_job(const std::vector<std::string>& paths,
                              const std::optional<std::string>& question) {
  auto prompt = models_aux::build_image_description_prompt(paths, question);
  if (!prompt) return std::unexpected(prompt.error());
  return run_headless(*prompt, 4, 150s);
}

std::string normalize_tool_name(std::string_view name) {
  std::string n = core::text::ascii_lower(trim_unicode(name));
  if (n.size() >= 5 && n.starts_with("host_")) return n.substr(5);
  if (n.size() >= 9 && n.starts_with("official_")) return n.substr(9);
  return n;
}

Text dispatch_official_aux_tool(std::string_view tool, const Json& args) {
  const std::string name = normalize_tool_name(tool);
  auto is = [&](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  if (is({"imagine", "image_gen", "generate_image"})) return image_gen(args);
  if (is({"image_edit", "edit_image"})) return image_edit(args);
  if (is({"img2video", "animate_image", "image_to_video"})) return image_to_video(args);
  if (is({"refs_to_video", "reference_to_video"})) return reference_to_video(args);
  if (is({"vision_describe", "describe_image", "image_description"})) return vision_from_args(args);
  if (name == "web_search") return web_search_side_job(text_arg(args, {"query", "q"}));
  if (name == "agora_keyword_search")
    return agora_keyword_search_side_job(text_arg(args, {"query", "q"}), count_arg(args, {"limit"}),
                                         count_arg(args, {"min_faves", "minFaves"}));
  if (name == "agora_semantic_search")
    return agora_semantic_search_side_job(text_arg(args, {"query", "q"}),
                                          count_arg(args, {"limit"}));
  if (name == "agora_user_search")
    return agora_user_search_side_job(text_arg(args, {"query", "q"}), count_arg(args, {"count"}));
  if (name == "agora_thread_fetch")
    return agora_thread_fetch_side_job(text_arg(args, {"post_id", "postId", "url", "id"}));
  return std::unexpected(fmt::format("unknown official aux tool: {}", core::limits::quoted(name)));
}

commands::Answer<std::string> official_aux_vision_describe_command(VisionDescribeArgs args) {
  return vision_describe_side_job(args.paths, args.question);
}

commands::Answer<std::string> official_aux_agora_thread_fetch_command(ThreadFetchArgs args) {
  return agora_thread_fetch_side_job(args.post_id_or_url);
}

commands::Answer<std::string> official_aux_agora_user_search_command(UserSearchArgs args) {
  return agora_user_search_side_job(args.query, args.count);
}

commands::Answer<std::string> official_aux_agora_semantic_search_command(SemanticSearchArgs args) {
  return agora_semantic_search_side_job(args.query, args.limit);
}

commands::Answer<std::string> official_aux_agora_keyword_search_command(KeywordSearchArgs args) {
  return agora_keyword_search_side_job(args.query, args.limit, args.min_faves);
}

commands::Answer<std::string> official_aux_web_search_command(models_aux::WebSearchArgs args) {
  return web_search_side_job(args.query);
}

commands::Answer<std::string> official_aux_dispatch_command(DispatchArgs args) {
  return dispatch_official_aux_tool(args.tool, args.args);
}

}  // namespace vorrel::official_aux
