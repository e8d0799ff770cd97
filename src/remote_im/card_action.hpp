#pragma once
// What a picker button carries, in its JSON form ({"kind":"project","id":…}) or its plain form
// ("project:<id>", "page:session:1", "cancel").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vorrel::remote_im::engine {

inline constexpr std::string_view kCardActionPrefix = "__card_action__:";

struct CardAction {
  enum class Kind { Project, Session, Account, Page, Cancel };
  Kind kind = Kind::Cancel;
  std::string id;    // Project, Session, Account
  std::string menu;  // Page: "project", "session" or "account"
  std::uint64_t page = 0;
  bool operator==(const CardAction&) const = default;
};

std::optional<CardAction> parse_card_action(std::string_view text);
std::optional<CardAction> card_action_from_value(const core::json::Json& value);
// The recognition rule for an inbound text (prefixed payloads and the bare forms).
std::optional<CardAction> parse_card_action_text(std::string_view text);

std::string card_action_json(const CardAction& action);
std::string card_action_plain(const CardAction& action);

}  // namespace vorrel::remote_im::engine
