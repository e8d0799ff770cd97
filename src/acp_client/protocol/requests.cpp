/*
 * Turns the agent's loosely shaped JSON into the client's own values for prompt usage, permission
 * requests and questions to the user. Each parser first reads an object into a wire record, whose
 * members absorb missing keys and unexpected types, and then applies defaults and fallbacks to
 * fill the result. Nested lists are kept as raw JSON and handed on element by element: a request
 * to parse_question, a question to parse_option. An unusable element is dropped without failing
 * the whole, and no state is kept between calls.
 */
#include "acp_client/protocol/requests.hpp"

#include <utility>

#include <fmt/format.h>

#include "acp_client/protocol/loose.hpp"
#include "acp_client/text_util.hpp"

namespace vorrel::acp_client::protocol {

namespace records = core::records;

namespace {

// The records the agent's requests and answers are read into, each key with its other spellings.

struct PromptUsageWire {
  // A count the agent wrote as a text, such as "12", is present but yields no value; it is not
  // converted.
  Loose<std::uint64_t> total, input, output, cache_read, cache_creation, reasoning, cost_ticks,
      model_calls, api_ms;
  Loose<bool> cost_is_partial, usage_is_incomplete;
  static constexpr auto fields() {
    using W = PromptUsageWire;
    return std::tuple{
        records::also(records::omitted_field("totalTokens", &W::total), "total_tokens"),
        records::also(records::omitted_field("inputTokens", &W::input), "input_tokens"),
        records::also(records::omitted_field("outputTokens", &W::output), "output_tokens"),
        records::also(records::omitted_field("cachedReadTokens", &W::cache_read),
                      "cache_read_input_tokens"),
        records::also(records::omitted_field("cacheCreationTokens", &W::cache_creation),
                      "cache_creation_input_tokens"),
        records::also(records::omitted_field("reasoningTokens", &W::reasoning), "reasoning_tokens"),
        records::also(records::omitted_field("costUsdTicks", &W::cost_ticks), "cost_usd_ticks"),
        records::also(records::omitted_field("modelCalls", &W::model_calls), "model_calls"),
        records::also(records::omitted_field("apiDurationMs", &W::api_ms), "api_duration_ms"),
        records::also(records::omitted_field("costIsPartial", &W::cost_is_partial),
                      "cost_is_partial"),
        records::also(records::omitted_field("usageIsIncomplete", &W::usage_is_incomplete),
                      "usage_is_incomplete")};
  }
};

// The tool a permission request is for, where agents name it: `_meta["zentari/tool"].name`,
// `_meta.tool.name`, the call's own `name`, the first present deciding.
struct NamedWire {
  Loose<std::string> name;
  static constexpr auto fields() {
    return std::tuple{records::omitted_field("name", &NamedWire::name)};
  }
};

// Both members are loose records, so a value that is not an object under one key leaves the other
// readable.
struct ToolMetaWire {
  Loose<NamedWire> own, tool;
  static constexpr auto fields() {
    return std::tuple{records::omitted_field("zentari/tool", &ToolMetaWire::own),
                      records::omitted_field("tool", &ToolMetaWire::tool)};
  }
};

struct PermissionCallWire {
  Loose<std::string> tool_call_id, title, name, kind;
  Loose<ToolMetaWire> meta;
  // Plain Json instead of Loose: the options are passed on in whatever shape they came, not read
  // here.
  std::optional<Json> options;
  static constexpr auto fields() {
    using W = PermissionCallWire;
    return std::tuple{
        records::also(records::omitted_field("toolCallId", &W::tool_call_id), "tool_call_id"),
        records::omitted_field("title", &W::title),
        records::omitted_field("name", &W::name),
        records::omitted_field("kind", &W::kind),
        records::omitted_field("_meta", &W::meta),
        records::omitted_field("options", &W::options)};
  }
};

struct PermissionWire {
  // The call is held as raw JSON because the result carries it whole, and it is read a second time
  // as a PermissionCallWire.
  std::optional<Json> tool_call, options;
  static constexpr auto fields() {
    return std::tuple{records::omitted_field("toolCall", &PermissionWire::tool_call),
                      records::also(records::omitted_field("options", &PermissionWire::options),
                                    "permissionOptions")};
  }
};

struct OptionWire {
  Loose<std::string> label, id, description;
  static constexpr auto fields() {
    // "value" is a spelling of both the label and the id, so an option written as {"value": "x"}
    // can supply the two from one key.
    return std::tuple{
        records::also(records::omitted_field("label", &OptionWire::label), "name text title value"),
        records::also(records::omitted_field("id", &OptionWire::id), "optionId option_id value"),
        records::also(records::omitted_field("description", &OptionWire::description),
                      "desc detail")};
  }
};

struct QuestionWire {
  Loose<std::string> question, id, header;
  Loose<bool> multi_select;
  // Elements stay raw so that each is judged by itself in parse_option; one malformed option does
  // not cost the list.
  Loose<std::vector<Json>> options;
  static constexpr auto fields() {
    using W = QuestionWire;
    // "header" also stands in for a missing question text, which is why parse_question later
    // compares the two before keeping a header.
    return std::tuple{
        records::also(records::omitted_field("question", &W::question), "prompt text header title"),
        records::also(records::omitted_field("multiSelect", &W::multi_select), "multi_select"),
        records::also(records::omitted_field("id", &W::id), "questionId question_id"),
        records::also(records::omitted_field("options", &W::options), "choices"),
        records::omitted_field("header", &W::header)};
  }
};

struct AskUserWire {
  Loose<std::string> tool_call_id, text;
  Loose<std::vector<Json>> questions;
  static constexpr auto fields() {
    using W = AskUserWire;
    return std::tuple{
        records::also(records::omitted_field("toolCallId", &W::tool_call_id), "tool_call_id"),
        records::omitted_field("questions", &W::questions),
        records::also(records::omitted_field("prompt", &W::text), "message text")};
  }
};

// Folds absent, not a string and blank into one empty string, so callers need a single empty()
// test.
std::string trimmed(const Loose<std::string>& text) {
  const std::string* value = loose(text);
  return value ? std::string(trim_ws(*value)) : std::string();
}

}  // namespace

// A usage that is not an object leaves every count and flag without a value, yet the source is
// still set. A missing count stays distinct from a reported 0.
UsageSnapshot prompt_result_usage(const Json& usage) {
  auto wire = read_loose<PromptUsageWire>(usage);
  UsageSnapshot s;
  s.total_tokens = loose_value(wire.total);
  s.input_tokens = loose_value(wire.input);
  s.output_tokens = loose_value(wire.output);
  s.cache_read_tokens = loose_value(wire.cache_read);
  s.cache_creation_tokens = loose_value(wire.cache_creation);
  s.reasoning_tokens = loose_value(wire.reasoning);
  s.cost_usd_ticks = loose_value(wire.cost_ticks);
  s.model_calls = loose_value(wire.model_calls);
  s.api_duration_ms = loose_value(wire.api_ms);
  s.cost_is_partial = loose_value(wire.cost_is_partial);
  s.usage_is_incomplete = loose_value(wire.usage_is_incomplete);
  s.source = "prompt_result";
  return s;
}

namespace {

// The tool's name the agent gave, when it gave a usable one (not empty, not the placeholder).
std::optional<std::string> named_tool(const PermissionCallWire& call) {
  // Points at the first name present, whatever its type, and only afterwards is its value looked
  // at. A name of 5 under the first meta key therefore ends the search with nothing, even if the
  // call's own name is "bash". A meta entry without a name lets the next place be tried.
  const Loose<std::string>* named = nullptr;
  if (const auto* meta = loose(call.meta)) {
    if (const auto* own = loose(meta->own); own && own->name)
      named = &own->name;
    else if (const auto* tool = loose(meta->tool); tool && tool->name)
      named = &tool->name;
  }
  if (!named && call.name) named = &call.name;
  const std::string* name = named ? loose(*named) : nullptr;
  if (!name || name->empty() || *name == "tool") return std::nullopt;
  return *name;
}

}  // namespace

// Fills every field even from empty or malformed params: the title becomes "Tool permission", the
// tool name "tool" and the options an empty array.
PermissionFields parse_permission_request(const Json& params) {
  auto wire = read_loose<PermissionWire>(params);
  PermissionFields f;
  // Must come before the read below, which takes the call from f.tool_call; a missing call becomes
  // null and reads as an empty record.
  f.tool_call = std::move(wire.tool_call).value_or(Json());
  auto call = read_loose<PermissionCallWire>(f.tool_call);
  f.tool_call_id = loose_value(call.tool_call_id).value_or("");
  f.title = loose_value(call.title).value_or("Tool permission");
  if (auto named = named_tool(call)) {
    f.tool_name = std::move(*named);
  } else {
    auto title = trim_ws(f.title);
    // A title is taken for a tool name only when it looks like an identifier: "read_file" is used,
    // whereas "Read file" and "Read" fall through to the kind.
    if (!title.empty() && title != "Tool permission" && title.find(' ') == std::string_view::npos &&
        title.find('_') != std::string_view::npos)
      f.tool_name = std::string(title);
    else
      f.tool_name = loose_value(call.kind).value_or("tool");
  }
  // Options beside the call win over those inside it as soon as they are present, even as an empty
  // list; the two are not merged.
  if (wire.options)
    f.options = std::move(*wire.options);
  else
    f.options = std::move(call.options).value_or(Json::array());
  return f;
}

namespace {

// Takes a bare string as the label or an object with a label; a blank label gives nothing. The
// default id uses the index in the agent's list, so ["a", "", "c"] yields opt-0 and opt-2.
std::optional<AskUserOption> parse_option(const Json& element, std::size_t i) {
  if (element.is_string()) {
    auto label = std::string(trim_ws(element.get_ref<const std::string&>()));
    if (label.empty()) return std::nullopt;
    return AskUserOption{fmt::format("opt-{}", i), label, std::nullopt};
  }
  if (!element.is_object()) return std::nullopt;
  const auto wire = read_loose<OptionWire>(element);
  auto label = trimmed(wire.label);
  if (label.empty()) return std::nullopt;
  AskUserOption option{fmt::format("opt-{}", i), std::move(label), std::nullopt};
  // Only a string replaces the default id, and it is kept untrimmed; a numeric id leaves opt-i in
  // place.
  if (const auto* id = loose(wire.id)) option.id = *id;
  if (auto text = trimmed(wire.description); !text.empty()) option.description = std::move(text);
  return option;
}

}  // namespace

// Accepts a bare string as a question without options, or an object. The position counts from zero
// and serves as the id when the agent gave no string id.
std::optional<AskUserQuestion> parse_question(const Json& element, std::size_t position) {
  if (element.is_string()) {
    auto text = std::string(trim_ws(element.get_ref<const std::string&>()));
    if (text.empty()) return std::nullopt;
    return AskUserQuestion{std::to_string(position), text, {}, false};
  }
  if (!element.is_object()) return std::nullopt;
  const auto wire = read_loose<QuestionWire>(element);
  AskUserQuestion q;
  q.question = trimmed(wire.question);
  q.multi_select = loose_value(wire.multi_select).value_or(false);
  q.id = loose_value(wire.id).value_or(std::to_string(position));
  if (const auto* options = loose(wire.options))
    for (std::size_t i = 0; i < options->size(); ++i)
      if (auto option = parse_option((*options)[i], i)) q.options.push_back(std::move(*option));
  if (q.question.empty()) {
    // Options alone are enough to ask something, so they are parsed before this check. At position
    // 0 the text becomes "Question 1" while the default id stays "0".
    if (q.options.empty()) return std::nullopt;
    q.question = fmt::format("Question {}", position + 1);
  }
  // A header beside the question text is a label of its own; one that is the text says nothing
  // more.
  if (auto header = trimmed(wire.header); !header.empty() && header != q.question)
    q.header = std::move(header);
  return q;
}

// Tries three forms in turn, each only if the one before gave no question: the list, the params
// themselves as one question, then a bare text. The result may still hold no questions, which the
// caller has to expect.
AskUserRequest parse_ask_user_request(const Json& params) {
  const auto wire = read_loose<AskUserWire>(params);
  AskUserRequest r;
  r.tool_call_id = loose_value(wire.tool_call_id);
  if (const auto* questions = loose(wire.questions))
    for (std::size_t i = 0; i < questions->size(); ++i)
      if (auto q = parse_question((*questions)[i], i)) r.questions.push_back(std::move(*q));
  // The object check matters because parse_question would also accept a plain string as a
  // question.
  if (r.questions.empty() && params.is_object())
    if (auto q = parse_question(params, 0)) r.questions.push_back(std::move(*q));
  // Reached for instance by {"message": "Go on?"}, since "message" is not among the spellings
  // parse_question reads.
  if (r.questions.empty())
    if (auto text = trimmed(wire.text); !text.empty())
      r.questions.push_back(AskUserQuestion{"0", std::move(text), {}, false});
  return r;
}

}  // namespace vorrel::acp_client::protocol
