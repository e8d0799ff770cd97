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

using Member = std::variant<std::optional<std::string> P::*, std::optional<std::uint32_t> P::*,
                            std::optional<std::uint64_t> P::*, std::optional<double> P::*,
                            std::optional<bool> P::*>;

struct Row {
  std::string_view field, table, key;
  Member member;
};

const Row kRows[] = {
    {"embeddingModel", "memory.embedding", "model", &P::embedding_model},
    {"embeddingDimensions", "memory.embedding", "dimensions", &P::embedding_dimensions},
    {"embeddingProvider", "memory.embedding", "provider", &P::embedding_provider},
    {"searchMaxResults", "memory.search", "max_results", &P::search_max_results},
    {"searchMinScore", "memory.search", "min_score", &P::search_min_score},
    {"searchVectorWeight", "memory.search", "vector_weight", &P::search_vector_weight},
    {"searchTextWeight", "memory.search", "text_weight", &P::search_text_weight},
    {"mmrEnabled", "memory.search.mmr", "enabled", &P::mmr_enabled},
    {"mmrLambda", "memory.search.mmr", "lambda", &P::mmr_lambda},
    {"temporalDecayEnabled", "memory.search.temporal_decay", "enabled", &P::temporal_decay_enabled},
    {"temporalDecayHalfLifeDays", "memory.search.temporal_decay", "half_life_days",
     &P::temporal_decay_half_life_days},
    {"dreamEnabled", "memory.dream", "enabled", &P::dream_enabled},
    {"dreamMinHours", "memory.dream", "min_hours", &P::dream_min_hours},
    {"dreamMinSessions", "memory.dream", "min_sessions", &P::dream_min_sessions},
    {"dreamCheckIntervalSecs", "memory.dream", "check_interval_secs",
     &P::dream_check_interval_secs},
    {"watcherEnabled", "memory.watcher", "enabled", &P::watcher_enabled},
    {"initialInjectionEnabled", "memory.initial_injection", "enabled",
     &P::initial_injection_enabled},
    {"initialInjectionMinScore", "memory.initial_injection", "min_score",
     &P::initial_injection_min_score},
};

template <class T>
std::optional<T> parse_unsigned(std::string_view value) {
  const std::string text(core::text::trim(config::unquote_value(value)));
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '-') return std::nullopt;
  T out{};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return out;
}

std::optional<double> parse_float(std::string_view value) {
  std::string text(core::text::trim(config::unquote_value(value)));
  std::string_view v = text;
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  double out = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (ec != std::errc() || end != v.data() + v.size() || !std::isfinite(out)) return std::nullopt;
  return out;
}

std::string shortest(double value) {
  return fmt::format("{}", value);
}

}  // namespace

std::optional<std::uint32_t> parse_u32_value(std::string_view value) {
  return parse_unsigned<std::uint32_t>(value);
}

std::string format_float_value(double value) {
  const double nearest = std::round(value);
  if (std::fabs(value) < 1e15 && std::fabs(value - nearest) <= 1e-12)
    return fmt::format("{}", static_cast<long long>(nearest));
  char buffer[512];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return shortest(value);
  return std::string(buffer, end);
}

std::string remove_model_key(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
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
    if (!removed) {
      if (trimmed.starts_with('[')) {
        inside = trimmed == "[memory.embedding]";
      } else if (inside && core::text::trim(trimmed.substr(0, trimmed.find('='))) == "model") {
        removed = true;
        continue;
      }
    }
    if (!first) out += '\n';
    first = false;
    out += piece;
  }
  if (!text.empty() && text.back() == '\n' && (out.empty() || out.back() != '\n')) out += '\n';
  return out;
}

std::string patch_config_text(std::string text, const AgentMemoryEmbedPatch& p) {
  if (p.clear_embedding_model == true) {
    text = remove_model_key(text);
  } else if (p.embedding_model) {
    const auto model = core::text::trim(*p.embedding_model);
    text = model.empty() ? remove_model_key(text)
                         : config::upsert_table_key(text, "memory.embedding", "model", model, true);
  }
  for (const auto& row : kRows) {
    if (row.key == "model" && row.table == "memory.embedding") continue;
    std::visit(
        [&](auto member) {
          const auto& value = p.*member;
          if (!value) return;
          using T = std::decay_t<decltype(*value)>;
          if constexpr (std::is_same_v<T, std::string>) {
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
            text =
                config::upsert_table_key(text, row.table, row.key, std::to_string(*value), false);
          }
        },
        row.member);
  }
  return text;
}

