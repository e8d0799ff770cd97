#pragma once
// The application's identity and configuration, built once at start-up: product identity,
// the window declarations, the content security policy, the command grants of the shell
// operations, the plug-in settings and the embedded front end.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorrel::app_context {

// One window declaration (lengths and positions in logical pixels).
struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> x, y;
  std::optional<double> min_width, min_height;
  bool center = false;
  bool visible = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool decorations = true;
  bool transparent = false;
  bool create = true;  // false: the shell does not open it on its own
};

// The generated table of the embedded front end (tools/asset_table_gen).
struct AssetFile {
  const char* path;
  std::size_t offset;  // into the blob
  std::size_t stored;  // brotli stream length
  std::size_t size;    // uncompressed length
};
struct PageHashes {
  const char* path;
  const char* const* hashes;  // nullptr-terminated
};
struct EmbeddedAssets {
  const AssetFile* files;  // sorted by path
  std::size_t file_count;
  const char* const* script_hashes;
  std::size_t script_hash_count;
  const PageHashes* pages;
  std::size_t page_count;
  const unsigned char* blob;
};
namespace generated {
const EmbeddedAssets& embedded_assets();
}

// The asset provider over the embedded table: exact-path lookup, decompressed on each read.
class AssetTable {
 public:
  explicit AssetTable(const EmbeddedAssets& assets) : assets_(&assets) {}
  std::optional<std::string> read_asset(std::string_view path) const;
  std::vector<std::string> paths() const;
  std::size_t size() const { return assets_->file_count; }
  // Every script file's hash source, then the inline-script sources of that page.
  std::vector<std::string> csp_hashes_for_page(std::string_view path) const;

 private:
  const AssetFile* find(std::string_view path) const;
  const EmbeddedAssets* assets_;
};

struct ResolvedAsset {
  std::string path;  // the table path that answered
  std::string body;
  std::string content_type;
};

// The shell's resolver for a request path: drops a trailing "/", decodes percent-escapes, then
// tries the path, the path + ".html", the path + "/index.html" and finally "index.html".
// The error text begins "asset not found: ".
std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view request_path,
                                           std::string* error = nullptr);
std::string content_type_for(std::string_view path);
// The Cache-Control of a file of the table: the build names what it puts under /assets/ by its
// content, so those never change under their names; the files kept by their own names are asked
// for again on every load, and the pages, which carry their window's token, are never stored.
std::string_view cache_control_for(std::string_view table_path);

struct Updater {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

struct AppContext {
  std::string product_name = "Vorrel";
  std::string identifier = "raz.ididerova.dirived";
  std::string version = VORREL_APP_VERSION;
  std::string description = "Vorrel \u2014 desktop workbench for Vorrel Build CLI";
  std::string package_name = "vorrel-app";
  std::vector<WindowConfig> windows;
  std::string csp;  // the policy without the added hash sources
  Updater updater;
  nlohmann::json plugins;  // plug-in settings by name
  AssetTable assets{generated::embedded_assets()};
  std::filesystem::path data_root;  // set by the application before the shell is made

  const WindowConfig* window(std::string_view label) const;
  // The policy sent with a page: the script directive gets the table's hash sources and
  // `script_sources` (a nonce of the answer, say).
  std::string csp_for_page(std::string_view path,
                           const std::vector<std::string>& script_sources = {}) const;
};

// Throws when the embedded configuration cannot be read.
AppContext build();

// The policy text (eleven directives) and its directives, for the host and its tests.
std::string content_security_policy();

// Shell operations a page may call ("plugin:<group>|<op>") and the window-label globs that may
// call them.
bool command_allowed(std::string_view key, std::string_view window_label);
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace vorrel::app_context
