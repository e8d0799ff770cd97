// The item reader, the short hash and the day folders of the wallpaper sources.
#include <unordered_set>

#include <openssl/sha.h>

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "skins/wallpaper_library.hpp"
#include "skins/wallpaper_source.hpp"

namespace vorrel::wallpaper_source {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The value of the first of `names` the object has, whatever its type.
const json* first_present(const json& o, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (auto it = o.find(n); it != o.end()) return &*it;
  return nullptr;
}

// Accepts the null that first_present gives for an absent key and treats a value of another type
// as absent too, where a plain get<std::string> would throw.
std::optional<std::string> string_of(const json* v) {
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::string strip_ats(std::string s) {
  s.erase(0, s.find_first_not_of('@') == std::string::npos ? s.size() : s.find_first_not_of('@'));
  return s;
}

std::string post_host(std::string host) {
  while (host.starts_with("www.")) host.erase(0, 4);
  return core::text::ascii_lower(host);
}

bool is_post_host(const std::string& host, const HostTable& t) {
  return !host.empty() && (host == t.social_site_domain || host == t.former_site_domain ||
                           host == t.former_site_mobile_host);
}

std::optional<std::string> canonical_post_link(const json& element, const HostTable& t) {
  auto raw = string_of(first_present(element, {"postUrl", "post_url", "statusUrl", "status_url"}));
  if (!raw) return std::nullopt;
  const std::string text(core::text::trim_unicode(*raw));
  // A bare id has no scheme, so the parse below fails and on_post_host stays false; its user then
  // comes from the element's username, or is "i".
  const bool bare_id = text.size() >= 8 && std::all_of(text.begin(), text.end(),
                                                       [](char c) { return c >= '0' && c <= '9'; });
  auto parsed = boost::urls::parse_absolute_uri(text);
  const bool on_post_host = parsed && is_post_host(post_host(std::string(parsed->host())), t);
  std::optional<std::string> id;
  if (bare_id) {
    id = text;
  } else {
    if (!parsed) return std::nullopt;
    const auto scheme = core::text::ascii_lower(parsed->scheme());
    if ((scheme != "http" && scheme != "https") || !on_post_host) return std::nullopt;
    id = extract_post_status_id(text);
    if (!id) return std::nullopt;
  }
  std::string user;
  if (on_post_host) {
    // The first non-empty segment decides: it is the user in "/bob/status/...", while
    // "/i/status/..." and "/status/..." carry no name.
    for (auto seg : parsed->encoded_segments()) {
      if (seg.empty()) continue;
      const auto lower = core::text::ascii_lower(std::string(seg));
      if (lower != "i" && lower != "status" && lower != "statuses")
        user = strip_ats(std::string(seg));
      break;
    }
  }
  if (user.empty())
    if (auto name = string_of(first_present(element, {"username"})))
      user = std::string(core::text::trim_unicode(strip_ats(*name)));
  if (user.empty()) user = "i";
  return "https://" + t.social_site_domain + "/" + user + "/status/" + *id;
}

}  // namespace

nlohmann::ordered_json item_to_json(const MediaItem& item) {
  return core::records::to_json(item);
}

// Reads an array or an object with an "items" array; any other shape yields an empty list.
// Elements that are not objects or lack an address are skipped singly, so one bad entry does not
// cost the rest.
std::vector<MediaItem> items_from_answer(const json& answer, std::string_view source) {
  const json* elements = nullptr;
  if (answer.is_array()) {
    elements = &answer;
  } else if (answer.is_object()) {
    if (auto it = answer.find("items"); it != answer.end() && it->is_array()) elements = &*it;
  }
  std::vector<MediaItem> out;
  if (!elements) return out;
  const auto table = host_table();
  std::unordered_set<std::string> seen;
  std::size_t index = 0;
  for (const auto& e : *elements) {
    // Taken before the checks, so skipped elements use up a number too: if element 0 is dropped,
    // the next one's generated id still starts with "<source>-1-".
    const std::size_t i = index++;
    if (!e.is_object()) continue;
    auto address = string_of(first_present(e, {"fullUrl", "full_url", "url", "imageUrl"}));
    if (!address || core::text::trim_unicode(*address).empty()) continue;
    auto full = upgrade_media_url(*address);
    // Compared after the upgrade, so the ":small" and ":large" addresses of one picture count as
    // duplicates; the first is kept with its fields.
    if (!seen.insert(full).second) continue;
    MediaItem item;
    item.full_url = full;
    item.thumb_url = string_of(first_present(e, {"thumbUrl", "thumb_url"})).value_or(full);
    item.kind = string_of(first_present(e, {"kind"})).value_or("image");
    item.id = string_of(first_present(e, {"id"}))
                  .value_or(fmt::format("{}-{}-{}", source, i, short_sha256_hex(full)));
    // A negative or non-integer size leaves the field at its default. The sign is tested before
    // the unsigned read, which would turn -1 into a huge number.
    for (auto [key, field] : {std::pair{"width", &item.width}, std::pair{"height", &item.height}})
      if (auto it = e.find(key); it != e.end() && it->is_number_integer() &&
                                 (it->is_number_unsigned() || it->get<std::int64_t>() >= 0))
        *field = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    item.source = std::string(source);
    if (auto name = string_of(first_present(e, {"username"}))) item.username = strip_ats(*name);
    item.post_url = canonical_post_link(e, table);
    if (auto preview = string_of(first_present(e, {"textPreview", "text_preview"})))
      item.text_preview = core::text::truncate_chars(*preview, 160);
    // Likes are signed, so an unsigned number above INT64_MAX is left out instead of wrapping to a
    // negative one.
    if (auto it = e.find("likes");
        it != e.end() && it->is_number_integer() &&
        (!it->is_number_unsigned() || it->get<std::uint64_t>() <= INT64_MAX))
      item.likes = it->get<std::int64_t>();
    item.local_path = string_of(first_present(e, {"localPath", "local_path"}));
    item.prompt = string_of(first_present(e, {"prompt"}));
    out.push_back(std::move(item));
  }
  return out;
}

// A digest starting 00 0a 1b 2c gives "a1b2c", so the text is one to eight characters long and has
// no fixed width to rely on.
std::string short_sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  const std::uint32_t head = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                             (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
  return fmt::format("{:x}", head);
}

// The path is returned even if the folder could not be made, so a failure shows up on later use.
// The day is read at call time: calls on either side of midnight name different folders.
fs::path dated_dir(std::string_view source) {
  const auto folder = wallpaper_library::wallpapers_dir() / std::string(source) /
                      core::time::format_local(core::clock().now(), "%Y-%m-%d");
  std::error_code ec;
  fs::create_directories(folder, ec);
  return folder;
}

}  // namespace vorrel::wallpaper_source
