#include "remote_im/channels/line.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "core/text.hpp"
#include "core/thread.hpp"
#include "remote_im/channels/runtime.hpp"
#include "remote_im/hosts.hpp"

namespace vorrel::remote_im::channels::line {
namespace {

using core::json::Json;

constexpr std::chrono::seconds kReadLimit{10};

struct Shared {
  ConnectorRun run;
  std::string path;
  std::string secret;
};

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string without_trailing_slash(std::string_view path) {
  std::string out(path);
  while (out.size() > 1 && out.ends_with('/')) out.pop_back();
  return out;
}

std::optional<std::uint16_t> port_text(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  std::uint16_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads more into `buffer` until the deadline; false when the peer closed, failed or stalled.
bool read_more(int fd, std::string& buffer, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[16384];
    const auto n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

struct Head {
  std::string path;
  std::optional<std::string> signature;
  std::optional<std::size_t> content_length;
  bool bad_length = false;
};

Head parse_head(std::string_view head) {
  Head out;
  const auto lines = core::text::split_lines(head);
  if (!lines.empty()) {
    const auto request_line = lines.front();
    const auto first = request_line.find(' ');
    const auto second = first == std::string_view::npos ? first : request_line.find(' ', first + 1);
    if (first != std::string_view::npos) {
      auto target =
          request_line.substr(first + 1, second == std::string_view::npos ? std::string_view::npos
                                                                          : second - first - 1);
      target = target.substr(0, target.find('?'));
      out.path = without_trailing_slash(target);
    }
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto line = lines[i];
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const auto name = core::text::ascii_lower(core::text::trim(line.substr(0, colon)));
    const auto value = core::text::trim(line.substr(colon + 1));
    if (name == "x-line-signature" && !out.signature) {
      out.signature = std::string(value);
    } else if (name == "content-length") {
      std::size_t n = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc{} || end != value.data() + value.size() || value.empty())
        out.bad_length = true;
      else
        out.content_length = n;
    }
  }
  return out;
}

void deliver_events(const ConnectorRun& run, std::string_view body) {
  const auto parsed = parse_body(body);
  const auto& events = member(parsed, "events");
  if (!events.is_array()) return;
  for (const auto& event : events) {
    if (!event.is_object() || member(event, "type") != Json("message")) continue;
    const auto text = text_member(member(event, "message"), "text");
    if (!text || text->empty()) continue;
    auto record = inbound_for(run);
    record.message_id = text_member(event, "replyToken").value_or("");
    record.chat_id = text_member(member(event, "source"), "userId").value_or("");
    record.chat_type = "p2p";
    record.sender_id = record.chat_id;
    record.text = *text;
    record.mentioned = true;
    (void)deliver(run, std::move(record));
  }
}

// One request: the head and its Content-Length body within 10 s, then one fixed answer.
void handle_connection(const std::shared_ptr<const Shared>& shared, int raw_fd) {
  const Socket connection(raw_fd);
  const int fd = connection.fd();
  const auto deadline = std::chrono::steady_clock::now() + kReadLimit;
  std::string buffer;
  std::size_t head_end = std::string::npos;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > kMaxHead) return write_all(fd, kTooLarge);
    if (!read_more(fd, buffer, deadline)) return;
  }
  if (head_end > kMaxHead) return write_all(fd, kTooLarge);
  const auto head = parse_head(std::string_view(buffer).substr(0, head_end));
  if (head.bad_length) return write_all(fd, kBadRequest);
  const auto length = head.content_length.value_or(0);
  if (length > kMaxBody) return write_all(fd, kTooLarge);
  const auto body_start = head_end + 4;
  while (buffer.size() < body_start + length)
    if (!read_more(fd, buffer, deadline)) return;
  if (head.path != shared->path) return write_all(fd, kNotFound);
  const auto body = std::string_view(buffer).substr(body_start, length);
  if (!verify_signature(shared->secret, body, head.signature)) {
    log_warn(kTarget, shared->run, "line: bad or missing X-Line-Signature");
    return write_all(fd, kUnauthorized);
  }
  deliver_events(shared->run, body);
  write_all(fd, kOk);
}

std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

std::uint16_t listen_port(const std::map<std::string, std::string>& secrets, const Json& options) {
  if (const auto text = secret_or_option(secrets, options, "port"))
    if (const auto port = port_text(*text)) return *port;
  const auto& value = member(options, "port");
  if (value.is_number_unsigned())
    return static_cast<std::uint16_t>(value.get<std::uint64_t>() % 65536);
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint16_t>(value.get<std::int64_t>() % 65536);
  return kDefaultPort;
}

bool allow_external(const Json& options) {
  if (options.is_object() && options.contains("allow_external")) {
    const auto& v = options["allow_external"];
    return v.is_boolean() && v.get<bool>();
  }
  const auto& v = member(options, "allowExternal");
  return v.is_boolean() && v.get<bool>();
}

bool verify_signature(std::string_view secret, std::string_view body,
                      const std::optional<std::string>& signature) {
  if (!signature) return false;
  const auto given = core::text::trim(*signature);
  if (given.empty()) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
           reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest,
           &size) == nullptr)
    return false;
  const auto expected = base64(digest, size);
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

