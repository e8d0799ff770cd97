// Throughput of the session API's turn endpoint: 1,000 keyed submissions (each a fresh turn
// against a stub send road that answers at once, so that HTTP, the token and the keys are measured
// alone; each answered once its key is durably saved), then
// the 200 keys still kept replayed from the store, over one kept-alive loopback connection; then
// 2,000 more fresh keys from 8 clients at once, with the server's usual options: one thread reads
// and writes, and each submission is worked on by a kept thread (keys that arrive while a save is
// under way are saved together by the next one). Prints requests per second and the size of the
// idempotency file, which its 200-entry bound keeps small. Then 1,000 more through the real send
// road of the headless application with the agent stand-in (real_road_round).
#include <curl/curl.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "headless_host.hpp"
#include "session_api/endpoint.hpp"
#include "session_api/http_api.hpp"
#include "session_api/idempotency.hpp"
#include "store/sessions_index.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorrel;

std::size_t discard(char*, std::size_t size, std::size_t n, void*) {
  return size * n;
}

std::size_t keep(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

session_api::ApiContextPtr instant_road() {
  auto ctx = std::make_shared<session_api::ApiContext>();
  ctx->road.session_is_busy = [](const std::string&) { return false; };
  ctx->road.connect = [](const std::string&,
                         const std::optional<std::string>&) -> std::expected<void, std::string> {
    return {};
  };
  ctx->road.send_message =
      [](const std::string&, const std::string&) -> std::expected<void, std::string> { return {}; };
  ctx->road.connect_lock_busy = [] { return false; };
  ctx->main_window_visible = [] { return false; };
  ctx->emit_with_mirror = [](const std::string&, nlohmann::json) {};
  ctx->now_millis = [] { return std::int64_t{0}; };
  return ctx;
}

// Posts `count` fresh keys from `first` on; an answer other than 200 (or 202, a queued turn, when
// `queued_ok`) counts as a failure.
double post_all(CURL* curl, const std::string& url, int first, int count, long& failures,
                bool queued_ok = false) {
  auto start = std::chrono::steady_clock::now();
  for (int i = first; i < first + count; ++i) {
    std::string body = R"({"prompt":"prompt )" + std::to_string(i) + R"(","idempotencyKey":"k)" +
                       std::to_string(i) + "\"}";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    std::string answer;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK)
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200 && !(queued_ok && status == 202)) {
      ++failures;
      if (failures <= 3)
        std::fprintf(stderr, "status %ld for key %d: %s\n", status, i, answer.c_str());
    }
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return count / took.count();
}

CURL* client(const std::string& token) {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);  // kept for the process's life
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  return curl;
}

// `clients` connections posting `per_client` fresh keys each, all at once.
double post_concurrently(const std::string& url, const std::string& token, int first, int clients,
                         int per_client, long& failures) {
  std::vector<CURL*> handles;
  for (int c = 0; c < clients; ++c) handles.push_back(client(token));
  std::atomic<long> failed{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      long f = 0;
      post_all(handles[static_cast<std::size_t>(c)], url, first + c * per_client, per_client, f);
      failed += f;
    });
  }
  for (auto& t : threads) t.join();
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  for (auto* h : handles) curl_easy_cleanup(h);
  failures += failed.load();
  return clients * per_client / took.count();
}

using bench::load_average;

