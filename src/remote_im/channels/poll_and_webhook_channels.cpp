#include "remote_im/channels/builtin.hpp"

namespace vorrel::remote_im::channels {

void register_poll_and_webhook_channels() {}

}  // namespace vorrel::remote_im::channels
