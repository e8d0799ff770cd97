#include "mirror/answer_view.hpp"

#include <boost/url/parse.hpp>

#include "core/text.hpp"

namespace vorrel::mirror {

namespace {

// The members whose value is the address of a service the application calls (the relay, a
// custom speech service, a provider, the proxy): their query, path, fragment or user part may
// hold a key, so a mirror client gets their origin only.
bool names_service_address(std::string_view key) {
  return key.ends_with("BaseUrl") || key == "baseUrl" || key.ends_with("proxyUrl") ||
         key.ends_with("ProxyUrl");
}

// Where the authority of a URL whose "://" ends at `from` stops: at its path, query or fragment,
// or where the text around the URL goes on.
std::size_t authority_end(std::string_view text, std::size_t from) {
  const auto end = text.find_first_of("/?#\\ \t\r\n\"'<>`()[]{}", from);
  return end == std::string_view::npos ? text.size() : end;
}

}  // namespace

std::string without_userinfo(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (auto mark = text.find("://"); mark != std::string_view::npos;
       mark = text.find("://", mark + 3)) {
    const auto start = mark + 3;
    const auto end = authority_end(text, start);
    const auto at = text.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) continue;
    out.append(text.substr(copied, start - copied));
    copied = start + at + 1;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

std::string url_origin(std::string_view url) {
  const auto text = core::text::trim_unicode(url);
  const auto parsed = boost::urls::parse_uri(text);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return {};
  // An "@" that is not the end of a user part means the text was meant otherwise than it
  // parses (a user part holding "#", "?" or "/"): what reads as the host may be part of a key.
  if (!parsed->has_userinfo() && text.find('@') != std::string_view::npos) return {};
  return core::text::ascii_lower(parsed->scheme()) + "://" +
         std::string(parsed->encoded_host_and_port());
}

void strip_url_credentials(nlohmann::json& answer) {
  if (answer.is_object()) {
    for (auto it = answer.begin(); it != answer.end(); ++it) {
      if (it->is_string() && names_service_address(it.key()))
        *it = url_origin(it->get_ref<const std::string&>());
      else
        strip_url_credentials(*it);
    }
    return;
  }
  if (answer.is_string()) {
    auto& text = answer.get_ref<std::string&>();
    if (text.find("://") != std::string::npos) text = without_userinfo(text);
    return;
  }
  if (answer.is_structured())
    for (auto& value : answer) strip_url_credentials(value);
}

}  // namespace vorrel::mirror
