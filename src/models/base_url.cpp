/*
 * Finds the provider sections whose upstream needs sanitizing and rewrites their base URLs to go
 * through the relay. The text pass takes and returns a whole config as a string, so the file pass
 * can run it inside the config edit callback. An error in one section ends the text pass, and the
 * edits gathered up to then are dropped with it.
 */
#include "models/base_url.hpp"

#include <filesystem>

#include "agent_cli/agent_home_config.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "models/relay.hpp"
#include "providers/base_url.hpp"
#include "providers/view.hpp"
#include "providers/writer.hpp"

namespace vorrel::relay_stream_proxy {

std::expected<std::string, std::string> repair_provider_base_urls_text(std::string_view text) {
  std::string out(text);
  // The sections are parsed from the original text while edits gather in `out`. Rewrites therefore
  // find their section by name in `out`, which keeps the changes made for earlier sections.
  for (const auto& section : providers::read_model_sections(text)) {
    const auto dialect = section.get("api_backend").value_or("chat_completions");
    const auto upstream = providers::upstream_base_url(section);
    if (!providers::needs_stream_sanitize(upstream)) continue;
    auto routed = providers::route_base_url_through_relay(
        section.name, upstream, dialect, providers::entry_base_url_full_path(section));
    if (!routed) return std::unexpected(routed.error());
    const auto base = section.get("base_url").value_or("");
    std::optional<std::string> next;
    if (routed->upstream) {
      // Both the base URL and the stored upstream must match before the section is skipped; a
      // right URL with a stale upstream is still rewritten.
      if (base == routed->base_url &&
          section.get("app_upstream_base_url").value_or("") == *routed->upstream)
        continue;
      auto r = providers::rewrite_model_section_urls(out, section.name, routed->base_url,
                                                     routed->upstream);
      if (!r) return std::unexpected(r.error());
      next = std::move(*r);
    } else if (providers::is_relay_url(base)) {
      // Routing gave no upstream, but the base is already a relay URL. Only its port can be out of
      // date, so the URL is rebuilt and the stored upstream is passed on as it was.
      auto port = ensure_started();
      if (!port) return std::unexpected(port.error());
      const auto current = providers::relay_url_for(section.name, *port);
      if (base == current) continue;
      auto r = providers::rewrite_model_section_urls(out, section.name, current,
                                                     section.get("app_upstream_base_url"));
      if (!r) return std::unexpected(r.error());
      next = std::move(*r);
    }
    if (next) out = std::move(*next);
  }
  return out;
}

std::expected<bool, std::string> repair_provider_base_urls() {
  const auto path = agent_home_config::app_agent_home_config_path();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  // The callback can return only text, so a repair error travels out through this variable while
  // the callback hands back the unchanged input. It has to be checked before `written`, which
  // knows nothing of that error.
  std::optional<std::string> failure;
  auto written = providers::edit_config([&](std::string before) {
    if (!core::text::is_valid_utf8(before)) return before;
    auto after = repair_provider_base_urls_text(before);
    if (!after) {
      failure = after.error();
      return before;
    }
    return std::move(*after);
  });
  if (failure) return std::unexpected(*failure);
  if (!written) return std::unexpected(written.error());
  if (*written)
    logging::info(kLogTarget, "repaired provider base_url(s) via stream-sanitize proxy");
  return *written;
}

void install_relay_hooks() {
  providers::set_relay_hooks(
      {.ensure_started = [] { return ensure_started(); },
       .repair_provider_base_urls = [] { return repair_provider_base_urls(); }});
}

}  // namespace vorrel::relay_stream_proxy
