#include "session_api/endpoint.hpp"

#include <fstream>
#include <iterator>

#include "core/json.hpp"
#include "store/data_root.hpp"

namespace vorrel::session_api {

std::filesystem::path endpoint_file_path() {
  return store::app_data_root() / "session-api.json";
}

std::optional<EndpointFile> read_endpoint_file() {
  std::ifstream in(endpoint_file_path(), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(std::istreambuf_iterator<char>(in), {});
  auto parsed = core::json::parse(text);
  if (!parsed) return std::nullopt;
  auto url = core::json::get_string(*parsed, "url");
  auto token = core::json::get_string(*parsed, "token");
  auto pid = core::json::get_u32(*parsed, "pid");
  if (!url || !token || !pid) return std::nullopt;
  return EndpointFile{*url, *token, pid};
}

}  // namespace vorrel::session_api
