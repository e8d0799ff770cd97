/*
 * Runs a Python server as a child process and talks to it over HTTP. The constructor spawns it,
 * waits for one JSON line announcing its URLs, port and certificate, and keeps those for later.
 * The control methods all go through call(), which turns an answer into JSON and throws when the
 * request itself fails. stop() ends the process and removes its temporary directory; the
 * destructor calls it too.
 */
#pragma once
// The fake chat platform (tests/fakes/imfake.py) from a C++ test: started with the kinds it
// speaks, driven through its control API (queued responses, injected events, frames pushed to a
// connected socket) and read back through its records. See the top of imfake.py.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/http_client.hpp"
#include "support/standin_env.hpp"

namespace vorrel::remote_im::testing {

class ImFake {
 public:
  struct Options {
    std::vector<std::string> kinds;
    bool tls = true;
    nlohmann::json config = nlohmann::json::object();  // per kind, see the kind's module
  };

  explicit ImFake(const Options& options) {
    dir_ = vorrel::testing::make_temp_dir("vorrel-imfake-");
    // Joined with commas into one argument: {"line", "wps"} becomes "line,wps".
    std::string kinds;
    for (const auto& k : options.kinds) kinds += (kinds.empty() ? "" : ",") + k;
    std::vector<std::string> argv = {vorrel::testing::python_program(),
                                     (vorrel::testing::fakes_dir() / "imfake.py").string(),
                                     "--kind",
                                     kinds,
                                     "--log",
                                     (dir_ / "records.jsonl").string(),
                                     "--config",
                                     options.config.dump()};
    if (options.tls)
      argv.insert(argv.end(), {"--ca-out", (dir_ / "ca").string()});
    else
      argv.push_back("--plain");
    process_.emplace(vorrel::testing::ChildProcess::spawn(argv));
    // Nothing may be sent before this line arrives, because the URLs are known only from it.
    auto ready = process_->read_json(std::chrono::seconds(30));
    if (!ready || !ready->value("ready", false)) {
      // The error text is read first because stop() discards the process. stop() is called by hand
      // since a constructor that throws never gets its destructor run, which would leave the
      // directory behind.
      const auto errors = process_->stderr_text();
      stop();
      throw std::runtime_error("imfake did not become ready: " + errors);
    }
    base_url_ = ready->value("baseUrl", "");
    ws_url_ = ready->value("wsUrl", "");
    port_ = ready->value("port", 0);
    // Stays empty when the child reports no certificate, and call() then sets no CA file.
    if ((*ready)["ca"].is_string()) ca_path_ = (*ready)["ca"].get<std::string>();
  }
  ~ImFake() { stop(); }
  ImFake(const ImFake&) = delete;
  ImFake& operator=(const ImFake&) = delete;

  const std::string& base_url() const { return base_url_; }
  const std::string& ws_url() const { return ws_url_; }
  int port() const { return port_; }
  const std::filesystem::path& ca_path() const { return ca_path_; }

