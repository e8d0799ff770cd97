// The media address rules and the reading of the agent's answer, whatever shape it comes in.
#include <unordered_set>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "core/fs.hpp"
#include "core/json_limits.hpp"
#include "core/text.hpp"
#include "skins/wallpaper_source.hpp"

namespace vorrel::wallpaper_source {

namespace {

using core::text::ascii_lower;
using json = nlohmann::json;

std::string trimmed(std::string_view s) {
  return std::string(core::text::trim_unicode(s));
}

HostTable built_in_hosts() {
  return {.social_image_host = "img.agora-social.com",
          .social_video_host = "video.agora-social.com",
          .social_file_host = "files.agora-social.com",
          .social_static_host = "static.agora-social.com",
          .maker_cdn_host = "cdn.urorazadi.app",
          .maker_asset_host = "assets.urorazadi.app",
          .vendor_public_image_host = "imgen.zentari.ai",
          .vendor_image_host = "images.zentari.ai",
          .outside_file_host = "files.catbin.net",
          .social_media_domain = "agora-social.com",
          .vendor_domain = "zentari.ai",
          .social_site_domain = "agora.social",
          .former_site_domain = "agora.net",
          .former_site_mobile_host = "m.agora.net"};
}

// Replaces table entries one by one: a member that is absent or not a string leaves its built-in
// value, and a file that is not a JSON object changes nothing. Values are lowercased because they
// are compared with lowercased hosts.
void override_from_file(HostTable& t) {
  const char* file = std::getenv("VORREL_APP_WALLPAPER_HOSTS");
  if (!file || !*file) return;
  // Unreadable (a folder, a failing disk): the built-in hosts stay, as for a missing file.
  const auto text = core::fs::read_file(file);
  if (!text) return;
  auto doc = core::json::parse_bounded(*text);
  if (!doc || !doc->is_object()) return;
  const std::pair<const char*, std::string*> fields[] = {
      {"socialImageHost", &t.social_image_host},
      {"socialVideoHost", &t.social_video_host},
      {"socialFileHost", &t.social_file_host},
      {"socialStaticHost", &t.social_static_host},
      {"makerCdnHost", &t.maker_cdn_host},
      {"makerAssetHost", &t.maker_asset_host},
      {"vendorPublicImageHost", &t.vendor_public_image_host},
      {"vendorImageHost", &t.vendor_image_host},
      {"outsideFileHost", &t.outside_file_host},
      {"socialMediaDomain", &t.social_media_domain},
      {"vendorDomain", &t.vendor_domain},
      {"socialSiteDomain", &t.social_site_domain},
      {"formerSiteDomain", &t.former_site_domain},
      {"formerSiteMobileHost", &t.former_site_mobile_host}};
  for (auto [key, field] : fields)
    if (auto it = doc->find(key); it != doc->end() && it->is_string() && !it->empty())
      *field = ascii_lower(it->get<std::string>());
}

// "host" and, with an explicit port, "host:port": a table value with a port matches the latter.
std::vector<std::string> host_forms(const boost::urls::url_view& u) {
  std::vector<std::string> out{ascii_lower(std::string(u.encoded_host()))};
  if (u.has_port()) out.push_back(out.front() + ":" + std::string(u.port()));
  return out;
}

// The added dot keeps the match on a label boundary: "images.zentari.ai" matches the entry
// "zentari.ai", "notzentari.ai" does not. An empty entry matches nothing.
bool matches_host(const std::string& host, const std::string& entry) {
  return !entry.empty() && (host == entry || host.ends_with("." + entry));
}

// An empty needle must be refused, since find("") succeeds at position 0 and would match every
// address.
bool contains(std::string_view hay, const std::string& needle, std::string_view tail = "") {
  return !needle.empty() && hay.find(needle + std::string(tail)) != std::string_view::npos;
}

// all_of is true for an empty range, hence the separate test for empty text.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Builds the table anew on each call, reading the variable and its file again, so an edited file
// takes effect at the next call. Code that needs several entries should keep one copy to see a
// consistent table.
HostTable host_table() {
  auto t = built_in_hosts();
  override_from_file(t);
  return t;
}

std::string upgrade_media_url(std::string_view raw) {
  const auto url = trimmed(raw);
  if (url.empty()) return url;
  const auto t = host_table();
  if (!contains(url, t.social_image_host, "/media/")) return url;
  // The older address form carries the size as a suffix: "a.jpg:large" becomes "a.jpg:orig" and
  // returns here, before the query is touched.
  for (std::string_view suffix : {":thumb", ":small", ":medium", ":large"})
    if (url.ends_with(suffix)) return url.substr(0, url.size() - suffix.size()) + ":orig";
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return url;
  // The parse result is a read-only view into `url`, so the edit needs a url that owns its text;
  // `params` then writes through to `u`.
  boost::urls::url u(*parsed);
  auto params = u.params();
  bool named = false;
  for (auto it = params.begin(); it != params.end(); ++it) {
    if ((*it).key != "name") continue;
    // The edit can invalidate the old iterator, so the loop goes on from the returned one.
    // Repeated "name" parameters are each replaced.
    it = params.replace(it, boost::urls::param_view("name", "orig"));
    named = true;
  }
  if (!named) params.append(boost::urls::param_view("name", "orig"));
  return std::string(u.buffer());
}

bool is_allowed_media_host(std::string_view raw) {
  const auto text = trimmed(raw);
  // This grammar has no fragment part, so an address with "#..." fails to parse and is refused.
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return false;
  const auto scheme = ascii_lower(parsed->scheme());
  if ((scheme != "https" && scheme != "http") || !parsed->has_authority() || parsed->host().empty())
    return false;
  const auto t = host_table();
  // The bare host is tried as well as "host:port", so an entry without a port matches on any port,
  // while an entry with one needs that port.
  for (const auto& host : host_forms(*parsed)) {
    for (const auto* entry :
         {&t.social_image_host, &t.social_video_host, &t.social_file_host, &t.social_static_host,
          &t.maker_cdn_host, &t.maker_asset_host, &t.vendor_public_image_host, &t.vendor_image_host,
          &t.outside_file_host})
      if (matches_host(host, *entry)) return true;
    // The social media domain admits subdomains but not the bare domain; the vendor domain admits
    // both.
    if ((!t.social_media_domain.empty() && host.ends_with("." + t.social_media_domain)) ||
        matches_host(host, t.vendor_domain))
      return true;
  }
  return false;
}

bool is_allowed_media_url(std::string_view raw) {
  if (!is_allowed_media_host(raw)) return false;
  // Lowercased so that "Placeholder" is caught too and the hosts compare equal to the lowercase
  // table.
  const auto url = ascii_lower(raw);
  for (std::string_view bad : {"placeholder", "/profile_images/", "/profile_banners/", "/emoji/",
                               "/ext_tw_video_thumb/", "default_profile"})
    if (url.find(bad) != std::string::npos) return false;
  const auto t = host_table();
  return contains(url, t.social_image_host, "/media/") || contains(url, t.social_video_host, "/") ||
         contains(url, t.social_file_host, "/") || contains(url, t.social_static_host, "/") ||
         contains(url, "." + t.vendor_domain, "/") || contains(url, t.maker_cdn_host) ||
         contains(url, t.maker_asset_host) || contains(url, t.outside_file_host, "/");
}

std::optional<std::string> extract_post_status_id(std::string_view raw) {
  const auto text = trimmed(raw);
  if (all_digits(text) && text.size() >= 8) return text;
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return std::nullopt;
  std::vector<std::string> segments;
  for (auto seg : parsed->encoded_segments())
    if (!seg.empty()) segments.emplace_back(seg);
  if (segments.size() < 2) return std::nullopt;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    const auto lower = ascii_lower(segments[i]);
    if (lower != "status" && lower != "statuses") continue;
    const auto& id = segments[i + 1];
    if (id.size() >= 8 && all_digits(id)) return id;
    // The first status segment settles it: if what follows is not an id, as in "/status/123",
    // later segments are not searched.
    return std::nullopt;
  }
  return std::nullopt;
}

// Brings an answer to the one shape {"items": [...]}. An object that already has the array keeps
// its other members. The elements are not checked here; items_from_answer does that.
std::optional<json> wrap_items_object(const json& value) {
  if (value.is_array()) return json{{"items", value}};
  if (value.is_object()) {
    auto it = value.find("items");
    if (it != value.end() && it->is_array()) return value;
  }
  return std::nullopt;
}

// Tries the places an answer can sit in, from most to least structured: the document itself, its
// "structuredOutput", its "text", and last the raw output read as loose text.
std::optional<json> parse_agent_cli_output(std::string_view stdout_text) {
  const auto text = trimmed(stdout_text);
  if (text.empty()) return std::nullopt;
  auto doc = core::json::parse_bounded(text);
  if (!doc) return parse_agent_items_output(text);
  if (auto wrapped = wrap_items_object(*doc)) return wrapped;
  if (doc->is_object()) {
    if (auto it = doc->find("structuredOutput"); it != doc->end() && !it->is_null())
      if (auto wrapped = wrap_items_object(*it)) return wrapped;
    // The text member may hold JSON of its own, with quotes escaped by the outer document; get()
    // undoes that escaping before the text is parsed again.
    if (auto it = doc->find("text"); it != doc->end() && it->is_string())
      if (auto parsed = parse_agent_items_output(it->get<std::string>())) return parsed;
  }
  return parse_agent_items_output(text);
}

std::optional<json> parse_agent_items_output(std::string_view raw) {
  const auto text = trimmed(raw);
  if (text.empty()) return std::nullopt;
  // Only the first fenced block is tried. If it is unclosed or yields nothing, the whole text,
  // prose included, is parsed next, and the search for plain addresses comes last.
  if (auto fence = text.find("```"); fence != std::string::npos) {
    std::string_view rest = std::string_view(text).substr(fence + 3);
    if (rest.starts_with("json") || rest.starts_with("JSON")) rest.remove_prefix(4);
    if (auto close = rest.find("```"); close != std::string_view::npos)
      if (auto parsed = parse_items_json(trimmed(rest.substr(0, close)))) return parsed;
  }
  if (auto parsed = parse_items_json(text)) return parsed;
  return extract_media_urls_from_text(text);
}

std::optional<json> parse_items_json(std::string_view raw) {
  const auto text = trimmed(raw);
  if (auto doc = core::json::parse_bounded(text)) {
    if (auto wrapped = wrap_items_object(*doc)) return wrapped;
    // A whole document without an items array is returned as it came; items_from_answer then reads
    // an empty list from it.
    return *doc;
  }
  std::vector<json> candidates;
  std::size_t pos = 0;
  while (true) {
    const auto open = text.find('{', pos);
    if (open == std::string::npos) break;
    int depth = 0;
    bool in_string = false, escape = false;
    std::size_t close = std::string::npos;
    // Finds the brace that closes the one at `open`. Braces inside strings must not count: in
    // {"t":"}"} the first '}' is text and the second closes. An escaped quote does not end a
    // string.
    for (std::size_t i = open; i < text.size() && close == std::string::npos; ++i) {
      const char c = text[i];
      if (in_string) {
        if (escape)
          escape = false;
        else if (c == '\\')
          escape = true;
        else if (c == '"')
          in_string = false;
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (depth == 1)
          close = i;
        else
          --depth;
      }
    }
    // An opening brace without its partner ends the scan, but the blocks found before it are still
    // used.
    if (close == std::string::npos) break;
    if (auto doc = core::json::parse_bounded(std::string_view(text).substr(open, close - open + 1)))
      candidates.push_back(std::move(*doc));
    // Continues behind the block even if it did not parse, so objects nested in it are not tried
    // on their own.
    pos = close + 1;
  }
  if (candidates.empty()) return std::nullopt;
  json items = json::array();
  for (const auto& c : candidates) {
    if (!c.is_object()) continue;
    // Item lists from several blocks are joined in text order; an object with an address or path
    // of its own counts as one item.
    if (auto it = c.find("items"); it != c.end() && it->is_array()) {
      for (const auto& e : *it) items.push_back(e);
      continue;
    }
    for (const char* key : {"fullUrl", "full_url", "url", "localPath", "local_path"})
      if (c.contains(key)) {
        items.push_back(c);
        // Without this stop, an object with both "url" and "localPath" would be added twice.
        break;
      }
  }
  return json{{"items", std::move(items)}};
}

// Last resort for prose: collects each http or https address that passes is_allowed_media_url and
// calls it an image. Nothing is returned if none passes, so the caller can tell this from an empty
// list.
std::optional<json> extract_media_urls_from_text(std::string_view text) {
  std::vector<std::string> found;
  std::unordered_set<std::string> seen;
  std::size_t cursor = 0;
  while (true) {
    const auto a = text.find("http://", cursor), b = text.find("https://", cursor);
    // npos is the largest size_t, so min picks the nearer match, or the only one.
    const auto start = std::min(a, b);
    if (start == std::string_view::npos) break;
    std::size_t end = start;
    while (end < text.size()) {
      std::size_t len = 1;
      // Decoded by code point, because a space outside ASCII takes several bytes and would be
      // missed by a bytewise test.
      const char32_t cp = core::text::decode_utf8_at(text, end, len);
      if (core::text::is_unicode_space(cp) || cp == '"' || cp == '\'' || cp == ')' || cp == '<' ||
          cp == '>' || cp == ']' || cp == '}' || cp == '`')
        break;
      end += len;
    }
    std::string_view address = text.substr(start, end - start);
    while (!address.empty() &&
           std::string_view(".,;:").find(address.back()) != std::string_view::npos)
      address.remove_suffix(1);
    while (!address.empty() && address.back() == '\\') address.remove_suffix(1);
    cursor = end;
    auto full = upgrade_media_url(address);
    // Duplicates are judged on the upgraded address, so two sizes of one picture are listed once.
    if (!full.empty() && is_allowed_media_url(full) && seen.insert(full).second)
      found.push_back(std::move(full));
  }
  if (found.empty()) return std::nullopt;
  json items = json::array();
  for (auto& url : found) items.push_back(json{{"fullUrl", url}, {"kind", "image"}});
  return json{{"items", std::move(items)}};
}

}  // namespace vorrel::wallpaper_source
