#include "remote_im/channels/builtin.hpp"

namespace vorrel::remote_im::channels {

void register_gateway_channels() {}

}  // namespace vorrel::remote_im::channels
