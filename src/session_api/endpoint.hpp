#pragma once
// `session-api.json` under the data root: where the running instance's session API listens.
#include <filesystem>
#include <optional>
#include <string>

namespace vorrel::session_api {

struct EndpointFile {
  std::string url;
  std::string token;
  std::optional<std::uint32_t> pid;
};

std::filesystem::path endpoint_file_path();
// Nothing when the file is missing, unreadable or lacks `url`, `token` or a numeric `pid`.
std::optional<EndpointFile> read_endpoint_file();

}  // namespace vorrel::session_api
