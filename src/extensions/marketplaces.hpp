#pragma once
// Marketplaces of the agent CLI's plugins: the registered sources (list, add, remove, update),
// the plugins they offer that are not installed, and the metadata of the cached plugins
// (display name, descriptions, author, links, logo) read from the marketplace cache folders.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent_cli/cli_exec.hpp"
#include "core/command_types.hpp"
#include "core/results/agent_setup.hpp"

namespace vorrel {
class App;
}

namespace vorrel::extensions::marketplaces {

using commands::arg;
using commands::Caller;
using commands::Json;
using commands::Result;

using MarketplaceSource = core::records::MarketplaceSource;

// The sources of `plugin marketplace list --json` output.
std::expected<std::vector<MarketplaceSource>, std::string> parse_marketplace_list(
    std::string_view stdout_text);
std::expected<std::vector<MarketplaceSource>, std::string> fetch_marketplace_list();
// The offered, not installed plugins of `plugin list --json --available` output.
std::expected<std::vector<core::records::AvailablePlugin>, std::string> parse_available_plugins(
    std::string_view stdout_text);
// What a failed add, remove or update answers: the first 400 characters of the CLI's standard
// error, else of its standard output, else of `fallback`.
std::string marketplace_change_failure(const cli_exec::CliRunOutput& out,
                                       const std::string& fallback);
// What `marketplace_remove` passes to the CLI for the typed name or location.
std::string marketplace_remove_target(const std::string& input,
                                      const std::vector<MarketplaceSource>& listed);

using PluginMeta = core::records::PluginMeta;
std::unordered_map<std::string, PluginMeta> scan_plugin_meta();
// The index of the given cache roots (the scan's three roots in production).
std::unordered_map<std::string, PluginMeta> scan_plugin_meta_roots(
    const std::vector<std::filesystem::path>& roots);
std::optional<std::filesystem::path> pick_plugin_logo(const std::filesystem::path& plugin,
                                                      const std::filesystem::path& manifest_dir,
                                                      const Json& manifest);
std::optional<std::filesystem::path> resolve_logo_candidate(const std::filesystem::path& plugin,
                                                            const std::filesystem::path& base,
                                                            std::string_view candidate);

struct NoArgs {
  static constexpr auto fields() { return std::tuple{}; }
};
struct SourceArgs {
  std::string source;
  static constexpr auto fields() { return std::tuple{arg("source", &SourceArgs::source)}; }
};
struct RemoveArgs {
  std::string name_or_url;
  static constexpr auto fields() { return std::tuple{arg("nameOrUrl", &RemoveArgs::name_or_url)}; }
};
struct UpdateArgs {
  std::optional<std::string> name;
  static constexpr auto fields() { return std::tuple{arg("name", &UpdateArgs::name)}; }
};

boost::asio::awaitable<commands::Answer<core::records::MarketplaceList>> marketplace_list_command(
    App& app, NoArgs);
boost::asio::awaitable<commands::Answer<core::records::AvailablePluginList>>
marketplace_available_command(App& app, NoArgs);
using ChangeAnswer = commands::Answer<core::records::MarketplaceChange>;
boost::asio::awaitable<ChangeAnswer> marketplace_add_command(App& app, SourceArgs args);
boost::asio::awaitable<ChangeAnswer> marketplace_remove_command(App& app, RemoveArgs args);
boost::asio::awaitable<ChangeAnswer> marketplace_update_command(App& app, UpdateArgs args);
boost::asio::awaitable<commands::Answer<core::records::PluginMetaIndex>>
marketplace_plugin_meta_index_command(App& app, NoArgs);

}  // namespace vorrel::extensions::marketplaces
