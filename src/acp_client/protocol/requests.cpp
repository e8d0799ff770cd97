#include "acp_client/protocol/requests.hpp"

#include <fmt/format.h>

#include "acp_client/text_util.hpp"

namespace vorrel::acp_client::protocol {

namespace {

std::optional<std::uint64_t> usage_count(const Json& usage, const char* a, const char* b) {
  const Json* v = first_present(usage, {a, b});
  return v ? as_u64(*v) : std::nullopt;
}

std::optional<bool> usage_flag(const Json& usage, const char* a, const char* b) {
  const Json* v = first_present(usage, {a, b});
  if (v && v->is_boolean()) return v->get<bool>();
  return std::nullopt;
}

}  // namespace

UsageSnapshot prompt_result_usage(const Json& usage) {
  UsageSnapshot s;
  s.total_tokens = usage_count(usage, "totalTokens", "total_tokens");
  s.input_tokens = usage_count(usage, "inputTokens", "input_tokens");
  s.output_tokens = usage_count(usage, "outputTokens", "output_tokens");
  s.cache_read_tokens = usage_count(usage, "cachedReadTokens", "cache_read_input_tokens");
  s.cache_creation_tokens =
      usage_count(usage, "cacheCreationTokens", "cache_creation_input_tokens");
  s.reasoning_tokens = usage_count(usage, "reasoningTokens", "reasoning_tokens");
  s.cost_usd_ticks = usage_count(usage, "costUsdTicks", "cost_usd_ticks");
  s.model_calls = usage_count(usage, "modelCalls", "model_calls");
  s.api_duration_ms = usage_count(usage, "apiDurationMs", "api_duration_ms");
  s.cost_is_partial = usage_flag(usage, "costIsPartial", "cost_is_partial");
  s.usage_is_incomplete = usage_flag(usage, "usageIsIncomplete", "usage_is_incomplete");
  s.source = "prompt_result";
  return s;
}

std::string stop_reason_of(const Json& object) {
  const Json* v = first_present(object, {"stopReason", "stop_reason"});
  return (v && v->is_string()) ? v->get<std::string>() : std::string("end_turn");
}

PermissionFields parse_permission_request(const Json& params) {
  PermissionFields f;
  static const Json null_json;
  const Json* tc =
      params.is_object() && params.contains("toolCall") ? &params["toolCall"] : &null_json;
  f.tool_call = *tc;
  f.tool_call_id = first_present_string(*tc, {"toolCallId", "tool_call_id"}).value_or("");
  auto title = tc->is_object() && tc->contains("title") && (*tc)["title"].is_string()
                   ? (*tc)["title"].get<std::string>()
                   : std::string("Tool permission");
  f.title = title;
  // Tool name: the first of these that exists is looked at.
  const Json* named = at_pointer(*tc, "/_meta/zentari~1tool/name");
  if (!named) named = at_pointer(*tc, "/_meta/tool/name");
  if (!named && tc->is_object() && tc->contains("name")) named = &(*tc)["name"];
  if (named && named->is_string() && !named->get_ref<const std::string&>().empty() &&
      named->get_ref<const std::string&>() != "tool") {
    f.tool_name = named->get<std::string>();
  } else {
    auto trimmed = trim_ws(title);
    if (!trimmed.empty() && trimmed != "Tool permission" &&
        trimmed.find(' ') == std::string_view::npos &&
        trimmed.find('_') != std::string_view::npos) {
      f.tool_name = std::string(trimmed);
    } else if (tc->is_object() && tc->contains("kind") && (*tc)["kind"].is_string()) {
      f.tool_name = (*tc)["kind"].get<std::string>();
    } else {
      f.tool_name = "tool";
    }
  }
  const Json* options = nullptr;
  if (params.is_object() && params.contains("options"))
    options = &params["options"];
  else if (params.is_object() && params.contains("permissionOptions"))
    options = &params["permissionOptions"];
  else if (tc->is_object() && tc->contains("options"))
    options = &(*tc)["options"];
  f.options = options ? *options : Json::array();
  return f;
}

namespace {

std::string present_string_or_empty(const Json& object, std::initializer_list<const char*> keys) {
  const Json* v = first_present(object, keys);
  return (v && v->is_string()) ? v->get<std::string>() : std::string();
}

std::optional<AskUserOption> parse_option(const Json& element, std::size_t i) {
  if (element.is_string()) {
    auto label = std::string(trim_ws(element.get_ref<const std::string&>()));
    if (label.empty()) return std::nullopt;
    return AskUserOption{fmt::format("opt-{}", i), label, std::nullopt};
  }
  if (!element.is_object()) return std::nullopt;
  auto label = std::string(
      trim_ws(present_string_or_empty(element, {"label", "name", "text", "title", "value"})));
  if (label.empty()) return std::nullopt;
  AskUserOption option{fmt::format("opt-{}", i), label, std::nullopt};
  if (const Json* id = first_present(element, {"id", "optionId", "option_id", "value"});
      id && id->is_string())
    option.id = id->get<std::string>();
  if (const Json* d = first_present(element, {"description", "desc", "detail"});
      d && d->is_string()) {
    auto text = std::string(trim_ws(d->get_ref<const std::string&>()));
    if (!text.empty()) option.description = text;
  }
  return option;
}

}  // namespace

std::optional<AskUserQuestion> parse_question(const Json& element, std::size_t position) {
  if (element.is_string()) {
    auto text = std::string(trim_ws(element.get_ref<const std::string&>()));
    if (text.empty()) return std::nullopt;
    return AskUserQuestion{std::to_string(position), text, {}, false};
  }
  if (!element.is_object()) return std::nullopt;
  AskUserQuestion q;
  q.question = std::string(
      trim_ws(present_string_or_empty(element, {"question", "prompt", "text", "header", "title"})));
  if (const Json* m = first_present(element, {"multiSelect", "multi_select"}); m && m->is_boolean())
    q.multi_select = m->get<bool>();
  const Json* id = first_present(element, {"id", "questionId", "question_id"});
  q.id = (id && id->is_string()) ? id->get<std::string>() : std::to_string(position);
  if (const Json* options = first_present(element, {"options", "choices"});
      options && options->is_array()) {
    for (std::size_t i = 0; i < options->size(); ++i)
      if (auto option = parse_option((*options)[i], i)) q.options.push_back(std::move(*option));
  }
  if (q.question.empty()) {
    if (q.options.empty()) return std::nullopt;
    q.question = fmt::format("Question {}", position + 1);
  }
  // A header beside the question text is a label of its own; one that is the text says nothing
  // more.
  if (auto header = std::string(trim_ws(present_string_or_empty(element, {"header"})));
      !header.empty() && header != q.question)
    q.header = std::move(header);
  return q;
}

AskUserRequest parse_ask_user_request(const Json& params) {
  AskUserRequest r;
  r.tool_call_id = first_present_string(params, {"toolCallId", "tool_call_id"});
  if (params.is_object()) {
    if (auto qs = params.find("questions"); qs != params.end() && qs->is_array() && !qs->empty()) {
      for (std::size_t i = 0; i < qs->size(); ++i)
        if (auto q = parse_question((*qs)[i], i)) r.questions.push_back(std::move(*q));
    }
  }
  if (r.questions.empty()) {
    if (auto q = parse_question(params, 0); q && params.is_object())
      r.questions.push_back(std::move(*q));
  }
  if (r.questions.empty()) {
    const Json* text = first_present(params, {"prompt", "message", "text"});
    if (text && text->is_string()) {
      auto trimmed = std::string(trim_ws(text->get_ref<const std::string&>()));
      if (!trimmed.empty()) r.questions.push_back(AskUserQuestion{"0", trimmed, {}, false});
    }
  }
  return r;
}

}  // namespace vorrel::acp_client::protocol
