#include "mirror/answer_view.hpp"

namespace vorrel::mirror {

namespace {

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

void strip_url_credentials(nlohmann::json& answer) {
  if (answer.is_string()) {
    auto& text = answer.get_ref<std::string&>();
    if (text.find("://") != std::string::npos) text = without_userinfo(text);
    return;
  }
  if (answer.is_structured())
    for (auto& value : answer) strip_url_credentials(value);
}

}  // namespace vorrel::mirror
