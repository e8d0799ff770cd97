// Throughput of the session API's turn endpoint: 1,000 keyed submissions (each a fresh turn
// against a send road that answers at once; each answered once its key is durably saved), then
// the 200 keys still kept replayed from the store, over one kept-alive loopback connection; then
// 2,000 more fresh keys from 8 clients at once, with the server's usual options: one thread reads
// and writes, and each submission is worked on by a kept thread (keys that arrive while a save is
// under way are saved together by the next one). Prints requests per second and the size of the
// idempotency file, which its 200-entry bound keeps small.
#include <curl/curl.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

double post_all(CURL* curl, const std::string& url, int first, int count, long& failures) {
  auto start = std::chrono::steady_clock::now();
  for (int i = first; i < first + count; ++i) {
    std::string body = R"({"prompt":"prompt )" + std::to_string(i) + R"(","idempotencyKey":"k)" +
                       std::to_string(i) + "\"}";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK)
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) ++failures;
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
  std::printf("non-200 answers: %ld\n", failures);

  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  (*server)->stop();
  std::error_code ec;
  fs::remove_all(pattern, ec);
  return failures == 0 ? 0 : 1;
}
