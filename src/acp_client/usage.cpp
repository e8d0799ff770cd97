/*
 * Reads token, cost and timing figures out of an agent's JSON and gathers them in one
 * `UsageSnapshot`. `parse_usage` first looks for a nested usage block, then has `read_figures`
 * walk the table of spellings in `UsageFigures`, where `take_figure` decides whether a value fits
 * the field. Missing totals are filled in from other figures, context figures may come from the
 * update around the block, and the update's kind decides which extra fields count and what the
 * source is called. An update without any real figure gives nothing.
 */
#include "acp_client/usage.hpp"

#include <cmath>
#include <limits>
#include <tuple>

#include "acp_client/protocol/compaction.hpp"
#include "acp_client/protocol/loose.hpp"
#include "core/record_read.hpp"

namespace vorrel::acp_client {

std::optional<std::uint64_t> usage_number(const Json& value) {
  // Unsigned is asked first because the library's integer test is true for unsigned values too:
  // 9223372036854775808 read as a signed number would come out negative and end as 0.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
  }
  if (value.is_number_float()) {
    double d = value.get<double>();
    // Negative numbers and NaN must not reach the cast below, which is undefined for a value the
    // target type cannot hold.
    if (std::isnan(d) || d <= 0) return 0;
    // This is 2^64, the first value past the range. The largest 64-bit integer has no exact
    // double, so the limit is written as the power itself; infinity ends here too.
    if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(d);
  }
  // A text such as "12" is no figure, which lets `read_figures` go on to the next spelling.
  return std::nullopt;
}

namespace {

namespace records = core::records;

// The usage block an update may nest its figures in.
struct UsageNest {
  std::optional<Json> usage;
  static constexpr auto fields() {
    return std::tuple{records::also(records::omitted_field("usage", &UsageNest::usage),
                                    "tokenUsage token_usage tokens")};
  }
};

// The figures in the agents' spellings. `used_total` is the tokens an agent says are used, which
// stands for the total over any other spelling of it; `used` and `size` are the protocol's own
// report of the context (tokens held, the window's size).
struct UsageFigures {
  // Optional throughout, so that a reported 0 stays apart from a figure the agent did not give.
  std::optional<std::uint64_t> input, output, used_total, total, system, tools, history, cache_read,
      cache_creation, reasoning, cost_ticks, model_calls, api_ms, context_window, percent, used,
      size;
  std::optional<bool> cost_is_partial, usage_is_incomplete;
  static constexpr auto fields() {
    using F = UsageFigures;
    using records::also;
    using records::omitted_field;
    // Each entry ties a field to its main key, with the other spellings after it in the order they
    // are tried. A new spelling belongs in the string, separated by a space.
    return std::tuple{
        also(omitted_field("inputTokens", &F::input),
             "input_tokens promptTokens prompt_tokens input"),
        also(omitted_field("outputTokens", &F::output),
             "output_tokens completionTokens completion_tokens output"),
        also(omitted_field("tokens_used", &F::used_total), "tokensUsed usedTokens used_tokens"),
        also(omitted_field("totalTokens", &F::total),
             "total_tokens contextTokens context_tokens tokens total"),
        also(omitted_field("systemTokens", &F::system), "system_tokens system"),
        also(omitted_field("toolsTokens", &F::tools), "tools_tokens toolTokens tool_tokens tools"),
        also(omitted_field("historyTokens", &F::history),
             "history_tokens messagesTokens messages_tokens history"),
        also(omitted_field("cachedReadTokens", &F::cache_read),
             "cached_read_tokens cache_read_input_tokens cachedTokens"),
        also(omitted_field("cacheCreationTokens", &F::cache_creation),
             "cache_creation_tokens cache_creation_input_tokens"),
        also(omitted_field("reasoningTokens", &F::reasoning), "reasoning_tokens"),
        also(omitted_field("costUsdTicks", &F::cost_ticks), "cost_usd_ticks"),
        also(omitted_field("modelCalls", &F::model_calls), "model_calls"),
        also(omitted_field("apiDurationMs", &F::api_ms), "api_duration_ms duration_api_ms"),
        also(omitted_field("costIsPartial", &F::cost_is_partial), "cost_is_partial"),
        also(omitted_field("usageIsIncomplete", &F::usage_is_incomplete), "usage_is_incomplete"),
        also(omitted_field("context_window", &F::context_window),
             "contextWindow context_window_tokens"),
        also(omitted_field("percentage", &F::percent), "percent context_usage_pct"),
        omitted_field("used", &F::used),
        omitted_field("size", &F::size)};
  }
};

// The field's type picks the overload. The result tells whether the search stops: on false the
// field stays empty and the next spelling gets its turn.
bool take_figure(const Json& value, std::optional<std::uint64_t>& out) {
  out = usage_number(value);
  return out.has_value();
}

bool take_figure(const Json& value, std::optional<bool>& out) {
  if (!value.is_boolean()) return false;
  out = value.get<bool>();
  return true;
}

// The figures of an object, each from the first of its spellings that holds one: agents put other
// things under the same words (a count written as a text, a block where a number was meant), and
// such a spelling is passed over.
UsageFigures read_figures(const Json& object) {
  UsageFigures out;
  if (!object.is_object()) return out;
  // Runs the search once for each field of the table. With `inputTokens` holding the text "12" and
  // `input_tokens` holding the number 12, the first is passed over and `input` becomes 12.
  std::apply(
      [&](const auto&... f) {
        (records::any_key(f,
                          [&](std::string_view key) {
                            const auto it = object.find(key);
                            return it != object.end() && take_figure(*it, out.*(f.member));
                          }),
         ...);
      },
      UsageFigures::fields());
  return out;
}

}  // namespace

