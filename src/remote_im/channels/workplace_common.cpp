#include "remote_im/channels/workplace_common.hpp"

#include <fstream>
#include <sstream>

#include "core/json.hpp"
#include "core/text.hpp"
#include "remote_im/channels/runtime.hpp"
#include "remote_im/files.hpp"
#include "store/atomic.hpp"
#include "store/store_lock.hpp"

namespace vorrel::remote_im::channels::workplace_common {

namespace {

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

std::optional<StringMap> parse_string_map(const std::string& text) {
  auto json = core::json::Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  StringMap map;
  for (const auto& [key, value] : json.items()) {
    if (!value.is_string()) return std::nullopt;
    map[key] = value.get<std::string>();
  }
  return map;
}

void write_locked(const std::filesystem::path& path, const std::string& bytes) {
  auto lock = store_lock::acquire(path);
  if (!lock) return;
  (void)store::atomic_write(path, bytes, 0600);
}

}  // namespace

std::optional<StringMap> read_string_map(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  return parse_string_map(*text);
}

void put_string(const std::filesystem::path& path, const std::string& key, const std::string& value,
                bool pretty) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  auto lock = store_lock::acquire(path);
  if (!lock) return;
  StringMap map = read_string_map(path).value_or(StringMap{});
  map[key] = value;
  core::json::Json json = map;
  (void)store::atomic_write(path, pretty ? json.dump(2) : json.dump(), 0600);
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
  return read_file(path);
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  write_locked(path, text);
}

bool id_names_a_file(const std::string& instance_id) {
  return check_instance_id(instance_id).has_value();
}

const core::json::Json* json_at(const core::json::Json& root,
                                std::initializer_list<std::string_view> path) {
  const core::json::Json* node = &root;
  for (auto key : path) {
    if (!node->is_object()) return nullptr;
    auto it = node->find(key);
    if (it == node->end()) return nullptr;
    node = &*it;
  }
  return node;
}

const core::json::Json* first_of(const core::json::Json& object,
                                 std::initializer_list<std::string_view> keys) {
  if (!object.is_object()) return nullptr;
  for (auto key : keys)
    if (auto it = object.find(key); it != object.end()) return &*it;
  return nullptr;
}

std::string status_words(long status) {
  auto reason = core::http::reason_phrase(status);
  return std::to_string(status) + " " +
         (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

std::expected<core::http::Response, std::string> request(std::string method, std::string url,
                                                         std::vector<core::http::Header> headers,
                                                         std::optional<std::string> body,
                                                         bool json_body) {
  if (body && json_body) headers.push_back({"Content-Type", "application/json"});
  core::http::Request req{std::move(url), std::move(headers), std::move(method), std::move(body)};
  auto answer = core::http::send(req, http_client());
  if (!answer)
    return std::unexpected(failure_text(answer.error(), std::map<std::string, std::string>{}));
  return answer;
}

std::string excerpt(std::string_view text, std::size_t n) {
  if (!core::text::is_valid_utf8(text))
    return core::text::cut_at_char_boundary(std::string(text), n);
  return core::text::truncate_chars(text, n);
}

std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    if (!out.empty()) out += '&';
    out += query_value(key) + "=" + query_value(value);
  }
  return out;
}

}  // namespace vorrel::remote_im::channels::workplace_common
