#pragma once
// Who may talk to the bot through an instance: the allow list of its access rules.
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace vorrel::remote_im {

struct AllowRule {
  bool any = false;                  // "*": every sender
  std::vector<std::string> senders;  // else exactly these ids (possibly none)
};

// `allowFrom` (else `allow_from`) of the access rules as a comma list; "*" admits everyone. No key,
// a blank text or any non-text value (an array too) gives the empty list.
AllowRule parse_acl(const core::json::Json& acl);

namespace channels {
// The allow rule plus an exact match of the sender id.
bool is_allowed_sender(const core::json::Json& acl, std::string_view sender_id);
}  // namespace channels

// Accounts are listed and switched from chats only by the ids in `adminFrom`; "*" admits nobody.
bool is_admin_sender(const core::json::Json& acl, std::string_view sender_id);

}  // namespace vorrel::remote_im
