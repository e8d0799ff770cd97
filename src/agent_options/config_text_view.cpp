/*
 * Turns the agent home's `config.toml` into a record of masked text, table headers and flags. The
 * text is read up to the cap, masked line by line, then searched for the stored API keys, and the
 * headers are taken from that masked result. A missing file is not an error: `exists` is false and
 * no text is read.
 */
#include "agent_options/config_text_view.hpp"

#include <array>
#include <system_error>

#include "agent_options/config_frame.hpp"
#include "core/redact.hpp"
#include "core/text.hpp"
#include "settings/secrets.hpp"
#include "store/data_root.hpp"

namespace vorrel::agent_config_view {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNote =
    "\n\n# \xE2\x80\xA6 [truncated: file exceeds viewer size cap] \xE2\x80\xA6\n";

}  // namespace

std::string redact_text_line(const std::string& line) {
  // A line recognized as a key with a secret value is finished here; other lines go through the
  // bearer mask and then the token-prefix mask.
  if (auto masked = redact::mask_key_value(line)) return std::move(*masked);
  return redact::mask_prefixed_tokens(redact::mask_bearer_phrase(line));
}

core::records::AgentConfigText read_config_text(std::string_view session_data_mode) {
  const auto mode = config_view_frame::session_mode_of(session_data_mode);
  const auto home = store::agent_home_dir(mode);
  const auto path =
      mode == "shared" ? home / "config.toml" : config_view_frame::agent_config_toml_path(mode);
  const auto header = config_view_frame::header(path, home, mode, false);
  core::records::AgentConfigText out{.path = header.path, .vorrel_home = header.vorrel_home};
  std::error_code ec;
  const bool exists = fs::is_regular_file(path, ec);
  out.exists = exists;
  out.mode = mode;
  std::string text;
  bool truncated = false;
  if (exists) {
    const auto size = fs::file_size(path, ec);
    truncated = !ec && size > kViewerCap;
    auto preview = config_view_frame::read_preview(path, kViewerCap, kNote);
    text = preview.text;
  }
  auto redacted = config_view_frame::map_lines(text, redact_text_line);
  const auto secrets = secrets::load_secrets();
  for (const auto* key : {&secrets.official_api_key, &secrets.relay_api_key}) {
    // Stored keys are masked only from a minimum length, since a very short one would also match
    // unrelated text.
    if (*key && (*key)->size() >= redact::kMinKnownSecretBytes) redact::mask_known(redacted, **key);
  }
  for (const auto& line : config_view_frame::split_lines(redacted)) {
    const auto t = core::text::trim(line);
    // The size test rules out a bare `[]`; `[ui]` is listed with its brackets.
    if (!t.empty() && t.front() != '#' && t.front() == '[' && t.size() > 2 && t.back() == ']')
      out.sections.push_back(std::string(t));
  }
  out.text = std::move(redacted);
  out.truncated = truncated;
  return out;
}

}  // namespace vorrel::agent_config_view
