#pragma once
// WPS Xiezuo: messages through the open platform after a client-credentials token exchange.
#include <map>
#include <string>

#include "remote_im/outbound.hpp"

namespace vorrel::remote_im::channels::wps_xiezuo {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::remote_im::channels::wps_xiezuo";

// A message refused by its status: "wps send: " and the status.
outbound::SendResult send_text(const std::map<std::string, std::string>& secrets,
                               const std::string& chat_id, const std::string& text);

}  // namespace vorrel::remote_im::channels::wps_xiezuo
