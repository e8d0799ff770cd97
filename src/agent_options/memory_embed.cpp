/*
 * Reads and edits a fixed set of memory settings in a TOML text, line by line. The row table ties
 * a table name and key to one patch field and one view field, and writing, showing and the test
 * for an empty patch walk it, so the field's type picks how a value is written or parsed. Saving
 * hands the check, the text edit and the log line to the shared frame as callbacks, and the answer
 * is a view rebuilt from the file rather than from the patch.
 */
#include "agent_options/memory_embed.hpp"

#include <charconv>
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "agent_cli/agent_home_config.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"

namespace vorrel::agent_memory_embed {

namespace fs = std::filesystem;
namespace frame = config_view_frame;
namespace config = agent_home_config;
using P = AgentMemoryEmbedPatch;

namespace {

using V = core::records::AgentMemoryEmbedView;

// A key's place in the patch and in the view (the same value type in both).
template <class T>
using Both = std::pair<std::optional<T> P::*, std::optional<T> V::*>;
using Member = std::variant<Both<std::string>, Both<std::uint32_t>, Both<std::uint64_t>,
                            Both<double>, Both<bool>>;

// The table and key are compared byte for byte with the names found in the file. A new setting
// needs a row here and a field of the same type in both the patch and the view; its range check is
// separate, in validate.
struct Row {
  std::string_view table, key;
  Member member;
};

// T is deduced from both pointers at once, so a row whose patch and view fields differ in type
// does not compile.
template <class T>
constexpr Member both(std::optional<T> P::*patch, std::optional<T> V::*view) {
  // The pair's type selects the variant's alternative, which later decides the branch taken inside
  // std::visit.
  return Both<T>{patch, view};
}

// Rows are applied from top to bottom when a patch is written, each on the text left by the one
// before.
const Row kRows[] = {
    {"memory.embedding", "model", both(&P::embedding_model, &V::embedding_model)},
    {"memory.embedding", "dimensions", both(&P::embedding_dimensions, &V::embedding_dimensions)},
    {"memory.embedding", "provider", both(&P::embedding_provider, &V::embedding_provider)},
    {"memory.search", "max_results", both(&P::search_max_results, &V::search_max_results)},
    {"memory.search", "min_score", both(&P::search_min_score, &V::search_min_score)},
    {"memory.search", "vector_weight", both(&P::search_vector_weight, &V::search_vector_weight)},
    {"memory.search", "text_weight", both(&P::search_text_weight, &V::search_text_weight)},
    {"memory.search.mmr", "enabled", both(&P::mmr_enabled, &V::mmr_enabled)},
    {"memory.search.mmr", "lambda", both(&P::mmr_lambda, &V::mmr_lambda)},
    {"memory.search.temporal_decay", "enabled",
     both(&P::temporal_decay_enabled, &V::temporal_decay_enabled)},
    {"memory.search.temporal_decay", "half_life_days",
     both(&P::temporal_decay_half_life_days, &V::temporal_decay_half_life_days)},
    {"memory.dream", "enabled", both(&P::dream_enabled, &V::dream_enabled)},
    {"memory.dream", "min_hours", both(&P::dream_min_hours, &V::dream_min_hours)},
    {"memory.dream", "min_sessions", both(&P::dream_min_sessions, &V::dream_min_sessions)},
    {"memory.dream", "check_interval_secs",
     both(&P::dream_check_interval_secs, &V::dream_check_interval_secs)},
    {"memory.watcher", "enabled", both(&P::watcher_enabled, &V::watcher_enabled)},
    {"memory.initial_injection", "enabled",
     both(&P::initial_injection_enabled, &V::initial_injection_enabled)},
    {"memory.initial_injection", "min_score",
     both(&P::initial_injection_min_score, &V::initial_injection_min_score)},
};

// Gives nullopt unless the whole text is a number that fits T: `42` and `+42` give 42, while an
// empty text, `-1`, `42abc` and, for 32 bits, 4294967296 are refused.
template <class T>
std::optional<T> parse_unsigned(std::string_view value) {
  const std::string text(core::text::trim(config::unquote_value(value)));
  std::string_view digits = text;
  // std::from_chars does not accept a leading plus, so one is dropped by hand.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '-') return std::nullopt;
  T out{};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  // The end pointer must reach the end of the text, or trailing characters would be silently
  // ignored.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return out;
}

// Unlike parse_unsigned this lets a minus through, so a negative number already in the file is
// still shown, although validate refuses to write one.
std::optional<double> parse_float(std::string_view value) {
  std::string text(core::text::trim(config::unquote_value(value)));
  std::string_view v = text;
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  double out = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // std::from_chars reads `inf` and `nan` as numbers, hence the extra test for a finite result.
  if (ec != std::errc() || end != v.data() + v.size() || !std::isfinite(out)) return std::nullopt;
  return out;
}

// fmt's default format gives the shortest digits that read back as the same double; it serves the
// error messages and is the fallback of format_float_value.
std::string shortest(double value) {
  return fmt::format("{}", value);
}

}  // namespace

std::optional<std::uint32_t> parse_u32_value(std::string_view value) {
  return parse_unsigned<std::uint32_t>(value);
}

// Writes a number without an exponent, and without a decimal point when it is whole to within
// 1e-12: 7.0 gives `7` and 0.35 gives `0.35`.
std::string format_float_value(double value) {
  const double nearest = std::round(value);
  // The bound of 1e15 keeps the cast to long long in range; larger values take the fixed notation
  // below.
  if (std::fabs(value) < 1e15 && std::fabs(value - nearest) <= 1e-12)
    return fmt::format("{}", static_cast<long long>(nearest));
  // Fixed notation can be long: the largest double has 309 digits before the point, which still
  // fits here.
  char buffer[512];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return shortest(value);
  return std::string(buffer, end);
}

// Drops the first `model` line of the [memory.embedding] table and keeps the other lines as they
// are, comments and blank lines included.
std::string remove_model_key(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // The piece after the last line break is kept even when empty, so `a\nb\n` becomes `a`, `b` and
  // an empty piece, and joining them restores the final break.
  while (true) {
    const auto nl = text.find('\n', start);
    pieces.push_back(
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::string out;
  bool inside = false, removed = false, first = true;
  for (auto piece : pieces) {
    const auto trimmed = core::text::trim(piece);
    // After the first removal the remaining pieces are copied without being looked at.
    if (!removed) {
      if (trimmed.starts_with('[')) {
        // Any line that opens with a bracket ends the table before it, so a `model` key of another
        // table is not touched.
        inside = trimmed == "[memory.embedding]";
      } else if (inside && core::text::trim(trimmed.substr(0, trimmed.find('='))) == "model") {
        // The name before the equals sign must match in full: `model = "x"` goes, `model_name =
        // "x"` stays.
        removed = true;
        continue;
      }
    }
    // A flag is used instead of testing for an empty output, because a blank first line leaves the
    // output empty and its line break must still be written.
    if (!first) out += '\n';
    first = false;
    out += piece;
  }
  if (!text.empty() && text.back() == '\n' && (out.empty() || out.back() != '\n')) out += '\n';
  return out;
}

// Returns the text with the patch applied and checks no ranges; validate does that. Fields that
// are not set leave their lines alone.
std::string patch_config_text(std::string text, const AgentMemoryEmbedPatch& p) {
  // Clearing wins over a new model in the same patch. Comparing the optional with true treats both
  // an absent flag and false as no request to clear.
  if (p.clear_embedding_model == true) {
    text = remove_model_key(text);
  } else if (p.embedding_model) {
    // A model that is blank after trimming removes the key, the same as the clear flag.
    const auto model = core::text::trim(*p.embedding_model);
    text = model.empty() ? remove_model_key(text)
                         : config::upsert_table_key(text, "memory.embedding", "model", model, true);
  }
  for (const auto& row : kRows) {
    // The model is settled above, since a blank model removes its key while the loop below merely
    // skips a blank string.
    if (row.key == "model" && row.table == "memory.embedding") continue;
    std::visit(
        [&](auto member) {
          const auto& value = p.*member.first;
          if (!value) return;
          using T = std::decay_t<decltype(*value)>;
          if constexpr (std::is_same_v<T, std::string>) {
            // A blank string leaves the file's value in place: a provider of two spaces changes
            // nothing.
            const auto trimmed = core::text::trim(*value);
            if (!trimmed.empty())
              text = config::upsert_table_key(text, row.table, row.key, trimmed, true);
          } else if constexpr (std::is_same_v<T, bool>) {
            text = config::upsert_table_key(text, row.table, row.key, *value ? "true" : "false",
                                            false);
          } else if constexpr (std::is_same_v<T, double>) {
            text = config::upsert_table_key(text, row.table, row.key, format_float_value(*value),
                                            false);
          } else {
            // The two unsigned widths end up here; std::to_string has an overload for both.
            text =
                config::upsert_table_key(text, row.table, row.key, std::to_string(*value), false);
          }
        },
        row.member);
  }
  return text;
}

// Goes over the text twice: first to fill the fields from the allow-list, then to gather the
// memory tables for the preview.
V build_view(const fs::path& path, const fs::path& home, std::string_view mode,
             const std::string& text, bool file_exists) {
  auto out = frame::view_with_header<V>(path, home, mode, file_exists);
  std::string table;
  for (const auto& raw : frame::split_lines(text)) {
    const auto line = core::text::trim(raw);
    // Comment lines are passed over, so a commented-out `# model = "x"` does not count as a
    // setting.
    if (line.empty() || line.front() == '#') continue;
    if (auto name = frame::header_name(line)) {
      table = *name;
      continue;
    }
    // The split is at the first equals sign, so a value may contain further ones.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const auto key = core::text::trim(line.substr(0, eq));
    const auto value = core::text::trim(line.substr(eq + 1));
    for (const auto& row : kRows) {
      if (row.table != table || row.key != key) continue;
      std::visit(
          [&](auto member) {
            // A field is assigned only when the value parses, so a malformed line leaves it as it
            // was, and of two valid lines for one key the later wins.
            auto& shown = out.*member.second;
            using T = std::decay_t<decltype(*shown)>;
            if constexpr (std::is_same_v<T, std::string>) {
              auto v = config::unquote_value(value);
              if (!v.empty()) shown = v;
            } else if constexpr (std::is_same_v<T, bool>) {
              if (auto b = frame::parse_toml_bool(value)) shown = *b;
            } else if constexpr (std::is_same_v<T, double>) {
              if (auto f = parse_float(value)) shown = *f;
            } else {
              if (auto n = parse_unsigned<T>(value)) shown = *n;
            }
          },
          row.member);
    }
  }
  // A model that is blank does not count as configured, and this alone decides between `hybrid`
  // and `keyword` for the CLI's search mode.
  const bool configured = out.embedding_model && !core::text::trim(*out.embedding_model).empty();
  std::string excerpt;
  bool copying = false;
  for (const auto& raw : frame::split_lines(text)) {
    const auto trimmed = core::text::trim(raw);
    if (auto name = frame::header_name(trimmed)) {
      // The dot in the prefix matters: `memory.search` is copied, but a table named `memory_other`
      // is not.
      copying = *name == "memory" || name->starts_with("memory.");
      if (copying) {
        if (!excerpt.empty()) excerpt += '\n';
        excerpt += std::string(trimmed) + "\n";
      }
      continue;
    }
    // Raw lines are copied with their indentation and comments, including keys outside the
    // allow-list; the whole excerpt goes through redact_preview below.
    if (copying) excerpt += raw + "\n";
  }
  out.embedding_configured = configured;
  out.app_search_mode = "keyword";
  out.cli_search_mode = configured ? "hybrid" : "keyword";
  out.redacted_preview = agent_config_edit::redact_preview(excerpt);
  return out;
}

V get_view() {
  return frame::get_view<V>(build_view);
}

namespace {

// Answers with the first problem found, or nullopt when there is none. Fields left out of the
// patch are not checked.
std::optional<std::string> validate(const P& p) {
  if (p.embedding_dimensions && (*p.embedding_dimensions < 1 || *p.embedding_dimensions > 16384))
    return fmt::format("embedding.dimensions out of range: {} (expected 1\u201316384)",
                       *p.embedding_dimensions);
  if (p.search_max_results && (*p.search_max_results < 1 || *p.search_max_results > 100))
    return fmt::format("search.max_results out of range: {} (expected 1\u2013100)",
                       *p.search_max_results);
  // Pointers to the optionals let one loop check the seven numbers and name the offending key in
  // the message.
  const std::pair<const std::optional<double>*, const char*> floats[] = {
      {&p.search_min_score, "search.min_score"},
      {&p.search_vector_weight, "search.vector_weight"},
      {&p.search_text_weight, "search.text_weight"},
      {&p.mmr_lambda, "mmr.lambda"},
      {&p.temporal_decay_half_life_days, "temporal_decay.half_life_days"},
      {&p.dream_min_hours, "dream.min_hours"},
      {&p.initial_injection_min_score, "initial_injection.min_score"}};
  // The finite test is needed beside the comparison, as NaN < 0 is false and NaN would otherwise
  // pass. Zero is accepted.
  for (const auto& [value, key] : floats)
    if (*value && (!std::isfinite(**value) || **value < 0))
      return fmt::format("{} must be a finite number \u2265 0 (got {})", key, shortest(**value));
  // Of the numbers above only lambda has an upper bound: a vector_weight of 2.5 passes, an
  // mmr.lambda of 1.2 does not.
  if (p.mmr_lambda && *p.mmr_lambda > 1.0)
    return fmt::format("mmr.lambda must be \u2264 1.0 (got {})", shortest(*p.mmr_lambda));
  return std::nullopt;
}

// The clear flag has no row in the table, so it is tested by itself; without that a patch that
// just clears the model would look empty.
bool sets_nothing(const P& p) {
  if (p.clear_embedding_model == true) return false;
  for (const auto& row : kRows)
    if (std::visit([&](auto member) { return (p.*member.first).has_value(); }, row.member))
      return false;
  return true;
}

}  // namespace

// The callbacks hold references to the patch, so they must not be used after this call ends.
std::expected<V, std::string> set_keys(const AgentMemoryEmbedPatch& patch) {
  frame::SetterPlan plan{.module = "agent_memory_embed",
                         .refusal_suffix = " memory embedding keys",
                         .careful_patch_warning = false,
                         .sets_nothing = sets_nothing(patch)};
  plan.validate = [&] { return validate(patch); };
  plan.patch = [&](std::string text) { return patch_config_text(std::move(text), patch); };
  // The log line names a few settings with `none` for an absent one, not the whole patch.
  plan.log_saved = [&](const fs::path& path) {
    auto shown = [](const std::optional<bool>& b) {
      return b ? std::string(*b ? "true" : "false") : std::string("none");
    };
    logging::info("vorrel_app_lib::agent_memory_embed",
                  "agent_memory_embed: saved allowlisted memory embedding keys",
                  {logging::field("path", path.string()),
                   logging::field("embedding_model", patch.embedding_model.value_or("none")),
                   logging::field("clear_model", patch.clear_embedding_model.value_or(false)),
                   logging::field("mmr", shown(patch.mmr_enabled)),
                   logging::field("dream", shown(patch.dream_enabled))});
  };
  // The file is read anew for the answer, so the view reflects what is stored there.
  return frame::set_view<V>(plan, get_view, [](const fs::path& path) {
    auto preview = frame::read_preview(path);
    return build_view(path, frame::agent_home_path(), "independent", preview.text,
                      preview.file_exists);
  });
}

}  // namespace vorrel::agent_memory_embed
