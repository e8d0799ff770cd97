/*
 * Keeps the user's list of skin catalog sources in a JSON file and turns a source into a list of
 * packs, a cached preview image or an inspected pack. Changes to the list read it, edit it and
 * save it whole under one mutex. Catalog work finds the source, derives a URL policy from it, and
 * passes cached or downloaded text through the same parser; previews and pack downloads start from
 * that parsed list and reuse the policy for their own URLs. Failures travel back as error strings
 * in std::expected.
 */
#include "skins/skin_catalog.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "skins/skin_deeplink.hpp"
#include "skins/skin_disk.hpp"
#include "skins/skin_errors.hpp"
#include "skins/skin_pack.hpp"
#include "skins/skin_presets.hpp"
#include "store/atomic.hpp"
#include "store/data_root.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::skin_catalog {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
using skins::fail;

namespace {

// Held over the whole read, edit and save of a change, so two changes at once cannot lose one of
// them. It is not recursive: code that already holds it must use load_sources or read_sources,
// since list_sources would lock again.
std::mutex& sources_mutex() {
  static std::mutex m;
  return m;
}

fs::path sources_path() {
  return store::skin_presets_dir() / "sources.json";
}

// Id, URL and label come from the program; only the enabled flag is taken from the stored list.
SkinSource official(bool enabled) {
  return {"official", std::string(skin_deeplink::official_catalog_url()), enabled, true,
          "Official"};
}

// The stored entries, or nothing when the text is not a valid list (duplicate keys included).
std::optional<std::vector<SkinSource>> parse_sources(const std::string& text) {
  Json list = skin_presets::parse_without_duplicates(text);
  if (list.is_discarded() || !list.is_array()) return std::nullopt;
  std::vector<SkinSource> out;
  for (const auto& v : list) {
    if (!v.is_object()) return std::nullopt;
    auto id = v.find("id"), url = v.find("url"), en = v.find("enabled"), off = v.find("official");
    // One bad entry rejects the whole list rather than being skipped, because the next save would
    // otherwise drop it from the file for good.
    if (id == v.end() || !id->is_string() || url == v.end() || !url->is_string() || en == v.end() ||
        !en->is_boolean() || off == v.end() || !off->is_boolean())
      return std::nullopt;
    SkinSource s{id->get<std::string>(), url->get<std::string>(), en->get<bool>(), off->get<bool>(),
                 ""};
    // The label may be absent and then stays empty, but a label of another type makes the list
    // invalid.
    if (auto label = v.find("label"); label != v.end()) {
      if (!label->is_string()) return std::nullopt;
      s.label = label->get<std::string>();
    }
    out.push_back(std::move(s));
  }
  return out;
}

// The official source first, then the stored user sources; the error when the file is there but
// could not be read, or could not be set aside when damaged: a writer then writes nothing over it.
std::expected<std::vector<SkinSource>, std::string> read_sources() {
  const auto path = sources_path();
  auto bytes = store::detail::read_file_bytes(path);
  if (!bytes)
    return fail("invalid_pack",
                "read " + path.string() + ": " + core::fs::error_text(bytes.error()));
  // Empty text is not damage: it stands for a list nobody has changed yet, with the official
  // source enabled.
  if (bytes->empty()) return std::vector<SkinSource>{official(true)};
  auto stored = parse_sources(*bytes);
  if (!stored) {
    // Kept for the user to look at under a name of its own (an earlier copy is never replaced),
    // and reported; the next change writes a fresh list.
    if (auto moved = store::detail::quarantine(path, "not a list of catalog sources"); !moved)
      return fail("invalid_pack", moved.error());
    return std::vector<SkinSource>{official(true)};
  }
  bool official_enabled = true;
  std::vector<SkinSource> users;
  for (auto& s : *stored) {
    // An entry counts as official by its flag or its id, and only its enabled state survives; the
    // stored URL and label are ignored. With several such entries the last one decides.
    if (s.official || s.id == "official")
      official_enabled = s.enabled;
    else
      users.push_back(std::move(s));
  }
  std::vector<SkinSource> out{official(official_enabled)};
  out.insert(out.end(), users.begin(), users.end());
  return out;
}

}  // namespace

