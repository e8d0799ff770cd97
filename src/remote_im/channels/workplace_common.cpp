#include "remote_im/channels/workplace_common.hpp"

#include <atomic>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <sstream>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/net/ws_client.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "remote_im/channels/runtime.hpp"
#include "remote_im/files.hpp"
#include "store/atomic.hpp"
#include "store/store_lock.hpp"

namespace vorrel::remote_im::channels::workplace_common {

namespace {

std::optional<std::string> read_file(const std::filesystem::path& path) {
  auto bytes = core::fs::read_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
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
  // A map that is there but cannot be read now is left as it is, not replaced by one entry.
  auto bytes = core::fs::read_file_or_empty(path);
  if (!bytes) {
    logging::warn("vorrel_app_lib::remote_im::channels", "remote_im: store left unchanged",
                  {logging::field("path", path.string()),
                   logging::field("err", core::fs::error_text(bytes.error()))});
    return;
  }
  StringMap map = parse_string_map(*bytes).value_or(StringMap{});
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

std::expected<void, std::string> run_text_socket(const ShutdownSignal& stop, const std::string& url,
                                                 std::string_view connect_prefix,
                                                 const TextSocket& handlers) {
  boost::asio::io_context io;
  std::expected<void, std::string> result;
  std::unique_ptr<core::net::WsClient> client;
  core::net::WsConnectOptions options;
  if (auto ca = core::text::env_utf8("VORREL_REMOTE_IM_CA_FILE"); ca && !ca->empty())
    options.extra_ca_file = *ca;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto connected = co_await core::net::WsClient::connect(io.get_executor(), url, options);
        if (!connected) {
          result = std::unexpected(std::string(connect_prefix) + connected.error());
          co_return;
        }
        client = std::move(*connected);
        if (handlers.opened) *handlers.opened = true;
        if (handlers.on_open)
          for (auto& text : handlers.on_open()) (void)co_await client->write_text(std::move(text));
        for (;;) {
          auto next = co_await client->read();
          if (!next) {
            result = std::unexpected(next.error());
            co_return;
          }
          if (!*next) co_return;
          if ((*next)->binary) continue;
          for (auto& text : handlers.on_text((*next)->data))
            (void)co_await client->write_text(std::move(text));
        }
      },
      boost::asio::detached);
  // The stop ends the socket from the loop's own thread.
  std::atomic<bool> finished = false;
  auto watcher = core::NamedThread::start("im-socket-stop", core::kDefaultStackBytes, [&] {
    while (!finished.load()) {
      if (stop.wait_for(std::chrono::milliseconds(100))) {
        boost::asio::post(io, [&] {
          if (client) client->abort();
        });
        return;
      }
    }
  });
  io.run();
  finished = true;
  if (watcher) watcher->join();
  if (stop.fired()) return {};
  return result;
}

std::string status_words(long status) {
  auto reason = core::http::reason_phrase(status);
  return std::to_string(status) + " " +
         (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

std::optional<std::string> refusal_in_body(const core::http::Response& answer) {
  const auto body = core::json::Json::parse(answer.body, nullptr, false);
  const auto* code = first_of(body, {"errcode"});
  if (code == nullptr || !code->is_number_integer() || *code == 0) return std::nullopt;
  std::string words = "errcode " + code->dump();
  if (const auto* message = first_of(body, {"errmsg"});
      message != nullptr && message->is_string() && !message->get_ref<const std::string&>().empty())
    words += ": " + excerpt(message->get_ref<const std::string&>());
  // The platforms' messages point at their help pages; addresses stay out of failure texts.
  return failure_text(words, std::map<std::string, std::string>{});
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

std::expected<void, std::string> post_message(std::string url, const core::json::Json& body,
                                              std::string_view prefix) {
  auto answer = post_json(std::move(url), body);
  if (!answer) return std::unexpected(answer.error());
  if (!is_success(answer->status))
    return std::unexpected(std::string(prefix) + status_words(answer->status));
  if (auto refused = refusal_in_body(*answer))
    return std::unexpected(std::string(prefix) + *refused);
  return {};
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
