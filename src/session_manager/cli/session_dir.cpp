#include "session_manager/cli/session_dir.hpp"

#include <fmt/format.h>

#include "store/data_root.hpp"

namespace vorrel::session_manager {

namespace fs = std::filesystem;

std::string percent_encode_cwd(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~')
      out.push_back(static_cast<char>(c));
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

namespace {

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The id names one folder: no separator, not "." or "..".
bool plain_component(std::string_view id) {
  return id.find('/') == std::string_view::npos && id.find('\0') == std::string_view::npos &&
         id != "." && id != "..";
}

}  // namespace

std::optional<fs::path> find_cli_session_dir(std::string_view agent_session_id,
                                             std::optional<std::string_view> working_directory,
                                             std::string_view session_data_mode) {
  if (agent_session_id.empty() || !plain_component(agent_session_id)) return std::nullopt;
  const auto root = store::agent_home_dir(session_data_mode) / "sessions";
  if (!is_dir(root)) return std::nullopt;
  const std::string id(agent_session_id);
  if (working_directory && !working_directory->empty()) {
    auto candidate = root / percent_encode_cwd(*working_directory) / id;
    if (is_dir(candidate)) return candidate;
  }
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    auto candidate = it->path() / id;
    if (is_dir(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace vorrel::session_manager
