#include "side_browser/http_names.hpp"

#include <boost/url/parse.hpp>

#include "core/text.hpp"
#include "side_browser/blob.hpp"

namespace vorrel::side_browser_blob {

namespace {

std::string strip_quotes(std::string_view s) {
  s = core::text::trim_unicode(s);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

// "+" as space, escapes decoded, bad UTF-8 replaced: how HTML forms encode a query.
std::string form_decode(std::string_view s) {
  return core::text::lossy_utf8(core::text::percent_decode(s, core::text::Plus::IsSpace));
}

std::string decode_or_keep(const std::string& s) {
  return core::text::percent_decode_strict(s, kQueryDecode).value_or(s);
}

}  // namespace

std::optional<std::string> content_disposition_file_name(std::string_view value) {
  std::size_t start = 0;
  while (start <= value.size()) {
    auto end = value.find(';', start);
    auto part = core::text::trim_unicode(
        value.substr(start, end == std::string_view::npos ? value.npos : end - start));
    start = end == std::string_view::npos ? value.size() + 1 : end + 1;
    if (part.empty()) continue;
    auto lower = core::text::ascii_lower(part);
    if (lower.starts_with("filename*=")) {
      auto text = strip_quotes(part.substr(part.find('=') + 1));
      if (auto sep = text.find("''"); sep != std::string::npos) text = text.substr(sep + 2);
      text = decode_or_keep(text);
      if (text.empty()) continue;
      if (text.find('%') == std::string::npos) return text;
      text = decode_or_keep(text);
      if (!text.empty()) return text;
    } else if (lower.starts_with("filename=")) {
      auto text = strip_quotes(part.substr(part.find('=') + 1));
      if (!text.empty()) return text;
    }
  }
  return std::nullopt;
}

std::string url_for_log(std::string_view url) {
  return std::string(url.substr(0, url.find_first_of("?#")));
}

std::optional<std::string> file_name_from_url(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::nullopt;
  std::string_view query = parsed->encoded_query();
  std::size_t start = 0;
  while (parsed->has_query() && start <= query.size()) {
    auto end = query.find('&', start);
    auto pair = query.substr(start, end == std::string_view::npos ? query.npos : end - start);
    start = end == std::string_view::npos ? query.size() + 1 : end + 1;
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    auto key = core::text::ascii_lower(form_decode(pair.substr(0, eq)));
    auto val = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    if (key != "filename" && key != "response-content-disposition") continue;
    if (auto named = content_disposition_file_name(val))
      return sanitize_download_name(decode_or_keep(decode_or_keep(*named)));
    if (key == "filename") return sanitize_download_name(val);
  }
  std::string path(parsed->encoded_path());
  if (path.starts_with("/")) {
    auto segment = path.substr(path.rfind('/') + 1);
    if (segment.find('.') != std::string::npos && segment != "out.mp4")
      return sanitize_download_name(segment);
  }
  return std::nullopt;
}

}  // namespace vorrel::side_browser_blob