Json build_view(const fs::path& path, const fs::path& home, std::string_view mode,
                const std::string& text, bool file_exists) {
  std::vector<Json> values(std::size(kRows), Json(nullptr));
  std::string table;
  for (const auto& raw : frame::split_lines(text)) {
    const auto line = core::text::trim(raw);
    if (line.empty() || line.front() == '#') continue;
    if (auto name = frame::header_name(line)) {
      table = *name;
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const auto key = core::text::trim(line.substr(0, eq));
    const auto value = core::text::trim(line.substr(eq + 1));
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
      const auto& row = kRows[i];
      if (row.table != table || row.key != key) continue;
      std::visit(
          [&](auto member) {
            using T = std::decay_t<decltype(*(P{}.*member))>;
            if constexpr (std::is_same_v<T, std::string>) {
              auto v = config::unquote_value(value);
              if (!v.empty()) values[i] = v;
            } else if constexpr (std::is_same_v<T, bool>) {
              if (auto b = frame::parse_toml_bool(value)) values[i] = *b;
            } else if constexpr (std::is_same_v<T, double>) {
              if (auto f = parse_float(value)) values[i] = *f;
            } else {
              if (auto n = parse_unsigned<T>(value)) values[i] = *n;
            }
          },
          row.member);
    }
  }
  const bool configured =
      values[0].is_string() && !core::text::trim(values[0].get<std::string>()).empty();
  std::string excerpt;
  bool copying = false;
  for (const auto& raw : frame::split_lines(text)) {
    const auto trimmed = core::text::trim(raw);
    if (auto name = frame::header_name(trimmed)) {
      copying = *name == "memory" || name->starts_with("memory.");
      if (copying) {
        if (!excerpt.empty()) excerpt += '\n';
        excerpt += std::string(trimmed) + "\n";
      }
      continue;
    }
    if (copying) excerpt += raw + "\n";
  }
  auto out = frame::header(path, home, mode, file_exists);
  out["embeddingConfigured"] = configured;
  out["appSearchMode"] = "keyword";
  out["cliSearchMode"] = configured ? "hybrid" : "keyword";
  for (std::size_t i = 0; i < std::size(kRows); ++i) out[std::string(kRows[i].field)] = values[i];
  out["redactedPreview"] = agent_config_edit::redact_preview(excerpt);
  return out;
}

Json get_view() {
  return frame::get_view(build_view);
}

namespace {

std::optional<std::string> validate(const P& p) {
  if (p.embedding_dimensions && (*p.embedding_dimensions < 1 || *p.embedding_dimensions > 16384))
    return fmt::format("embedding.dimensions out of range: {} (expected 1\u201316384)",
                       *p.embedding_dimensions);
  if (p.search_max_results && (*p.search_max_results < 1 || *p.search_max_results > 100))
    return fmt::format("search.max_results out of range: {} (expected 1\u2013100)",
                       *p.search_max_results);
  const std::pair<const std::optional<double>*, const char*> floats[] = {
      {&p.search_min_score, "search.min_score"},
      {&p.search_vector_weight, "search.vector_weight"},
      {&p.search_text_weight, "search.text_weight"},
      {&p.mmr_lambda, "mmr.lambda"},
      {&p.temporal_decay_half_life_days, "temporal_decay.half_life_days"},
      {&p.dream_min_hours, "dream.min_hours"},
      {&p.initial_injection_min_score, "initial_injection.min_score"}};
  for (const auto& [value, key] : floats)
    if (*value && (!std::isfinite(**value) || **value < 0))
      return fmt::format("{} must be a finite number \u2265 0 (got {})", key, shortest(**value));
  if (p.mmr_lambda && *p.mmr_lambda > 1.0)
    return fmt::format("mmr.lambda must be \u2264 1.0 (got {})", shortest(*p.mmr_lambda));
  return std::nullopt;
}

bool sets_nothing(const P& p) {
  if (p.clear_embedding_model == true) return false;
  for (const auto& row : kRows)
    if (std::visit([&](auto member) { return (p.*member).has_value(); }, row.member)) return false;
  return true;
}

}  // namespace

std::expected<Json, std::string> set_keys(const AgentMemoryEmbedPatch& patch) {
  frame::SetterPlan plan{.module = "agent_memory_embed",
                         .refusal_suffix = " memory embedding keys",
                         .careful_patch_warning = false,
                         .sets_nothing = sets_nothing(patch)};
  plan.validate = [&] { return validate(patch); };
  plan.patch = [&](std::string text) { return patch_config_text(std::move(text), patch); };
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
  return frame::set_view(plan, get_view, [](const fs::path& path) {
    auto preview = frame::read_preview(path);
    return build_view(path, frame::agent_home_path(), "independent", preview.text,
                      preview.file_exists);
  });
}

}  // namespace vorrel::agent_memory_embed
