#pragma once
// What the workplace platforms share. The small state files of the workplace platforms (one JSON
// object of texts, or one text), read whole and replaced whole under the store lock, 0600. A write
// that fails is ignored: the callers keep their state in memory as well.
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_client.hpp"
#include "core/json.hpp"
#include "remote_im/bridge.hpp"

namespace vorrel::remote_im::channels::workplace_common {

using StringMap = std::map<std::string, std::string>;

// The members of the file when it holds one JSON object whose values are all texts; else none.
std::optional<StringMap> read_string_map(const std::filesystem::path& path);
// Reads the map (anything else counts as empty), sets `key` to `value` and writes it back,
// pretty with two spaces when `pretty`, else compact.
void put_string(const std::filesystem::path& path, const std::string& key, const std::string& value,
                bool pretty);

std::optional<std::string> read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

// Whether the id may name a file of its own (the instance id rule); others keep no file.
bool id_names_a_file(const std::string& instance_id);

// The value at an object path such as {"event", "action"}; null when a step is missing.
const core::json::Json* json_at(const core::json::Json& root,
                                std::initializer_list<std::string_view> path);
// The first of `keys` the object has (null when none or not an object).
const core::json::Json* first_of(const core::json::Json& object,
                                 std::initializer_list<std::string_view> keys);

// One WebSocket of text frames on this thread until it ends or the stop: `on_open` and
// `on_text` answer with the texts to send back (in order). The error texts are the connect's
// (after `connect_prefix`) and the read's; a stop ends it with success.
struct TextSocket {
  std::function<std::vector<std::string>()> on_open;
  std::function<std::vector<std::string>(const std::string& text)> on_text;
  bool* opened = nullptr;  // set when the socket connected
};
std::expected<void, std::string> run_text_socket(const ShutdownSignal& stop, const std::string& url,
                                                 std::string_view connect_prefix,
                                                 const TextSocket& handlers);

// "400 Bad Request", or the number and "<unknown status code>".
std::string status_words(long status);
bool is_success(long status);
// The refusal a platform writes into an answer of a successful status (WeCom's and DingTalk's
// APIs answer 200 and say in "errcode" whether the message went out): "errcode {n}: {errmsg}"
// when the body is a JSON object whose "errcode" is a number other than 0, else nothing.
std::optional<std::string> refusal_in_body(const core::http::Response& answer);
// One request with the chat connectors' client; a JSON body gets its content type. The error is
// the client's text without the address.
std::expected<core::http::Response, std::string> request(std::string method, std::string url,
                                                         std::vector<core::http::Header> headers,
                                                         std::optional<std::string> body,
                                                         bool json_body = true);
inline std::expected<core::http::Response, std::string> post_json(
    std::string url, const core::json::Json& body, std::vector<core::http::Header> headers = {}) {
  return request("POST", std::move(url), std::move(headers), body.dump());
}
// Posts one message: success when it went out; else the transport error, or `prefix` followed by
// the status or by the refusal in a successful answer.
std::expected<void, std::string> post_message(std::string url, const core::json::Json& body,
                                              std::string_view prefix);
// The first `n` characters of a text (never cutting one apart).
std::string excerpt(std::string_view text, std::size_t n = 200);
// "a=1&b=2" with the values form-encoded.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace vorrel::remote_im::channels::workplace_common
