#pragma once
// Catalog sources: the official source and at most five the user added, kept in
// `skin-presets/sources.json`. Each change loads, changes and saves the list under one lock.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/results/desktop.hpp"

#include "skins/skin_net.hpp"

namespace vorrel::skin_catalog {

inline constexpr std::size_t kMaxUserSources = 5;

using SkinSource = core::records::SkinSource;

nlohmann::ordered_json source_to_json(const SkinSource& s);

// The official source first, then the stored user sources in order. A file that is no source
// list is set aside under its quarantine name (`sources.corrupt-<stamp>.json`, never over an
// earlier one) and reported like a damaged store file; it, or a file that cannot be read, reads
// as the official source alone. The changes below then fail rather than write over a file that
// is still there.
std::vector<SkinSource> load_sources();
std::expected<void, std::string> save_sources(const std::vector<SkinSource>& sources);

std::vector<SkinSource> list_sources();
std::expected<SkinSource, std::string> add_source(std::string_view url,
                                                  const std::optional<std::string>& label,
                                                  const skin_net::Resolver& resolve);
std::expected<void, std::string> remove_source(std::string_view id);
std::expected<SkinSource, std::string> set_source_enabled(std::string_view id, bool enabled);

// ---- catalogs ----

inline constexpr std::uint64_t kMaxCatalogBytes = 524'288;
inline constexpr std::size_t kMaxCatalogPacks = 200;
inline constexpr std::uint64_t kMaxCatalogPreviewBytes = 262'144;

using CatalogPack = core::records::SkinCatalogPack;

std::expected<skin_net::UrlPolicy, std::string> catalog_url_policy(const SkinSource& source);
std::expected<std::vector<CatalogPack>, std::string> parse_catalog(
    std::string_view bytes, const skin_net::UrlPolicy& policy, const skin_net::Resolver& resolve);
// Modified less than six hours ago (a time in the future is stale).
bool is_fresh(const std::filesystem::path& file);

// The source's catalog from its six-hour cache, or fetched (always with `force`).
std::expected<std::vector<CatalogPack>, std::string> load_or_fetch_catalog(
    std::string_view source_id, bool force, const skin_net::Resolver& resolve);
// The cached preview image's path (fetched when missing or stale), or null.
std::expected<std::optional<std::string>, std::string> preview_path(
    std::string_view source_id, std::string_view pack_id, const skin_net::Resolver& resolve);
// Downloads, verifies and inspects a catalog pack: the inspection as the page reads it.
std::expected<core::records::SkinPackInspect, std::string> download_pack(
    std::string_view source_id, std::string_view pack_id, const skin_net::Resolver& resolve);

}  // namespace vorrel::skin_catalog
