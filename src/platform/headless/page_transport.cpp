#include "platform/headless/page_transport.hpp"

#include <fmt/format.h>

namespace vorrel::platform::headless_shell {

std::expected<std::string, std::string> page_transport_script(
    const app_context::AssetTable& assets) {
  auto file = assets.read_asset(kPageTransportAsset);
  if (!file || file->empty())
    return std::unexpected(fmt::format(
        "the page transport {} is not in the embedded front end (build the front end first)",
        kPageTransportAsset));
  // The file ends its statement itself; the newline keeps a comment on its last line from
  // swallowing the call.
  return std::move(*file) + "\nvar post=vorrelTransport.start(dispatch,bytes).post;";
}

}  // namespace vorrel::platform::headless_shell
