#pragma once
// File names named by a download's URL or its Content-Disposition header, and the strict
// percent-decoding the download bridge's queries use.
#include <optional>
#include <string>
#include <string_view>

#include "core/text.hpp"

namespace vorrel::side_browser_blob {

// How the download bridge's queries are decoded: "%XX" as a byte ("%" with fewer than two bytes
// after it stays), "+" as a space; nothing for a bad escape or a result that is not UTF-8.
inline constexpr core::text::StrictDecode kQueryDecode{
    .plus = core::text::Plus::IsSpace, .keep_cut_escape = true, .require_utf8 = true};
// The `filename` / `response-content-disposition` query value, else a last path segment with a
// dot; sanitised.
std::optional<std::string> file_name_from_url(std::string_view url);
// The first `filename*=` or `filename=` part that names something; not sanitised.
std::optional<std::string> content_disposition_file_name(std::string_view value);
// The address as the log records it: without its query and fragment, which may carry a signature
// or a token that grants the download.
std::string url_for_log(std::string_view url);

}  // namespace vorrel::side_browser_blob