  // Records of `type` ("http", "ws-open", "ws-in", "ws-out", "ws-closed"; empty: all), holding
  // `contains` in their JSON; waits up to `wait` until there are `count` of them.
  std::vector<nlohmann::json> records(const std::string& type = "", std::size_t count = 1,
                                      std::chrono::milliseconds wait = {},
                                      const std::string& contains = "") const {
    // The control API takes seconds, so 1500 ms is sent as 1.500000. The same wait goes to call(),
    // which stretches the client timeout to match. Fewer than `count` records can come back once
    // the wait is over.
    std::string query = "count=" + std::to_string(count) +
                        "&wait=" + std::to_string(static_cast<double>(wait.count()) / 1000.0);
    if (!type.empty()) query += "&type=" + escape(type);
    if (!contains.empty()) query += "&contains=" + escape(contains);
    auto answer = call("GET", "/__im/records?" + query, std::nullopt, wait);
    return answer.is_array() ? answer.get<std::vector<nlohmann::json>>()
                             : std::vector<nlohmann::json>{};
  }
  // HTTP requests to `path` (exact), waiting up to `wait` for `count` of them.
  std::vector<nlohmann::json> requests(const std::string& path, std::size_t count = 1,
                                       std::chrono::milliseconds wait = {}) const {
    std::vector<nlohmann::json> out;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Path filtering happens here, so the server cannot wait for the right count itself. Each
    // round asks for one HTTP record more than exist now, for up to 200 ms: a pause that ends
    // early when a request arrives. With a zero wait the first pass returns whatever is there;
    // otherwise the last pause can run slightly past the deadline.
    for (;;) {
      out.clear();
      for (auto& r : records("http"))
        if (r.value("path", "") == path) out.push_back(std::move(r));
      if (out.size() >= count || std::chrono::steady_clock::now() >= deadline) return out;
      (void)records("http", records("http").size() + 1, std::chrono::milliseconds(200));
    }
  }
  // Queues a response (see /__im/respond).
  void respond(const nlohmann::json& response) const {
    // The answer is dropped, but a failed request still throws from call().
    call("POST", "/__im/respond", response.dump());
  }
  nlohmann::json push(const nlohmann::json& frame) const {
    return call("POST", "/__im/push", frame.dump());
  }
  nlohmann::json event(const nlohmann::json& body) const {
    return call("POST", "/__im/event", body.dump());
  }
  // The open sockets, after waiting up to `wait` until `count` were opened.
  nlohmann::json sockets(std::size_t count = 1, std::chrono::milliseconds wait = {}) const {
    // `wait` is passed twice: in the query for the server's waiting, and to call() so the client
    // does not give up first.
    return call("GET",
                "/__im/sockets?count=" + std::to_string(count) +
                    "&wait=" + std::to_string(static_cast<double>(wait.count()) / 1000.0),
                std::nullopt, wait);
  }
  void reset() const { call("POST", "/__im/reset", "{}"); }

  // Can be called repeatedly: process_ and dir_ are cleared once dealt with. Closing stdin comes
  // first, SIGTERM follows after 5 s and terminate() after 2 s more.
  void stop() {
    if (process_) {
      process_->close_stdin();
      if (!process_->wait(std::chrono::seconds(5))) {
        process_->kill(SIGTERM);
        if (!process_->wait(std::chrono::seconds(2))) process_->terminate();
      }
      process_.reset();
    }
    // Only after the process has ended, since its record log lies in this directory. The error
    // code keeps a failed removal from throwing, which matters because the destructor runs this.
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
      dir_.clear();
    }
  }

 private:
  // Percent-encodes a query value: "ws-open" passes unchanged, while "/" (0x2F) becomes "%2F".
  static std::string escape(const std::string& text) {
    std::string out;
    // Unsigned matters twice: std::isalnum is undefined for negative values, and a byte such as
    // 0xC3 must give the indexes 12 and 3 rather than a negative one.
    for (const unsigned char c : text) {
      if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.')
        out.push_back(static_cast<char>(c));
      else {
        static const char* hex = "0123456789ABCDEF";
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
  }

  nlohmann::json call(const std::string& method, const std::string& target,
                      std::optional<std::string> body, std::chrono::milliseconds wait = {}) const {
    core::http::Options options;
    // Ten seconds on top of the server's own wait, so a 200 ms wait has 10.2 s in total and a long
    // poll is not cut off by the client.
    options.total_timeout = wait + std::chrono::seconds(10);
    options.proxy = "";
    if (!ca_path_.empty()) options.ca_file = ca_path_.string();
    core::http::Request request{base_url_ + target, {}, method, std::move(body)};
    if (request.body) request.headers.push_back({"Content-Type", "application/json"});
    auto answer = core::http::send(request, options);
    // Only a request that got no answer throws; the HTTP status is not looked at.
    if (!answer) throw std::runtime_error("imfake control " + target + ": " + answer.error());
    // Parsing without exceptions: a body that is not JSON becomes null, which records() turns into
    // an empty list.
    auto parsed = nlohmann::json::parse(answer->body, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json() : parsed;
  }

  // Empty once stop() has removed it.
  std::filesystem::path dir_;
  std::string base_url_;
  std::string ws_url_;
  std::filesystem::path ca_path_;
  int port_ = 0;
  // Engaged from the spawn until stop(); an empty value makes stop() skip the shutdown steps.
  std::optional<vorrel::testing::ChildProcess> process_;
};

}  // namespace vorrel::remote_im::testing