OJson source_to_json(const SkinSource& s) {
  return core::records::to_json(s);
}

// For readers only: a failed read looks the same as the default list here, so a change built on
// this result could overwrite a file that merely could not be read. Takes no lock itself.
std::vector<SkinSource> load_sources() {
  return read_sources().value_or(std::vector<SkinSource>{official(true)});
}

std::expected<void, std::string> save_sources(const std::vector<SkinSource>& sources) {
  OJson list = OJson::array();
  for (const auto& s : sources) list.push_back(source_to_json(s));
  std::error_code ec;
  // The error code is not looked at, because a folder that could not be made shows up as a failed
  // write just below.
  fs::create_directories(store::skin_presets_dir(), ec);
  // Bytes that are not valid UTF-8 are written as the replacement character; with the default
  // handler dump() would throw instead.
  if (auto w = core::fs::atomic_write(sources_path(),
                                      list.dump(2, ' ', false, OJson::error_handler_t::replace));
      !w)
    return fail("invalid_pack", core::fs::error_text(w.error().code));
  return {};
}

std::vector<SkinSource> list_sources() {
  std::lock_guard lock(sources_mutex());
  return load_sources();
}

std::expected<SkinSource, std::string> add_source(std::string_view url,
                                                  const std::optional<std::string>& label,
                                                  const skin_net::Resolver& resolve) {
  // Checked before the lock is taken, so a slow name lookup does not hold up other users of the
  // list.
  auto checked = skin_net::check_url(url, {}, resolve);
  if (!checked) return std::unexpected(checked.error());
  // Plain http only for the loopback origins tests name.
  if (!url.starts_with("https://") && !checked->test_origin)
    return fail("url_blocked", "https required");
  std::lock_guard lock(sources_mutex());
  auto read = read_sources();
  if (!read) return std::unexpected(read.error());
  auto& sources = *read;
  // The official source does not count toward the limit.
  std::size_t users = 0;
  for (const auto& s : sources) users += s.official ? 0 : 1;
  if (users >= kMaxUserSources) return fail("preset_limit", "max 5 user sources");
  // Compares the exact text, the official URL included; the same address with an added trailing
  // slash counts as another source.
  for (const auto& s : sources)
    if (s.url == url) return fail("invalid_pack", "source exists");
  auto id = store::new_uuid_v4();
  if (!id) return fail("invalid_pack", id.error());
  SkinSource added{*id, std::string(url), true, false, ""};
  if (label) {
    std::size_t count = 0;
    const std::string trimmed = skin_presets::trim_unicode(*label, count);
    // The first 80 code points.
    std::size_t at = 0;
    // Counts characters but advances in bytes, so the cut does not split a character: 100 letters
    // of two bytes each stop at byte 160 of 200. A decoded length of 0 still moves one byte, which
    // keeps the loop from standing still.
    for (std::size_t n = 0; n < 80 && at < trimmed.size(); ++n) {
      std::size_t len = 0;
      (void)core::text::decode_utf8_at(trimmed, at, len);
      at += len == 0 ? 1 : len;
    }
    added.label = trimmed.substr(0, at);
  }
  sources.push_back(added);
  if (auto s = save_sources(sources); !s) return std::unexpected(s.error());
  return added;
}

std::expected<void, std::string> remove_source(std::string_view id) {
  if (id == "official") return fail("invalid_pack", "official source cannot be removed");
  std::lock_guard lock(sources_mutex());
  auto read = read_sources();
  if (!read) return std::unexpected(read.error());
  auto& sources = *read;
  // An unknown id removes nothing and still succeeds, after the list has been written back.
  std::erase_if(sources, [&](const auto& s) { return s.id == id; });
  return save_sources(sources);
}

std::expected<SkinSource, std::string> set_source_enabled(std::string_view id, bool enabled) {
  std::lock_guard lock(sources_mutex());
  auto read = read_sources();
  if (!read) return std::unexpected(read.error());
  auto& sources = *read;
  std::optional<SkinSource> changed;
  for (auto& s : sources) {
    if (s.id != id) continue;
    s.enabled = enabled;
    if (s.official) s.url = std::string(skin_deeplink::official_catalog_url());
    // A copy for the caller, returned only once the save has succeeded; left empty, it means that
    // no source has this id.
    changed = s;
  }
  if (!changed) return fail("not_found", "source");
  if (auto s = save_sources(sources); !s) return std::unexpected(s.error());
  return *changed;
}

