#include "remote_im/channels/builtin.hpp"

namespace vorrel::remote_im::channels {

void register_workplace_channels() {}

}  // namespace vorrel::remote_im::channels
