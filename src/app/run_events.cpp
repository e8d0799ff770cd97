/*
 * Sorts the texts a launch brings along by URL scheme and passes skin links and skin pack files on
 * to the import. opened_urls picks candidates from the arguments; on_open_urls tests each scheme
 * again, so it also accepts lists from elsewhere.
 */
#include "app/run_events.hpp"

#include <filesystem>

#include <boost/url/parse.hpp>

#include "app/main_window.hpp"
#include "app/skin_links.hpp"
#include "core/text.hpp"
#include "skins/skin_deeplink.hpp"

namespace vorrel::lib {

namespace {

// The parsed URL's scheme in lower case; empty when the text is no absolute URL.
std::string scheme_of(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return {};
  return core::text::ascii_lower(parsed->scheme());
}

bool is_app_scheme(std::string_view scheme) {
  return scheme == "vorrel" || scheme == "vorrel-app";
}

}  // namespace

bool is_skin_pack_path(std::string_view path) {
  const auto ext = std::filesystem::path(std::string(path)).extension().string();
  return core::text::iequals_ascii(ext, ".vorrelskin");
}

std::optional<std::string> file_url_path(std::string_view url) {
  if (auto parsed = boost::urls::parse_uri(url);
      parsed && core::text::ascii_lower(parsed->scheme()) == "file") {
    const auto host = parsed->host();
    const std::string path = parsed->path();
    if ((host.empty() || host == "localhost") && path.starts_with('/')) return path;
  }
  constexpr std::string_view kPrefix = "file://";
  if (url.size() >= kPrefix.size() && url.starts_with(kPrefix))
    return std::string(url.substr(kPrefix.size()));
  return std::nullopt;
}

std::vector<std::string> opened_urls(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  // Starts at 1 because the first argument is the program's name.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const auto scheme = scheme_of(args[i]);
    if (is_app_scheme(scheme) || scheme == "file") out.push_back(args[i]);
  }
  return out;
}

void on_open_urls(App& app, const std::vector<std::string>& urls, bool one_shot) {
  if (one_shot) return;
  for (const auto& url : urls) {
    const auto scheme = scheme_of(url);
    if (is_app_scheme(scheme)) {
      handle_skin_link(app, url);
    } else if (scheme == "file") {
      auto path = file_url_path(url);
      if (path && is_skin_pack_path(*path))
        emit_import_pending(app, skin_deeplink::FileImport{core::text::lossy_utf8(*path)});
    }
  }
  show_main_window(app);
}

}  // namespace vorrel::lib
