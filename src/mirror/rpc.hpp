#pragma once
// The remote calls of a mirror client: twenty-four methods under dotted names, each mapped onto
// one of the application's commands, with the read-only refusals in front of them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorrel::mirror {
class MirrorHost;
struct MirrorHostContext;
}  // namespace vorrel::mirror

namespace vorrel::mirror::rpc {

struct RpcError {
  std::string code;  // "BAD_PARAMS", "HOST_ERROR", "UNSUPPORTED", "NOT_READY"
  std::string message;
};
using Outcome = std::expected<nlohmann::json, RpcError>;

inline constexpr std::size_t kMaxAudioBase64 = 25165824;

// Answers one call; `done` is called exactly once, possibly on another thread.
void dispatch(std::shared_ptr<MirrorHost> host, std::optional<MirrorHostContext> context,
              const std::string& method, nlohmann::json params, std::function<void(Outcome)> done);

bool refused_when_read_only(std::string_view method);
std::optional<std::string> param_str(const nlohmann::json& params,
                                     std::initializer_list<const char*> keys);
std::optional<std::uint64_t> param_rpc_id(const nlohmann::json& params);
// Each {path, name, isDir}; nothing when there is none.
std::optional<nlohmann::json> param_attachments(const nlohmann::json& params);
// Whether `path` resolves (links followed) inside one of `roots`.
bool path_inside_any(const std::filesystem::path& path,
                     const std::vector<std::filesystem::path>& roots);

}  // namespace vorrel::mirror::rpc