std::expected<void, std::string> run_webhook_server(ConnectorRun run) {
  const auto& secrets = run.instance.secrets;
  const auto& options = run.instance.options;
  const auto secret = secret_or_option(secrets, options, "channel_secret");
  if (!secret) return std::unexpected("line: missing channel_secret");
  if (!secret_or_option(secrets, options, "channel_access_token"))
    return std::unexpected("line: missing channel_access_token");
  const auto port = listen_port(secrets, options);
  const auto path =
      secret_or_option(secrets, options, "callback_path").value_or(std::string(kDefaultPath));
  const bool external = allow_external(options);
  log_info(kTarget, run, "line webhook server starting",
           {logging::field("port", std::to_string(port)), logging::field("path", path),
            logging::field("allow_external", external ? "true" : "false")});

  const Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.fd() < 0)
    return std::unexpected(fmt::format("line bind {}: {}", port, std::strerror(errno)));
  const int yes = 1;
  (void)::setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(external ? INADDR_ANY : INADDR_LOOPBACK);
  if (::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.fd(), 64) != 0)
    return std::unexpected(fmt::format("line bind {}: {}", port, std::strerror(errno)));
  (void)set_instance_status(run.instance.id, std::nullopt);
  log_info(
      kTarget, run, "line webhook listening",
      {logging::field("addr", fmt::format("{}:{}", external ? "0.0.0.0" : "127.0.0.1", port))});

  auto shared = std::make_shared<const Shared>(Shared{run, without_trailing_slash(path), *secret});
  while (!stop_requested(run)) {
    pollfd p{listener.fd(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int connection = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    if (!core::start_detached_thread(
            "remote-im-line-conn", [shared, connection] { handle_connection(shared, connection); }))
      ::close(connection);
  }
  return {};
}

outbound::Sender sender() {
  outbound::Sender s;
  s.send_text = [](const OutboundInstance& instance,
                   const outbound::TextMessage& message) -> outbound::SendResult {
    const auto token = instance.secrets.find("channel_access_token");
    if (token == instance.secrets.end()) return std::unexpected("missing channel_access_token");
    const Json body = {{"to", message.chat_id},
                       {"messages", Json::array({{{"type", "text"}, {"text", message.text}}})}};
    auto response =
        core::http::send(json_request("POST", hosts::base("LINE") + "/v2/bot/message/push", body,
                                      {auth_header("Bearer " + token->second)}),
                         http_client());
    if (!response) return std::unexpected(failure_text(response.error(), instance.secrets));
    if (is_success(response->status)) return {};
    return std::unexpected(masked_text("line push failed: " + response->body, instance.secrets));
  };
  return s;
}

}  // namespace vorrel::remote_im::channels::line
