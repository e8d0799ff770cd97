#include "diagnostics/importers.hpp"

#include <cstring>
#include <filesystem>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "settings/file.hpp"
#include "settings/secrets.hpp"

namespace vorrel::importers {

namespace fs = std::filesystem;

namespace {

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::expected<void, std::string> mark_onboarding_done() {
  return store::update_settings(
      [](store::AppSettings& settings) { settings.onboarding_done = true; });
}

// The first pointer that exists decides; only a text with something in it is taken, so that a
// blank entry never wipes what is stored.
std::optional<std::string> text_at(const nlohmann::json& doc,
                                   std::initializer_list<const char*> pointers) {
  for (const char* p : pointers) {
    const nlohmann::json::json_pointer ptr(p);
    if (!doc.contains(ptr)) continue;
    const auto& value = doc.at(ptr);
    if (!value.is_string() || core::text::trim_unicode(value.get_ref<const std::string&>()).empty())
      return std::nullopt;
    return value.get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

commands::Answer<core::records::TamselConfigImported> import_tamsel_config_command() {
  const fs::path home = platform::paths::home_dir();
  const fs::path candidates[] = {
      home / ".tamsel" / "config.json",
      home / "Library" / "Application Support" / "com.tamsel.desktop" / "config.json",
      home / "Library" / "Application Support" / "Tamsel" / "config.json"};
  const fs::path* found = nullptr;
  for (const auto& c : candidates)
    if (regular_file(c)) {
      found = &c;
      break;
    }
  if (!found) return std::unexpected("tamsel config not found in known locations");
  auto read = core::fs::read_file(*found);
  if (!read) return std::unexpected(core::fs::error_text(read.error()));
  const std::string text = std::move(*read);
  if (!core::text::is_valid_utf8(text))
    return std::unexpected("stream did not contain valid UTF-8");
  auto parsed = core::json::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  const core::json::Json& doc = *parsed;
  const auto key = text_at(doc, {"/apiKey", "/api_key", "/key"});
  const auto base_url = text_at(doc, {"/baseUrl", "/base_url", "/endpoint"});
  // A file with nothing to take imports nothing: saying it did would leave the user without a
  // relay they believe is set up.
  if (!key && !base_url)
    return std::unexpected("tamsel config holds no relay key or address: " + found->string());
  auto saved = secrets::edit_secrets([&](secrets::SecretsFile& s) {
    if (key) s.relay_api_key = key;
    if (base_url) s.relay_base_url = base_url;
    return true;
  });
  if (!saved) return std::unexpected(saved.error());
  if (auto done = mark_onboarding_done(); !done) return std::unexpected(done.error());
  return core::records::TamselConfigImported{
      .message = "Imported tamsel config (keys stored, not logged).", .path = found->string()};
}

commands::Answer<core::records::CliConfigImported> import_vorrel_cli_config_command() {
  const fs::path dir = platform::paths::home_dir() / ".vorrel";
  std::vector<std::string> messages;
  messages.push_back(regular_file(dir / "auth.json")
                         ? "Found ~/.vorrel/auth.json (CLI will use cached_token)"
                         : "No ~/.vorrel/auth.json");
  if (regular_file(dir / "config.toml")) messages.push_back("Found ~/.vorrel/config.toml");
  if (auto done = mark_onboarding_done(); !done) return std::unexpected(done.error());
  return core::records::CliConfigImported{.messages = std::move(messages),
                                          .ok = regular_file(dir / "auth.json")};
}

}  // namespace vorrel::importers
