/*
 * Reads `vorrel:` and `vorrel-app:` import links and decides whether they may be followed.
 * parse_skin_link splits the link, parse_query decodes its arguments, and validate_import_url
 * checks the address inside, which must be https with a host that is not blocked. Loopback origins
 * listed in an environment variable are excused from those two checks so tests can serve packs
 * locally. A refusal is a short reason word, not a sentence. The last functions turn a waiting
 * import into the record that the page reads.
 */
#include "skins/skin_deeplink.hpp"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <nlohmann/json.hpp>

#include "core/text.hpp"

namespace vorrel::skin_deeplink {

namespace {

bool v4_blocked(const unsigned char* b) {
  const std::uint32_t a = (std::uint32_t(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
  auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return a == 0 || a == 0xFFFFFFFFu || in(0x0A000000, 8) || in(0x7F000000, 8) ||
         in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0xA9FE0000, 16) || in(0xC0000200, 24) ||
         in(0xC6336400, 24) || in(0xCB007100, 24);
}

bool has_control(std::string_view s) {
  // The bytes are read as unsigned: with a signed char, UTF-8 bytes from 0x80 up would be negative
  // and count as control characters.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

std::string origin_of(std::string_view text) {
  auto u = boost::urls::parse_absolute_uri(text);
  if (!u || !u->has_authority()) return {};
  std::string port(u->port());
  const auto scheme = core::text::ascii_lower(u->scheme());
  if (port.empty()) port = scheme == "http" ? "80" : "443";
  return fmt::format("{}://{}:{}", scheme, core::text::ascii_lower(u->host()), port);
}

// Read from the environment at each call. Items are separated by commas and need a scheme; those
// that do not parse are skipped.
std::vector<std::string> test_origins() {
  std::vector<std::string> out;
  const char* raw = std::getenv("VORREL_APP_SKIN_TEST_ORIGINS");
  std::string_view rest(raw ? raw : "");
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const auto item = core::text::trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    auto u = boost::urls::parse_absolute_uri(item);
    if (!u) continue;
    const auto host = core::text::ascii_lower(u->host());
    // Only loopback hosts are kept, so the variable cannot excuse a remote server from the import
    // checks.
    if (host != "127.0.0.1" && host != "[::1]" && host != "localhost") continue;
    out.push_back(origin_of(item));
  }
  return out;
}

bool is_test_origin(std::string_view url) {
  const auto origin = origin_of(url);
  if (origin.empty()) return false;
  for (const auto& o : test_origins())
    if (o == origin) return true;
  return false;
}

// Judges written addresses only. A host name is no address and gives false; nothing is looked up
// here.
bool is_blocked_ip(std::string_view address) {
  const std::string text(address);
  unsigned char buf[16];
  if (::inet_pton(AF_INET, text.c_str(), buf) == 1) return v4_blocked(buf);
  if (::inet_pton(AF_INET6, text.c_str(), buf) != 1) return false;
  static const unsigned char zero[16] = {};
  if (std::memcmp(buf, zero, 16) == 0) return true;                           // ::
  if (std::memcmp(buf, zero, 15) == 0 && buf[15] == 1) return true;           // ::1
  // The mask drops the lowest bit, so both 0xFC and 0xFD as first byte match.
  if ((buf[0] & 0xFE) == 0xFC) return true;                                   // fc00::/7
  // The second byte counts only by its top two bits: in fe9a::1, 0x9A & 0xC0 is 0x80, so it
  // matches as fe80::1 does.
  if (buf[0] == 0xFE && (buf[1] & 0xC0) == 0x80) return true;                 // fe80::/10
  if (std::memcmp(buf, zero, 10) == 0 && buf[10] == 0xFF && buf[11] == 0xFF)  // ::ffff:v4
    return v4_blocked(buf + 12);
  return false;
}

// Strips the brackets of an IPv6 host first, because inet_pton does not accept them. An empty host
// counts as blocked.
bool is_blocked_host(std::string_view host) {
  auto h = core::text::trim(host);
  while (!h.empty() && (h.front() == '[' || h.front() == ']')) h.remove_prefix(1);
  while (!h.empty() && (h.back() == '[' || h.back() == ']')) h.remove_suffix(1);
  if (h.empty()) return true;
  const auto lower = core::text::ascii_lower(h);
  if (lower == "localhost" || lower.ends_with(".localhost")) return true;
  return is_blocked_ip(lower);
}

// The test for c < 128 keeps the locale from letting other bytes through isalnum. Empty text gives
// false, so parse_skin_link tests for an empty id itself.
bool has_non_slug_char(std::string_view text) {
  for (unsigned char c : text) {
    const bool ascii_alnum = c < 128 && std::isalnum(c);
    if (!ascii_alnum && c != '.' && c != '-' && c != '_') return true;
  }
  return false;
}

// Splits at the separators before decoding, so an escaped `%26` stays part of its value. `a=1&&b`
// gives a with `1` and b with an empty value.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> parse_query(
    std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    // Only the first `=` splits, so a value may contain further ones.
    const auto eq = piece.find('=');
    auto key = core::text::percent_decode_strict(piece.substr(0, eq));
    auto value = core::text::percent_decode_strict(
        eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    if (!key || !value) return std::unexpected(std::string("bad_percent"));
    // Checked after decoding, so an escaped line break such as `%0A` is found as well.
    if (has_control(*key) || has_control(*value)) return std::unexpected(std::string("control"));
    // Keys are compared decoded, so `url` and `%75rl` are the same key and the second is refused.
    for (const auto& [k, v] : pairs)
      if (k == *key) return std::unexpected(std::string("duplicate"));
    pairs.emplace_back(std::move(*key), std::move(*value));
  }
  return pairs;
}

std::expected<std::string, std::string> validate_import_url(std::string_view text) {
  // As a browser's address bar does: blanks, quotes and non-ASCII bytes are written as escapes;
  // the signs that give an address its parts, and escapes already written, stay.
  const std::string escaped =
      core::text::percent_encode(core::text::trim(text), "!#$%&'()*+,/:;=?@[]");
  // This form allows no fragment, so an address with a `#` part ends as not_url.
  auto parsed = boost::urls::parse_absolute_uri(escaped);
  if (!parsed || !parsed->has_authority()) return std::unexpected(std::string("not_url"));
  boost::urls::url url(*parsed);
  // The checks below and the returned text use the normalized address, so what was checked is what
  // gets fetched. Scheme and host are in lower case by then, which the plain comparison with
  // `https` relies on.
  url.normalize();
  const bool test_origin = is_test_origin(url.buffer());
  if (url.scheme() != "https" && !test_origin) return std::unexpected(std::string("not_https"));
  if (!url.user().empty() || url.has_password()) return std::unexpected(std::string("userinfo"));
  const auto path = url.encoded_path();
  if (path.empty() || path == "/") return std::unexpected(std::string("empty_path"));
  if (!test_origin && is_blocked_host(url.host()))
    return std::unexpected(std::string("blocked_host"));
  if (url.host().empty()) return std::unexpected(std::string("not_url"));
  return std::string(url.buffer());
}

std::expected<SkinLink, std::string> parse_skin_link(std::string_view link) {
  auto reason = [](const char* r) { return std::unexpected(std::string(r)); };
  if (link.size() > 2048) return reason("too_long");
  if (auto hash = link.find('#'); hash != std::string_view::npos) link = link.substr(0, hash);
  const auto colon = link.find(':');
  if (colon == std::string_view::npos) return reason("no_scheme");
  const auto scheme = core::text::ascii_lower(link.substr(0, colon));
  if (scheme != "vorrel" && scheme != "vorrel-app") return reason("scheme");
  auto rest = link.substr(colon + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    if (rest.substr(0, rest.find('/')).find('@') != std::string_view::npos)
      return reason("userinfo");
  }
  const auto q = rest.find('?');
  auto path = rest.substr(0, q);
  const auto query = q == std::string_view::npos ? std::string_view() : rest.substr(q + 1);
  while (path.ends_with('/')) path.remove_suffix(1);
  if (core::text::ascii_lower(path) != "skin/import") return reason("path");
  auto pairs = parse_query(query);
  if (!pairs) return std::unexpected(pairs.error());
  // These point into pairs, which must outlive them. Null means the key was absent, which differs
  // from a key with an empty value.
  const std::string* url = nullptr;
  const std::string* repo = nullptr;
  const std::string* id = nullptr;
  for (const auto& [k, v] : *pairs) {
    if (k == "url")
      url = &v;
    else if (k == "repo")
      repo = &v;
    else if (k == "id")
      id = &v;
    else
      return reason("unknown_query");
  }
  if (url && repo) return reason("url_and_repo");
  if (url) {
    auto href = validate_import_url(*url);
    if (!href) return std::unexpected(href.error());
    return UrlImport{std::move(*href)};
  }
  if (!repo) return reason("missing_query");
  if (*repo != "official") return reason("repo");
  if (!id || id->empty() || id->size() > 64 || has_non_slug_char(*id)) return reason("id");
  return OfficialImport{*id};
}

// Goes by the name alone and does not touch the disk. `a/pack.VorrelSkin` passes; a file called
// just `.vorrelskin` has no name before the dot and does not.
bool is_skin_pack_path(std::string_view path) {
  auto name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  if (name == "..") return false;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const auto ext = name.substr(dot + 1);
  return core::text::is_valid_utf8(ext) && core::text::iequals_ascii(ext, "vorrelskin");
}

core::records::SkinImportPending pending_record(const PendingSkinImport& import) {
  if (auto* u = std::get_if<UrlImport>(&import)) return {.kind = "url", .href = u->href};
  if (auto* f = std::get_if<FileImport>(&import)) return {.kind = "file", .path = f->path};
  // Reached for what is left after the two cases above. std::get throws on another alternative, so
  // a new kind of import needs its own case before this line.
  return {.kind = "official", .id = std::get<OfficialImport>(import).id};
}

// Built on pending_record, so this text and the answer of import_take_pending describe an import
// in the same way.
std::string pending_to_json(const PendingSkinImport& import) {
  return core::records::to_json(pending_record(import)).dump();
}

}  // namespace vorrel::skin_deeplink
