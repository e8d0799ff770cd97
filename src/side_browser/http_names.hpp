#pragma once
// File names named by a download's URL or its Content-Disposition header, and the strict
// percent-decoding the download bridge's queries use.
#include <optional>
#include <string>
#include <string_view>

namespace vorrel::side_browser_blob {

// "%XX" as a byte ("%" with fewer than two bytes after it stays), "+" as a space; nothing for a
// bad escape or a result that is not UTF-8.
std::optional<std::string> percent_decode_strict(std::string_view text);
// The `filename` / `response-content-disposition` query value, else a last path segment with a
// dot; sanitised.
std::optional<std::string> file_name_from_url(std::string_view url);
// The first `filename*=` or `filename=` part that names something; not sanitised.
std::optional<std::string> content_disposition_file_name(std::string_view value);

}  // namespace vorrel::side_browser_blob