std::optional<UsageSnapshot> parse_usage(std::string_view kind, const Json& update) {
  const auto nest = protocol::read_loose<UsageNest>(update);
  // Only an object counts as a nested block. The word `tokens` may hold either: an object is read
  // as the block, while a plain 900 leaves the update itself to be read, where `tokens` is a
  // spelling of the total.
  const bool nested = nest.usage && nest.usage->is_object();
  const auto figures = read_figures(nested ? *nest.usage : update);
  // The update's own figures, where a nested block leaves the context's out.
  const auto outer = nested ? read_figures(update) : figures;
  UsageSnapshot s;
  s.input_tokens = figures.input;
  s.output_tokens = figures.output;
  const bool tokens_used_total = figures.used_total.has_value();
  s.total_tokens = figures.used_total ? figures.used_total : figures.total;
  // Input and output make the total only when no spelling of it was found. An unsigned sum that
  // wraps is smaller than either operand, so that case gives the maximum instead.
  if (!s.total_tokens && s.input_tokens && s.output_tokens) {
    auto sum = *s.input_tokens + *s.output_tokens;
    s.total_tokens = sum < *s.input_tokens ? std::numeric_limits<std::uint64_t>::max() : sum;
  }
  s.system_tokens = figures.system;
  s.tools_tokens = figures.tools;
  s.history_tokens = figures.history;
  s.cache_read_tokens = figures.cache_read;
  s.cache_creation_tokens = figures.cache_creation;
  s.reasoning_tokens = figures.reasoning;
  s.cost_usd_ticks = figures.cost_ticks;
  s.model_calls = figures.model_calls;
  s.api_duration_ms = figures.api_ms;
  s.cost_is_partial = figures.cost_is_partial;
  s.usage_is_incomplete = figures.usage_is_incomplete;
  // The block's own window and percentage win; the update around it only fills the gaps.
  s.context_window = figures.context_window ? figures.context_window : outer.context_window;
  s.context_usage_pct = figures.percent ? figures.percent : outer.percent;

  if (kind == "usage_update") {
    // The protocol's own report: the tokens the context holds and the window's size.
    if (!s.total_tokens) s.total_tokens = outer.used;
    // `used` and `size` are taken from the update itself, not from a nested block, and only for
    // this kind. An update with `used` 5000 and `size` 200000 gives a total of 5000 and a window
    // of 200000.
    if (!s.context_window) s.context_window = outer.size;
  }

  // The window, the percentage and the two flags do not make a record on their own. The test is
  // for presence, so a reported 0 is enough.
  if (!(s.total_tokens || s.input_tokens || s.output_tokens || s.system_tokens || s.tools_tokens ||
        s.history_tokens || s.cache_read_tokens || s.cache_creation_tokens || s.reasoning_tokens ||
        s.cost_usd_ticks || s.model_calls || s.api_duration_ms))
    return std::nullopt;
  // Figures of a compaction that is not just starting describe the compaction, not usage, when its
  // record has counts. An explicit tokens-used figure keeps the usage record all the same.
  if (kind.find("compact") != std::string_view::npos && !tokens_used_total &&
      kind.find("started") == std::string_view::npos &&
      protocol::read_loose<protocol::CompactionWire>(update).counts())
    return std::nullopt;
  // The suffix is matched, so a kind with a prefix gets the same source. An update without a kind
  // is named `tokens_used` when that figure came without input or output counts.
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
