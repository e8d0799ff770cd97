/*
 * Registers the three connector groups in a fixed order through one call.
 */
#include "remote_im/channels/builtin.hpp"

namespace vorrel::remote_im::channels {

void register_builtin_channels() {
  register_poll_and_webhook_channels();
  register_gateway_channels();
  register_workplace_channels();
}

}  // namespace vorrel::remote_im::channels
