#pragma once
// Catalog sources: the official source and at most five the user added, kept in
// `skin-presets/sources.json`. Each change loads, changes and saves the list under one lock.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "skins/skin_net.hpp"

namespace vorrel::skin_catalog {

inline constexpr std::size_t kMaxUserSources = 5;

struct SkinSource {
  std::string id;
  std::string url;
  bool enabled = true;
  bool official = false;
  std::string label;
  bool operator==(const SkinSource&) const = default;
};

nlohmann::ordered_json source_to_json(const SkinSource& s);

// The official source first, then the stored user sources in order. A file that cannot be read
// as a source list is set aside as `sources.json.bad` and reads as the official source alone.
std::vector<SkinSource> load_sources();
std::expected<void, std::string> save_sources(const std::vector<SkinSource>& sources);

std::vector<SkinSource> list_sources();
std::expected<SkinSource, std::string> add_source(std::string_view url,
                                                  const std::optional<std::string>& label,
                                                  const skin_net::Resolver& resolve);
std::expected<void, std::string> remove_source(std::string_view id);
std::expected<SkinSource, std::string> set_source_enabled(std::string_view id, bool enabled);

}  // namespace vorrel::skin_catalog
