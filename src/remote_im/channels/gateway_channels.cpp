/*
 * Registers, under each of four channel names, a connector that runs that channel's gateway and a
 * sender that delivers text to it.
 */
#include "remote_im/channels/builtin.hpp"

#include "remote_im/bridge.hpp"
#include "remote_im/channels/discord.hpp"
#include "remote_im/channels/qq.hpp"
#include "remote_im/channels/qqbot.hpp"
#include "remote_im/channels/slack.hpp"

namespace vorrel::remote_im::channels {

void register_gateway_channels() {
  register_connector("discord", [](ConnectorRun run) { return discord::run_gateway(run); });
  register_connector("slack", [](ConnectorRun run) { return slack::run_socket_mode(run); });
  register_connector("qqbot", [](ConnectorRun run) { return qqbot::run_gateway(run); });
  register_connector("qq", [](ConnectorRun run) { return qq::run_onebot_ws(run); });
  // Of the sender's three entries only the first, the text function, is set; the empty braces
  // leave the other two default-initialized.
  register_sender("discord", {discord::send_text, {}, {}});
  register_sender("slack", {slack::send_text, {}, {}});
  register_sender("qqbot", {qqbot::send_text, {}, {}});
  register_sender("qq", {qq::send_text, {}, {}});
}

}  // namespace vorrel::remote_im::channels