// ---- catalogs ----

namespace {

std::optional<SkinSource> find_source(std::string_view id) {
  for (auto& s : load_sources())
    if (s.id == id) return s;
  return std::nullopt;
}

// Blank text gives an empty string, which the callers treat as no official catalog. For two
// spaces, "ab" and a newline, first is 2 and the last kept position is 3, so 3 - 2 + 1 = 2
// characters remain.
std::string trimmed_official() {
  std::string url(skin_deeplink::official_catalog_url());
  const auto first = url.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return url.substr(first, url.find_last_not_of(" \t\r\n") - first + 1);
}

// The source as a catalog operation may use it.
std::expected<SkinSource, std::string> usable_source(std::string_view id) {
  auto source = find_source(id);
  if (!source) return fail("not_found", "source");
  // Tested before the official URL, so a disabled official source without a URL reports
  // source_disabled.
  if (!source->enabled) return fail("source_disabled", "source is disabled");
  if (source->official && trimmed_official().empty())
    return fail("official_unconfigured", "official catalog URL is empty");
  return *source;
}

// Changes ASCII letters only and does not depend on the locale, which is enough for hex digests.
std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

// The official source may use the hosts of the allow list, while a user source is bound to its own
// origin. The same policy covers the catalog, its previews and its packs, so a user catalog cannot
// point to a pack on another host.
std::expected<skin_net::UrlPolicy, std::string> catalog_url_policy(const SkinSource& source) {
  if (source.official) {
    if (trimmed_official().empty())
      return fail("official_unconfigured", "official catalog URL is empty");
    return skin_net::UrlPolicy{skin_net::UrlPolicy::Mode::OfficialAllowList, {}};
  }
  if (source.url.find("://") == std::string::npos) return fail("url_blocked", "bad source url");
  return skin_net::UrlPolicy{skin_net::UrlPolicy::Mode::SameOrigin, source.url};
}

// All or nothing: the first pack that breaks a rule fails the whole catalog. Size is tested before
// parsing and the pack count before the loop, which bounds the work done on downloaded text.
std::expected<std::vector<CatalogPack>, std::string> parse_catalog(
    std::string_view bytes, const skin_net::UrlPolicy& policy, const skin_net::Resolver& resolve) {
  if (bytes.size() > kMaxCatalogBytes) return fail("too_large", "catalog.json");
  Json doc;
  try {
    doc = Json::parse(bytes);
  } catch (const Json::exception& e) {
    return fail("invalid_pack", std::string("catalog json: ") + e.what());
  }
  if (!doc.is_object()) return fail("unsupported_schema", "catalog schemaVersion");
  auto version = doc.find("schemaVersion");
  // Needs the integer 1; the number 1.0 and the string "1" are both refused.
  if (version == doc.end() || !version->is_number_integer() || version->get<std::int64_t>() != 1)
    return fail("unsupported_schema", "catalog schemaVersion");
  auto packs = doc.find("packs");
  if (packs == doc.end() || !packs->is_array()) return fail("invalid_pack", "packs");
  if (packs->size() > kMaxCatalogPacks) return fail("too_large", "too many packs");
  std::vector<CatalogPack> out;
  std::set<std::string> seen;
  for (const auto& v : *packs) {
    auto text = [&](const char* key) -> std::optional<std::string> {
      auto it = v.find(key);
      if (it == v.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    if (!v.is_object()) return fail("invalid_pack", "pack id");
    auto id = text("id");
    // The id becomes part of file names in the cache folder, so separators and NUL are refused.
    // The explicit length 3 is needed to get the NUL into the set, as a plain C string would end
    // before it.
    if (!id || id->find_first_of(std::string("/\\\0", 3)) != std::string::npos)
      return fail("invalid_pack", "pack id");
    // Unique ids let the later lookups take the first match, and keep two packs of one catalog
    // from sharing a preview file.
    if (!seen.insert(*id).second) return fail("invalid_pack", "duplicate pack id");
    CatalogPack p;
    p.id = *id;
    auto download = text("downloadUrl");
    if (!download) return fail("invalid_pack", "downloadUrl");
    if (auto c = skin_net::check_url(*download, policy, resolve); !c)
      return std::unexpected(c.error());
    p.download_url = *download;
    p.preview_url = text("previewUrl").value_or("");
    if (!p.preview_url.empty())
      if (auto c = skin_net::check_url(p.preview_url, policy, resolve); !c)
        return std::unexpected(c.error());
    // Lowered so that it can be compared directly with the computed digest in download_pack. A
    // missing digest becomes empty and fails the length test.
    p.sha256 = lower(text("sha256").value_or(""));
    if (p.sha256.size() != 64) return fail("invalid_pack", "sha256");
    auto size = v.find("bytes");
    // A missing, negative, fractional or zero size gets the same too_large error as one above the
    // limit.
    if (size == v.end() || !size->is_number_unsigned() || size->get<std::uint64_t>() == 0 ||
        size->get<std::uint64_t>() > skin_pack::kMaxPackBytes)
      return fail("too_large", "pack bytes");
    p.bytes = size->get<std::uint64_t>();
    // From here on a missing or wrongly typed field does not fail the pack: the name falls back to
    // the id, other texts to empty, and tags that are not strings are skipped, so ["a", 3, "b"]
    // gives a and b.
    p.name = text("name").value_or(p.id);
    p.description = text("description").value_or("");
    p.author = text("author").value_or("");
    p.skin = text("skin").value_or("");
    if (auto w = v.find("hasWallpaper"); w != v.end() && w->is_boolean()) p.has_wallpaper = *w;
    p.kind = text("kind");
    if (auto tags = v.find("tags"); tags != v.end() && tags->is_array())
      for (const auto& t : *tags)
        if (t.is_string()) p.tags.push_back(t.get<std::string>());
    out.push_back(std::move(p));
  }
  return out;
}

// Kept for six hours. The kernel may stamp a file just written from a finer clock than
// `time` reads, so a second or two ahead is now; a file further ahead (the clock was set back)
// is not trusted.
bool is_fresh(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  const std::time_t now = std::time(nullptr);
  // With now at 1,000,000, a stamp of 1,000,002 passes and 1,000,003 does not; an age of 21,599
  // seconds is fresh and 21,600 is stale.
  return st.st_mtime <= now + 2 && now - st.st_mtime < 21'600;
}

std::expected<std::vector<CatalogPack>, std::string> load_or_fetch_catalog(
    std::string_view source_id, bool force, const skin_net::Resolver& resolve) {
  auto source = usable_source(source_id);
  if (!source) return std::unexpected(source.error());
  auto policy = catalog_url_policy(*source);
  if (!policy) return std::unexpected(policy.error());
  const auto folder = store::skin_catalog_cache_dir() / source->id;
  const auto cache = folder / "catalog.json";
  // The cached text goes through the full parser again, so its URLs are tested against the policy
  // in force now. A file that cannot be opened or no longer parses is not an error; control falls
  // through to the download.
  if (!force && is_fresh(cache)) {
    std::ifstream in(cache, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    if (in || in.eof())
      if (auto packs = parse_catalog(text, *policy, resolve)) return packs;
  }
  if (auto b = skin_disk::check_disk_budget(kMaxCatalogBytes); !b)
    return std::unexpected(b.error());
  const std::string url = source->official ? trimmed_official() : source->url;
  auto body = skin_net::download_limited(*policy, url, kMaxCatalogBytes, std::nullopt, resolve);
  if (!body) return std::unexpected(body.error());
  // Parsed before it is cached, so a bad answer does not replace the stored copy. The result of
  // the cache write is ignored: the caller still gets the packs, and the cache is simply not
  // renewed.
  auto packs = parse_catalog(*body, *policy, resolve);
  if (!packs) return packs;
  std::error_code ec;
  fs::create_directories(folder, ec);
  (void)core::fs::atomic_write(cache, *body);
  return packs;
}

// An empty optional means there is no preview to show: the pack is unknown, names none, or its
// image could not be fetched or kept. Errors are left for the source, the catalog and the disk
// budget.
std::expected<std::optional<std::string>, std::string> preview_path(
    std::string_view source_id, std::string_view pack_id, const skin_net::Resolver& resolve) {
  auto packs = load_or_fetch_catalog(source_id, false, resolve);
  if (!packs) return std::unexpected(packs.error());
  auto pack =
      std::find_if(packs->begin(), packs->end(), [&](const auto& p) { return p.id == pack_id; });
  if (pack == packs->end() || pack->preview_url.empty()) return std::nullopt;
  // Looked up again because the catalog call returns only packs, and the source may have been
  // removed in the meantime.
  auto source = find_source(source_id);
  if (!source) return fail("not_found", "source");
  auto policy = catalog_url_policy(*source);
  if (!policy) return std::unexpected(policy.error());
  const auto folder = store::skin_catalog_cache_dir() / source->id;
  const auto file = folder / (pack->id + ".jpg");
  if (is_fresh(file)) return file.string();
  if (auto b = skin_disk::check_disk_budget(kMaxCatalogPreviewBytes); !b)
    return std::unexpected(b.error());
  // Written under a temporary name and kept only as a raster image (never SVG or HTML).
  const auto part = folder / (pack->id + ".jpg.part");
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Declared before the download so that each early return below drops the partial file; after the
  // rename nothing is left under that name.
  skin_pack::TempFileGuard goes(part);
  if (!skin_net::download_limited(*policy, pack->preview_url, kMaxCatalogPreviewBytes, part,
                                  resolve))
    return std::nullopt;
  std::ifstream in(part, std::ios::binary);
  std::string head(16, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A file shorter than 16 bytes ends the read early, so head is cut to what arrived; otherwise
  // the padding zeros would be tested as file content.
  head.resize(static_cast<std::size_t>(in.gcount()));
  const bool image = skin_pack::has_image_signature("jpg", head) ||
                     skin_pack::has_image_signature("png", head) ||
                     skin_pack::has_image_signature("webp", head);
  if (!image) return std::nullopt;
  // Both names are in the same folder, so the finished image appears in one step and replaces a
  // stale one. The name ends in .jpg for PNG and WebP images too.
  fs::rename(part, file, ec);
  if (ec) return std::nullopt;
  return file.string();
}

std::expected<core::records::SkinPackInspect, std::string> download_pack(
    std::string_view source_id, std::string_view pack_id, const skin_net::Resolver& resolve) {
  auto source = usable_source(source_id);
  if (!source) return std::unexpected(source.error());
  auto packs = load_or_fetch_catalog(source_id, false, resolve);
  if (!packs) return std::unexpected(packs.error());
  auto pack =
      std::find_if(packs->begin(), packs->end(), [&](const auto& p) { return p.id == pack_id; });
  if (pack == packs->end()) return fail("not_found", "pack");
  auto policy = catalog_url_policy(*source);
  if (!policy) return std::unexpected(policy.error());
  // The declared size plus 64 KiB of headroom, so 1,000,000 bytes ask for 1,065,536; the
  // saturating sum cannot wrap to a small number. The declared size serves only this test, as the
  // download itself is capped by kMaxPackBytes.
  if (auto b = skin_disk::check_disk_budget(skin_disk::add_saturating(pack->bytes, 65'536)); !b)
    return std::unexpected(b.error());
  const auto file = store::skin_catalog_cache_dir() / ("dl-" + pack->id + ".vorrelskin");
  // The download goes whatever happens next.
  skin_pack::TempFileGuard goes(file);
  if (auto body = skin_net::download_limited(*policy, pack->download_url, skin_pack::kMaxPackBytes,
                                             file, resolve);
      !body)
    return std::unexpected(body.error());
  auto digest = skin_pack::sha256_file_hex(file);
  // Compared before the archive is opened, so only bytes matching the catalog's digest reach the
  // unpacking step. A file that could not be hashed is reported as a mismatch too.
  if (!digest || *digest != pack->sha256) return fail("hash_mismatch", "catalog pack sha256");
  auto record = skin_pack::read_pack_zip(file, store::skin_staging_inspect_dir(), "catalog");
  if (!record) return std::unexpected(record.error());
  record->source = "catalog";
  record->source_id = pack->id;
  return *record;
}

}  // namespace vorrel::skin_catalog
