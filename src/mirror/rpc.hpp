#pragma once
// The remote calls of a mirror client: twenty-four methods under dotted names, one table over
// the application's command table. Each row names the command it calls, where each of the
// command's arguments comes from, whether a read-only mirror refuses it and the largest request
// it takes; the command's own argument record checks the types.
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

// The largest request frame `method` takes: 64 KiB when a frame names none, 1 MiB for a method
// without a limit of its own.
std::size_t frame_limit(std::string_view method);

// One row of the method table as the tests see it.
struct Row {
  std::string_view method;
  std::string_view command;  // empty for a method named only to be refused while read-only
  bool writes = false;
  std::vector<std::string_view> keys;  // the command's arguments the row fills
  // The parameter each text argument is read from first (a client's name for it).
  std::vector<std::string_view> texts;
};
std::vector<Row> method_rows();

std::optional<std::string> param_str(const nlohmann::json& params,
                                     std::initializer_list<const char*> keys);
std::optional<std::uint64_t> param_rpc_id(const nlohmann::json& params);
// Each {path, name, isDir}; nothing when there is none.
std::optional<nlohmann::json> param_attachments(const nlohmann::json& params);
// Whether `path` resolves (links followed) inside one of `roots`.
bool path_inside_any(const std::filesystem::path& path,
                     const std::vector<std::filesystem::path>& roots);

}  // namespace vorrel::mirror::rpc