// The same submissions through the real send road: the headless application with the agent
// stand-in, one chat, its session API on loopback. Each batch's first turn starts at once and the
// rest wait in the chat's queue (which holds 200), which the host works through before the next
// batch; only the posting is timed. Answers requests per second, or nothing when the set-up failed.
std::optional<double> real_road_round(int batches, int per_batch, long& failures) {
  const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path app = here / "vorrel-app";
  const auto standins = bench::find_standins(here);
  const auto root = bench::make_demo_root("vorrel-api-real");
  if (!fs::exists(app) || !standins || !root) {
    std::fprintf(stderr, "real send road: no application or stand-in beside this program\n");
    return std::nullopt;
  }
  const fs::path socket = *root / "control.sock";
  auto host = bench::spawn_headless(app, *root, *standins, socket);
  if (!host) {
    std::fprintf(stderr, "real send road: %s\n", host.error().c_str());
    return std::nullopt;
  }
  std::optional<double> out;
  [&] {
    bench::ControlSocket control;
    using Clock = std::chrono::steady_clock;
    auto failed = [](const char* step) { std::fprintf(stderr, "real send road: %s\n", step); };
    if (!control.open(socket, Clock::now() + std::chrono::seconds(60)))
      return failed("no control channel");
    auto invoke = [&](const std::string& command, nlohmann::json args) {
      const auto id = control.send(command, std::move(args));
      while (id) {
        auto m = control.next(Clock::now() + std::chrono::seconds(60));
        if (!m) break;
        if (m->contains("event") || m->value("id", -1) != *id) continue;
        return m->value("ok", false) ? std::optional<nlohmann::json>((*m)["result"]) : std::nullopt;
      }
      return std::optional<nlohmann::json>{};
    };
    const fs::path project = *root / "demo-proj";
    if (!invoke("project_add", {{"path", project.string()}, {"trust", true}}))
      return failed("project_add failed");
    auto state = invoke("session_connect", {{"projectPath", project.string()},
                                            {"sessionId", nullptr},
                                            {"mode", nullptr},
                                            {"sshAlias", nullptr}});
    if (!state || !state->contains("sessionId") || !(*state)["sessionId"].is_string())
      return failed("session_connect failed");
    const std::string id = (*state)["sessionId"];
    ::setenv("VORREL_APP_HOME", (*root / "data").c_str(), 1);
    std::optional<session_api::EndpointFile> endpoint;
    for (int i = 0; i < 500 && !endpoint; ++i) {
      endpoint = session_api::read_endpoint_file();
      if (!endpoint) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!endpoint) return failed("no session API endpoint file");
    CURL* curl = client(endpoint->token);
    const std::string url = endpoint->url + "/v1/sessions/" + id + "/turns";
    double posting = 0;
    for (int b = 0; b < batches; ++b) {
      const auto start = std::chrono::steady_clock::now();
      post_all(curl, url, 500'000 + b * per_batch, per_batch, failures, true);
      posting += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // The batch is worked through when the queue file holds no prompt and the chat is ready
      // (asked, not heard: the control channel may drop events that come while nobody reads).
      const fs::path queue_file = *root / "data" / "session-api-queue.json";
      const auto until = Clock::now() + std::chrono::seconds(120);
      for (;;) {
        if (Clock::now() > until) {
          curl_easy_cleanup(curl);
          return failed("a batch was not worked through in time");
        }
        std::ifstream in(queue_file);
        auto items = nlohmann::json::parse(in, nullptr, false);
        const bool empty = items.is_object() && items.contains("items") &&
                           items["items"].is_array() && items["items"].empty();
        auto state = empty ? invoke("session_get_state", {{"sessionId", id}}) : std::nullopt;
        if (state && state->is_object() && state->value("state", "") == "ready") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    curl_easy_cleanup(curl);
    out = batches * per_batch / posting;
  }();
  ::kill(host->pid(), SIGTERM);
  host->wait();
  std::error_code ec;
  if (!std::getenv("SESSION_API_KEEP"))
    fs::remove_all(*root, ec);
  else
    std::fprintf(stderr, "kept %s\n", root->c_str());
  return out;
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "vorrel-api-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  ::setenv("VORREL_APP_HOME", pattern.c_str(), 1);
  auto session = store::create_session(std::nullopt, "bench", false);
  auto server = session_api::start_server(instant_road(), {});
  if (!session || !server) {
    std::fprintf(stderr, "set-up failed\n");
    return 1;
  }
  auto endpoint = session_api::read_endpoint_file();
  std::string url = (*server)->url() + "/v1/sessions/" + session->id + "/turns";
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("Authorization: Bearer " + endpoint->token).c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);

  long failures = 0;
  double fresh = post_all(curl, url, 0, 1000, failures);
  auto size = fs::file_size(session_api::idempotency_file_path());
  // The 200 newest keys are still stored: their repeats are answered from the file.
  double replayed = post_all(curl, url, 800, 200, failures);
  double together = post_concurrently(url, endpoint->token, 100'000, 8, 250, failures);
  std::printf("session_api turns, fresh keys:    %8.0f requests/s\n", fresh);
  std::printf("session_api turns, replayed keys: %8.0f requests/s (the 200 kept)\n", replayed);
  std::printf("session_api turns, fresh keys, 8 clients: %8.0f requests/s\n", together);
  std::printf("idempotency file after 1000 keys: %8ju bytes (%zu entries at most)\n",
              static_cast<std::uintmax_t>(size), session_api::kMaxIdempotencyEntries);
  long real_failures = 0;
  const auto real = real_road_round(5, 200, real_failures);
  if (real)
    std::printf(
        "session_api turns, real send road (stand-in agent, one chat, 5 batches of 200 each "
        "worked through before the next): %8.0f requests/s, %ld answers other than 200/202\n",
        *real, real_failures);
  else
    std::printf("session_api turns, real send road: n/a (see above)\n");
  std::printf("load average: %s\n", load_average().c_str());
  std::printf("non-200 answers: %ld\n", failures);

  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  (*server)->stop();
  std::error_code ec;
  fs::remove_all(pattern, ec);
  return failures == 0 ? 0 : 1;
}
