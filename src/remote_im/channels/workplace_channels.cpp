#include "remote_im/bridge.hpp"
#include "remote_im/channels/builtin.hpp"
#include "remote_im/channels/dingtalk.hpp"
#include "remote_im/channels/feishu.hpp"
#include "remote_im/channels/markup.hpp"
#include "remote_im/channels/wecom.hpp"
#include "remote_im/channels/weixin.hpp"
#include "remote_im/channels/wps_xiezuo.hpp"

namespace vorrel::remote_im::channels {

void register_workplace_channels() {
  using outbound::CardMessage;
  using outbound::Sender;
  using outbound::TextMessage;
  const Sender feishu_sender{[](const OutboundInstance& instance, const TextMessage& message) {
                               return feishu::send_message(instance, message.chat_id, message.text,
                                                           message.reply_to);
                             },
                             feishu::send_card, feishu::edit_card};
  register_connector("feishu", feishu::run_ws);
  register_connector("lark", feishu::run_ws);
  register_connector("wecom", wecom::run_ws_or_webhook);
  register_connector("weixin", weixin::run_long_poll);
  register_connector("dingtalk", dingtalk::run_stream);
  register_connector("wps-xiezuo", wps_xiezuo::run_ws);
  register_connector("wps-agentspace", wps_xiezuo::run_ws);
  register_sender("feishu", feishu_sender);
  register_sender("lark", feishu_sender);
  register_sender("dingtalk", {[](const OutboundInstance& instance, const TextMessage& message) {
                                 return dingtalk::send_reply(
                                     instance.secrets, message.chat_id,
                                     markup::for_channel("dingtalk", message.text));
                               },
                               dingtalk::send_card, nullptr});
  auto text_only = [](auto send) {
    return Sender{[send](const OutboundInstance& instance, const TextMessage& message) {
                    return send(instance.secrets, message.chat_id,
                                markup::for_channel(instance.channel, message.text));
                  },
                  nullptr, nullptr};
  };
  register_sender("wecom", {[](const OutboundInstance& instance, const TextMessage& message) {
                              return wecom::send_text(
                                  instance.secrets, message.chat_id,
                                  markup::for_channel(instance.channel, message.text),
                                  message.progress);
                            },
                            nullptr, nullptr});
  register_sender("weixin", text_only(weixin::send_text));
  register_sender("wps-xiezuo", text_only(wps_xiezuo::send_text));
}

}  // namespace vorrel::remote_im::channels
