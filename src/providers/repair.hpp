#pragma once
// The repairs `providers_list` makes before it reads: a relay kept in the secrets becomes a
// provider when there is none, `[models]` gets a `max_retries` of at least 12, base URLs get
// their "/v1", and gateway providers are pointed at the current relay.
#include <expected>
#include <string>
#include <string_view>

#include "providers/view.hpp"

namespace vorrel::providers {

inline constexpr unsigned kMaxRetriesFloor = 12;

void import_relay_from_secrets();
// The text with the floor applied; unchanged when a readable value is already high enough.
std::string max_retries_floor_text(std::string_view text);
void ensure_max_retries_floor();
// The text with every non-full-path provider's URL given its "/v1"; unchanged when none lacks it.
std::expected<std::string, std::string> base_url_suffix_text(std::string_view text);
void repair_base_url_suffixes();

std::expected<ProvidersView, std::string> repair_and_load_providers_view();

}  // namespace vorrel::providers
