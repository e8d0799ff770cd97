#include "agent_options/config_text_view.hpp"

#include <array>
#include <system_error>

#include "agent_options/config_frame.hpp"
#include "core/text.hpp"
#include "settings/secrets.hpp"
#include "store/data_root.hpp"

namespace vorrel::agent_config_view {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 29> kFragments{"api_key",
                                                      "apikey",
                                                      "api-key",
                                                      "secret",
                                                      "password",
                                                      "passwd",
                                                      "token",
                                                      "authorization",
                                                      "bearer",
                                                      "private_key",
                                                      "private-key",
                                                      "access_key",
                                                      "secret_key",
                                                      "client_secret",
                                                      "client-secret",
                                                      "deployment_key",
                                                      "deployment-key",
                                                      "deploy_key",
                                                      "deploy-key",
                                                      "zentari_api_key",
                                                      "openai_api_key",
                                                      "refresh_token",
                                                      "access_token",
                                                      "auth_token",
                                                      "server_key",
                                                      "server-key",
                                                      "webhook_secret",
                                                      "channel_secret",
                                                      "channel_access_token"};

// Secret keys (two forms), restricted keys, the vendor's keys, five kinds of repository-host
// tokens, two chat-bot tokens, two cloud access-key ids and deployment keys.
constexpr std::array<std::string_view, 14> kPrefixes{"sk-",   "sk_",  "rk-",  "vrl-", "ghp_",
                                                     "gho_",  "ghu_", "ghs_", "ghr_", "xoxb-",
                                                     "xoxp-", "AKIA", "ASIA", "dpk_"};

constexpr std::string_view kNote =
    "\n\n# \xE2\x80\xA6 [truncated: file exceeds viewer size cap] \xE2\x80\xA6\n";

bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

std::string bearer_rule(const std::string& line) {
  const auto lower = core::text::ascii_lower(line);
  const auto at = lower.find("bearer ");
  if (at == std::string::npos) return line;
  const auto start = at + 7;
  auto end = start;
  while (end < line.size()) {
    std::size_t len = 1;
    const auto cp = core::text::decode_utf8_at(line, end, len);
    if (core::text::is_unicode_space(cp) || cp == U'"' || cp == U'\'') break;
    end += len;
  }
  // Counted in characters, not bytes.
  std::size_t count = 0;
  for (std::size_t i = start; i < end;) {
    std::size_t len = 1;
    core::text::decode_utf8_at(line, i, len);
    i += len;
    ++count;
  }
  if (count < 8) return line;
  return line.substr(0, at) + "Bearer [REDACTED]" + line.substr(end);
}

}  // namespace

std::string mask_prefixed_tokens(std::string out, std::span<const std::string_view> prefixes) {
  for (auto prefix : prefixes) {
    std::size_t at = 0;
    while ((at = out.find(prefix, at)) != std::string::npos) {
      auto end = at + prefix.size();
      while (end < out.size() && token_char(out[end])) ++end;
      if (end - at - prefix.size() >= 12) {
        const auto replacement = std::string(prefix) + "[REDACTED]";
        out.replace(at, end - at, replacement);
        at += replacement.size();
      } else {
        at += prefix.size();
      }
    }
  }
  return out;
}

std::string redact_text_line(const std::string& line) {
  const auto lower = core::text::ascii_lower(line);
  const auto sep = line.find_first_of("=:");
  if (sep != std::string::npos) {
    const auto key = std::string_view(lower).substr(0, sep);
    for (auto f : kFragments)
      if (key.find(f) != std::string_view::npos) return line.substr(0, sep + 1) + " [REDACTED]";
  }
  return mask_prefixed_tokens(bearer_rule(line), kPrefixes);
}

commands::Json read_config_text(std::string_view session_data_mode) {
  const auto mode = config_view_frame::session_mode_of(session_data_mode);
  const auto home = store::agent_home_dir(mode);
  const auto path =
      mode == "shared" ? home / "config.toml" : config_view_frame::agent_config_toml_path(mode);
  commands::Json out = commands::Json::object();
  out["path"] = config_view_frame::header(path, home, mode, false)["path"];
  std::error_code ec;
  const bool exists = fs::is_regular_file(path, ec);
  out["exists"] = exists;
  out["mode"] = mode;
  out["vorrelHome"] = config_view_frame::header(path, home, mode, false)["vorrelHome"];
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
    if (!*key || (*key)->size() <= 7) continue;
    std::size_t at = 0;
    while ((at = redacted.find(**key, at)) != std::string::npos) {
      redacted.replace(at, (*key)->size(), "[REDACTED]");
      at += 10;
    }
  }
  commands::Json sections = commands::Json::array();
  for (const auto& line : config_view_frame::split_lines(redacted)) {
    const auto t = core::text::trim(line);
    if (!t.empty() && t.front() != '#' && t.front() == '[' && t.size() > 2 && t.back() == ']')
      sections.push_back(std::string(t));
  }
  out["text"] = redacted;
  out["sections"] = sections;
  out["truncated"] = truncated;
  return out;
}

}  // namespace vorrel::agent_config_view
