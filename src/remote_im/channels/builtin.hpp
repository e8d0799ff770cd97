#pragma once
// The platform connectors and senders built into the application, registered by channel kind
// with the bridge (kinds without one run the generic health loop).

namespace vorrel::remote_im::channels {

// All of the groups below; called once at start-up.
void register_builtin_channels();

// Telegram, LINE, Matrix and Weibo.
void register_poll_and_webhook_channels();
// Discord, Slack, the QQ bot platform and QQ over OneBot.
void register_gateway_channels();
// Feishu and Lark, DingTalk, WeCom, Weixin and WPS Xiezuo.
void register_workplace_channels();

}  // namespace vorrel::remote_im::channels
