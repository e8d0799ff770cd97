#include "remote_im/channels/builtin.hpp"
#include "remote_im/channels/line.hpp"
#include "remote_im/channels/matrix.hpp"
#include "remote_im/channels/telegram.hpp"
#include "remote_im/channels/weibo.hpp"

namespace vorrel::remote_im::channels {

void register_poll_and_webhook_channels() {
  register_connector("telegram", telegram::run_long_poll);
  register_sender("telegram", telegram::sender());
  register_connector("matrix", matrix::run_sync);
  register_sender("matrix", matrix::sender());
  register_connector("line", line::run_webhook_server);
  register_sender("line", line::sender());
  register_connector("weibo", weibo::run_ws);
  register_sender("weibo", weibo::sender());
}

}  // namespace vorrel::remote_im::channels
