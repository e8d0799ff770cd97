#include "acp_client/usage.hpp"

#include <cmath>
#include <initializer_list>
#include <limits>

#include "acp_client/text_util.hpp"

namespace vorrel::acp_client {

std::optional<std::uint64_t> usage_number(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
  }
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (std::isnan(d) || d <= 0) return 0;
    if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(d);
  }
  return std::nullopt;
}

namespace {

std::optional<std::uint64_t> figure(const Json& object, std::initializer_list<const char*> keys) {
  if (!object.is_object()) return std::nullopt;
  for (const char* key : keys) {
    auto it = object.find(key);
    if (it == object.end()) continue;
    if (auto v = usage_number(*it)) return v;
  }
  return std::nullopt;
}

std::optional<bool> flag(const Json& object, std::initializer_list<const char*> keys) {
  if (!object.is_object()) return std::nullopt;
  for (const char* key : keys) {
    auto it = object.find(key);
    if (it != object.end() && it->is_boolean()) return it->get<bool>();
  }
  return std::nullopt;
}

}  // namespace

std::optional<UsageSnapshot> parse_usage(std::string_view kind, const Json& update) {
  const Json* usage = &update;
  if (const Json* nested = first_present(update, {"usage", "tokenUsage", "token_usage", "tokens"});
      nested && nested->is_object())
    usage = nested;
  UsageSnapshot s;
  s.input_tokens =
      figure(*usage, {"inputTokens", "input_tokens", "promptTokens", "prompt_tokens", "input"});
  s.output_tokens = figure(
      *usage, {"outputTokens", "output_tokens", "completionTokens", "completion_tokens", "output"});
  bool tokens_used_total = false;
  s.total_tokens = figure(*usage, {"tokens_used", "tokensUsed", "usedTokens", "used_tokens"});
  if (s.total_tokens) {
    tokens_used_total = true;
  } else {
    s.total_tokens = figure(*usage, {"totalTokens", "total_tokens", "contextTokens",
                                     "context_tokens", "tokens", "total"});
    if (!s.total_tokens && s.input_tokens && s.output_tokens) {
      auto sum = *s.input_tokens + *s.output_tokens;
      s.total_tokens = sum < *s.input_tokens ? std::numeric_limits<std::uint64_t>::max() : sum;
    }
  }
  s.system_tokens = figure(*usage, {"systemTokens", "system_tokens", "system"});
  s.tools_tokens =
      figure(*usage, {"toolsTokens", "tools_tokens", "toolTokens", "tool_tokens", "tools"});
  s.history_tokens = figure(
      *usage, {"historyTokens", "history_tokens", "messagesTokens", "messages_tokens", "history"});
  s.cache_read_tokens = figure(*usage, {"cachedReadTokens", "cached_read_tokens",
                                        "cache_read_input_tokens", "cachedTokens"});
  s.cache_creation_tokens = figure(
      *usage, {"cacheCreationTokens", "cache_creation_tokens", "cache_creation_input_tokens"});
  s.reasoning_tokens = figure(*usage, {"reasoningTokens", "reasoning_tokens"});
  s.cost_usd_ticks = figure(*usage, {"costUsdTicks", "cost_usd_ticks"});
  s.model_calls = figure(*usage, {"modelCalls", "model_calls"});
  s.api_duration_ms = figure(*usage, {"apiDurationMs", "api_duration_ms", "duration_api_ms"});
  s.cost_is_partial = flag(*usage, {"costIsPartial", "cost_is_partial"});
  s.usage_is_incomplete = flag(*usage, {"usageIsIncomplete", "usage_is_incomplete"});
  s.context_window = figure(*usage, {"context_window", "contextWindow", "context_window_tokens"});
  if (!s.context_window)
    s.context_window = figure(update, {"context_window", "contextWindow", "context_window_tokens"});
  s.context_usage_pct = figure(*usage, {"percentage", "percent", "context_usage_pct"});
  if (!s.context_usage_pct)
    s.context_usage_pct = figure(update, {"percentage", "percent", "context_usage_pct"});

  if (kind == "usage_update") {
    // The protocol's own report: the tokens the context holds and the window's size.
    if (!s.total_tokens) s.total_tokens = figure(update, {"used"});
    if (!s.context_window) s.context_window = figure(update, {"size"});
  }

  if (!(s.total_tokens || s.input_tokens || s.output_tokens || s.system_tokens || s.tools_tokens ||
        s.history_tokens || s.cache_read_tokens || s.cache_creation_tokens || s.reasoning_tokens ||
        s.cost_usd_ticks || s.model_calls || s.api_duration_ms))
    return std::nullopt;
  if (kind.find("compact") != std::string_view::npos && !tokens_used_total &&
      kind.find("started") == std::string_view::npos &&
      first_present(update, {"tokens_before", "tokensBefore", "tokens_after", "tokensAfter"}))
    return std::nullopt;
  if (kind.ends_with("auto_compact_started"))
    s.source = "auto_compact_started";
  else if (kind == "tokens_used" ||
           (kind.empty() && tokens_used_total && !s.input_tokens && !s.output_tokens))
    s.source = "tokens_used";
  else
    s.source = std::string(kind);
  return s;
}

}  // namespace vorrel::acp_client
