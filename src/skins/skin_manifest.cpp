// manifest.json: reading, normalising and the record the page shows.
#include <chrono>
#include <cmath>
#include <limits>

#include "core/record_json.hpp"
#include "core/text.hpp"
#include "skins/skin_errors.hpp"
#include "skins/skin_pack.hpp"

namespace vorrel::skin_pack {

using skins::fail;
using skins::now_ms;

namespace {

// The skin names accepted as they are. "default" is listed too, so asking for it raises no
// unknown_skin warning.
constexpr std::string_view kSkins[] = {"rose", "mist", "ocean", "ember", "gothic", "default"};

struct AssetType {
  std::string_view ext, kind, mime;
};
// The single table behind both wallpaper lookups: an extension accepted by wallpaper_asset_ext
// therefore has a kind and mime in wallpaper_kind_mime. A new format needs only a row here.
constexpr AssetType kAssets[] = {
    {"jpg", "image", "image/jpeg"},  {"jpeg", "image", "image/jpeg"}, {"png", "image", "image/png"},
    {"webp", "image", "image/webp"}, {"gif", "image", "image/gif"},   {"mp4", "video", "video/mp4"},
    {"webm", "video", "video/webm"},
};

// Accepts whole numbers from 0 to 4294967295. A float such as 1920.0, a negative or a larger value
// gives nothing instead of being cut down.
std::optional<std::uint32_t> u32_of(const Json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  // The JSON library stores signed and unsigned integers apart, so each is read in its own type
  // and no large value turns negative.
  if (value->is_number_unsigned()) {
    auto v = value->get<std::uint64_t>();
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
  auto v = value->get<std::int64_t>();
  if (v < 0 || v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
    return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// Takes upper and lower case digits alike; validate_manifest lowers the text before it compares
// digests.
bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

// The whole rest of the name must equal a known extension, so "assets/wallpaper.png" gives "png",
// while a further dot or slash after it gives nothing. The match is case-sensitive, and callers
// lower the name first if they want "PNG" accepted.
std::optional<std::string> wallpaper_asset_ext(std::string_view entry) {
  constexpr std::string_view prefix = "assets/wallpaper.";
  if (!entry.starts_with(prefix)) return std::nullopt;
  auto ext = entry.substr(prefix.size());
  for (const auto& a : kAssets)
    if (a.ext == ext) return std::string(ext);
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> wallpaper_kind_mime(std::string_view ext) {
  for (const auto& a : kAssets)
    if (a.ext == ext) return std::pair{std::string(a.kind), std::string(a.mime)};
  return std::nullopt;
}

// Out-of-range values become 100 rather than the nearest bound: 150 and -5 both give 100. Floats
// are rounded first, so 42.5 gives 43 and 100.4 still counts as 100.
int percent_or_100(const Json& value) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    return v <= 100 ? static_cast<int>(v) : 100;
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    return v >= 0 && v <= 100 ? static_cast<int>(v) : 100;
  }
  if (value.is_number_float()) {
    const double r = std::round(value.get<double>());  // halves away from zero
    // NaN fails both comparisons and so ends at 100 without reaching the cast.
    return r >= 0 && r <= 100 ? static_cast<int>(r) : 100;
  }
  return 100;
}

// Returns lower-case "#rrggbb", or nothing when the theme's colour should apply, which includes
// malformed text.
std::optional<std::string> normalize_text_color(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto text = core::text::ascii_lower(core::text::trim_unicode(value.get<std::string>()));
  if (text.empty() || text == "theme" || text == "default") return std::nullopt;
  if (text[0] != '#' || (text.size() != 4 && text.size() != 7)) return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  if (text.size() == 7) return text;
  // The short form doubles each digit: "#AbC" becomes "#aabbcc".
  return std::string{'#', text[1], text[1], text[2], text[2], text[3], text[3]};
}

// Lenient reading: true, the integer 1 and a few words count as on. Everything else is off,
// including the float 1.0.
bool parse_font_shadow(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() == 1;
  if (value.is_number_integer()) return value.get<std::int64_t>() == 1;
  if (value.is_string()) {
    const auto s = core::text::ascii_lower(core::text::trim(value.get<std::string>()));
    return s == "1" || s == "on" || s == "yes" || s == "true";
  }
  return false;
}

// Checks the manifest against the wallpaper found in the pack and builds the normalised record.
// Structural problems, a bad name and wallpaper mismatches are errors; cosmetic fields fall back
// to defaults, and an unknown skin only adds a warning.
Outcome<SkinPackInspect> validate_manifest(const Json& manifest, bool wallpaper_present,
                                           const std::optional<std::string>& wallpaper_entry,
                                           const std::optional<std::string>& wallpaper_hash) {
  if (!manifest.is_object()) return fail("invalid_pack", "manifest is not an object");
  // The mere presence of one of these keys refuses the pack, even when its value is null.
  for (const char* key : {"tokens", "style", "css"})
    if (manifest.contains(key)) return fail("unsupported_schema", "tokens/style/css not allowed");
  const Json* schema = core::json::member(manifest, "schemaVersion");
  // Only the integer 1 passes; 1.0 and "1" are refused.
  const bool schema_ok = schema && schema->is_number_integer() &&
                         ((schema->is_number_unsigned() && schema->get<std::uint64_t>() == 1) ||
                          (!schema->is_number_unsigned() && schema->get<std::int64_t>() == 1));
  if (!schema_ok) return fail("unsupported_schema", "schemaVersion must be 1");

  SkinPackInspect out;
  const std::string raw_name = core::json::get_string(manifest, "name").value_or("");
  const auto name = std::string(core::text::trim_unicode(raw_name));
  // The length is taken after trimming, so a name of spaces alone counts 0 and is refused.
  const auto name_chars = core::text::char_count(name);
  if (name_chars < 1 || name_chars > 80) return fail("invalid_pack", "name required");
  out.name = name;

  const Json* skin = core::json::member(manifest, "skin");
  // Keeps the name as written, even when `skin` falls back to "default".
  out.requested_skin = skin && skin->is_string() ? skin->get<std::string>() : std::string();
  out.skin = "default";
  bool known = false;
  for (auto s : kSkins)
    if (skin && skin->is_string() && out.requested_skin == s) known = true;
  if (known)
    out.skin = out.requested_skin;
  else
    out.warnings.push_back("unknown_skin");

  // Stands in for absent keys, so a missing field and an explicit null are treated alike below. It
  // must outlive the references value_of hands out.
  const Json null_value;
  auto value_of = [&](const char* key) -> const Json& {
    const Json* v = core::json::member(manifest, key);
    return v ? *v : null_value;
  };
  out.scrim = percent_or_100(value_of("scrim"));
  out.composer_opacity = percent_or_100(value_of("composerOpacity"));
  out.ui_opacity = percent_or_100(value_of("uiOpacity"));
  out.text_color = normalize_text_color(value_of("textColor"));
  out.font_shadow = parse_font_shadow(value_of("fontShadow"));
  // Long descriptions and author names are shortened, whereas an overlong name is refused.
  out.description =
      core::text::truncate_chars(core::json::get_string(manifest, "description").value_or(""), 500);
  out.author =
      core::text::truncate_chars(core::json::get_string(manifest, "author").value_or(""), 80);

  const Json& created = value_of("createdAt");
  // The current time stays in place when createdAt is missing, zero, negative, a float or too
  // large for a signed 64-bit value.
  out.created_at = now_ms();
  if (created.is_number_unsigned()) {
    auto v = created.get<std::uint64_t>();
    if (v >= 1 && v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      out.created_at = static_cast<std::int64_t>(v);
  } else if (created.is_number_integer() && created.get<std::int64_t>() >= 1) {
    out.created_at = created.get<std::int64_t>();
  }

  // `sourceId` wins over `id`; a value that is not a string is passed over.
  if (const Json& sid = value_of("sourceId"); sid.is_string())
    out.source_id = sid.get<std::string>();
  else if (const Json& id = value_of("id"); id.is_string())
    out.source_id = id.get<std::string>();

  const Json& w = value_of("wallpaper");
  // A missing or null wallpaper is valid and means that applying the skin clears the current one,
  // hence the warning. A wallpaper file without its declaration is an error.
  if (w.is_null()) {
    if (wallpaper_present)
      return fail("invalid_pack", "wallpaper file present but manifest.wallpaper is null");
    out.warnings.push_back("will_clear_wallpaper");
    return out;
  }
  if (!w.is_object()) return fail("invalid_pack", "wallpaper must be object or null");
  const auto file = core::text::ascii_lower(core::json::get_string(w, "file").value_or(""));
  const auto ext = wallpaper_asset_ext(file);
  if (!ext) return fail("invalid_pack", "wallpaper.file");
  // Cannot be empty here, because `ext` was found in the same table.
  const auto [kind, mime] = *wallpaper_kind_mime(*ext);
  if (core::json::get_string(w, "kind").value_or("") != kind ||
      core::json::get_string(w, "mime").value_or("") != mime)
    return fail("invalid_pack", "wallpaper kind/mime mismatch");
  const auto sha = core::text::ascii_lower(core::json::get_string(w, "sha256").value_or(""));
  if (!is_hex64(sha)) return fail("invalid_pack", "wallpaper.sha256");
  SkinPackWallpaper wp;
  wp.kind = kind;
  wp.mime = mime;
  const Json* wname = core::json::member(w, "name");
  wp.name = wname && wname->is_string() ? wname->get<std::string>() : "wallpaper";
  if (!wallpaper_present) return fail("invalid_pack", "wallpaper declared but file missing");
  // `file` was lowered above, so the entry has to match the lower-case spelling exactly.
  if (!wallpaper_entry || *wallpaper_entry != file)
    return fail("invalid_pack", "wallpaper file name mismatch");
  // The manifest's digest was lowered, so the computed one must be in lower-case hex; one in upper
  // case would count as a mismatch.
  if (!wallpaper_hash || wallpaper_hash->size() != 64 || *wallpaper_hash != sha)
    return fail("hash_mismatch", "wallpaper sha256");
  // Sizes are optional, and unusable ones are left unset without failing the pack.
  wp.width = u32_of(core::json::member(w, "width"));
  wp.height = u32_of(core::json::member(w, "height"));
  if (const Json* f = core::json::member(w, "focus")) wp.focus = *f;
  // A clip on an image is ignored.
  if (kind == "video")
    if (const Json* c = core::json::member(w, "clip")) wp.clip = *c;
  out.wallpaper = std::move(wp);
  return out;
}

nlohmann::ordered_json inspect_to_json(const SkinPackInspect& r) {
  return core::records::to_json(r);
}

// Indented by two spaces. The JSON library throws here if a string is not valid UTF-8.
std::string manifest_text(const Json& manifest) {
  return manifest.dump(2);
}

}  // namespace vorrel::skin_pack
