#pragma once
// The page-to-host download bridge: the "sbdl" scheme's requests and the query lookup they use.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "platform/child_views.hpp"

namespace vorrel::side_browser_blob {

inline constexpr std::uint64_t kMaxUpload = 1'572'864'000;

// The value of `key` in the URI's query, decoded (raw with "+" as space when the strict
// decoding fails).
std::optional<std::string> query_param(std::string_view uri, std::string_view key);
// Answers one request of a side-browser page on a thread of its own (blocking: an upload waits
// for the save dialog, and is cancelled once the application has ended).
platform::child_views::SchemeReply handle_sbdl_request(
    const std::shared_ptr<AppLink>& link, const platform::child_views::SchemeRequest& request);
// Makes the shell hand the scheme's requests to this application: each on a thread of its own.
void register_sbdl_scheme(App& app);

}  // namespace vorrel::side_browser_blob
