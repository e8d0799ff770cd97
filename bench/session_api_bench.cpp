// Throughput of the session API's turn endpoint: 1,000 keyed submissions (each a fresh turn
// against a stub send road that answers at once, so that HTTP, the token and the keys are measured
// alone; each answered once its key is durably saved), then
// the 200 keys still kept replayed from the store, over one kept-alive loopback connection; then
// 2,000 more fresh keys from 8 clients at once, with the server's usual options: one thread reads
// and writes, and each submission is worked on by a kept thread (keys that arrive while a save is
// under way are saved together by the next one). Prints requests per second and the size of the
// idempotency file, which its 200-entry bound keeps small. Then the real send road of the headless
// application with the agent stand-in, one connection and eight clients, in three sets, with the
// host's disk syncs a post counted by the kernel (`perf stat`; n/a without it) (real_road_rounds).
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
#include "session_api/send_queue.hpp"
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
      [](const std::string&, const std::string&,
         const std::optional<std::string>&) -> std::expected<void, std::string> { return {}; };
  ctx->road.connect_lock_busy = [] { return false; };
  ctx->main_window_visible = [] { return false; };
  ctx->emit_with_mirror = [](core::RawEvent) {};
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
                         int per_client, long& failures, bool queued_ok = false) {
  std::vector<CURL*> handles;
  for (int c = 0; c < clients; ++c) handles.push_back(client(token));
  std::atomic<long> failed{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      long f = 0;
      post_all(handles[static_cast<std::size_t>(c)], url, first + c * per_client, per_client, f,
               queued_ok);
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

// The host's disk syncs (fsync and fdatasync, every thread) over a stretch of the run, counted by
// the kernel: `perf stat` attached to the host for the stretch. Nothing when perf cannot count.
class SyncCount {
 public:
  SyncCount(pid_t host, const fs::path& out) : out_(out) {
    fs::remove(out_);
    auto child =
        core::process::spawn({.program = "perf",
                              .args = {"stat", "-x,", "-o", out_.string(), "-e",
                                       "syscalls:sys_enter_fsync,syscalls:sys_enter_fdatasync",
                                       "-p", std::to_string(host)}},
                             {.in = core::process::Stdio::Null,
                              .out = core::process::Stdio::Null,
                              .err = core::process::Stdio::Null});
    if (child) perf_.emplace(std::move(*child));
    // perf says nothing once it has attached (it writes its file at the end): a pause long enough
    // for the attach, so that the first posts are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

  // Stops the count; the syncs seen since the start.
  std::optional<long> stop() {
    if (!perf_) return std::nullopt;
    ::kill(perf_->pid(), SIGINT);
    perf_->wait();
    perf_.reset();
    std::ifstream in(out_);
    long total = 0;
    int found = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.find("syscalls:sys_enter_f") == std::string::npos) continue;
      char* end = nullptr;
      const long n = std::strtol(line.c_str(), &end, 10);
      if (end == line.c_str() || *end != ',') return std::nullopt;  // "<not counted>"
      total += n;
      ++found;
    }
    if (found != 2) return std::nullopt;
    return total;
  }

 private:
  fs::path out_;
  std::optional<core::process::Child> perf_;
};

// The real send road: the headless application with the agent stand-in (one chunk a reply, so
// that a batch is worked through quickly), one chat, its session API on loopback.
class RealRoad {
 public:
  using Clock = std::chrono::steady_clock;

  ~RealRoad() {
    if (host_) {
      ::kill(host_->pid(), SIGTERM);
      host_->wait();
    }
    std::error_code ec;
    if (root_ && !std::getenv("SESSION_API_KEEP"))
      fs::remove_all(*root_, ec);
    else if (root_)
      std::fprintf(stderr, "kept %s\n", root_->c_str());
  }

  // Starts the application and connects the chat; false (said on standard error) when it failed.
  bool start() {
    const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path app = here / "vorrel-app";
    const auto standins = bench::find_standins(here);
    root_ = bench::make_demo_root("vorrel-api-real");
    if (!fs::exists(app) || !standins || !root_)
      return failed("no application or stand-in beside this program");
    const fs::path scenario = *root_ / "scenario.json";
    std::ofstream(scenario) << R"({"replyChunks": 1, "chunkInterval": 0})";
    const fs::path socket = *root_ / "control.sock";
    auto host = bench::spawn_headless(app, *root_, *standins, socket,
                                      {{"VORREL_STANDIN_SCENARIO", scenario.string()}});
    if (!host) return failed(host.error().c_str());
    host_.emplace(std::move(*host));
    if (!control_.open(socket, Clock::now() + std::chrono::seconds(60)))
      return failed("no control channel");
    const fs::path project = *root_ / "demo-proj";
    if (!invoke("project_add", {{"path", project.string()}, {"trust", true}}))
      return failed("project_add failed");
    auto state = invoke("session_connect", {{"projectPath", project.string()},
                                            {"sessionId", nullptr},
                                            {"mode", nullptr},
                                            {"sshAlias", nullptr}});
    if (!state || !state->contains("sessionId") || !(*state)["sessionId"].is_string())
      return failed("session_connect failed");
    id_ = (*state)["sessionId"];
    ::setenv("VORREL_APP_HOME", (*root_ / "data").c_str(), 1);
    std::optional<session_api::EndpointFile> endpoint;
    for (int i = 0; i < 500 && !endpoint; ++i) {
      endpoint = session_api::read_endpoint_file();
      if (!endpoint) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!endpoint) return failed("no session API endpoint file");
    token_ = endpoint->token;
    url_ = endpoint->url + "/v1/sessions/" + id_ + "/turns";
    return true;
  }

  // `batches` batches of `per_client` fresh keys from each of `clients` connections at once. The
  // first turn of a batch starts at once and the rest wait in the chat's queue (which holds 200),
  // which the host works through before the next batch; only the posting is timed. Answers
  // requests per second, or nothing when a batch was not worked through.
  std::optional<double> post_batches(int clients, int batches, int per_client, long& failures,
                                     std::optional<double>& syncs_per_post) {
    SyncCount syncs(host_->pid(), *root_ / "syncs.csv");
    double posting = 0;
    for (int b = 0; b < batches; ++b) {
      const int first = next_key_;
      next_key_ += clients * per_client;
      long f = 0;
      const double rate = post_concurrently(url_, token_, first, clients, per_client, f, true);
      failures += f;
      posting += clients * per_client / rate;
      if (!worked_through()) {
        failed("a batch was not worked through in time");
        return std::nullopt;
      }
    }
    const auto counted = syncs.stop();
    syncs_per_post = counted ? std::optional<double>(static_cast<double>(*counted) /
                                                     (batches * clients * per_client))
                             : std::nullopt;
    return batches * clients * per_client / posting;
  }

 private:
  static bool failed(const char* step) {
    std::fprintf(stderr, "real send road: %s\n", step);
    return false;
  }

  std::optional<nlohmann::json> invoke(const std::string& command, nlohmann::json args) {
    const auto id = control_.send(command, std::move(args));
    while (id) {
      auto m = control_.next(Clock::now() + std::chrono::seconds(60));
      if (!m) break;
      if (m->contains("event") || m->value("id", -1) != *id) continue;
      return m->value("ok", false) ? std::optional<nlohmann::json>((*m)["result"]) : std::nullopt;
    }
    return std::nullopt;
  }

  // The queue on disk holds no prompt and the chat is ready (asked, not heard: the control
  // channel may drop events that come while nobody reads).
  bool worked_through() {
    const auto until = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < until) {
      auto items = session_api::queue_items_on_disk();
      auto state = items && items->empty() ? invoke("session_get_state", {{"sessionId", id_}})
                                           : std::nullopt;
      if (state && state->is_object() && state->value("state", "") == "ready") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::optional<fs::path> root_;
  std::optional<core::process::Child> host_;
  bench::ControlSocket control_;
  std::string id_, token_, url_;
  int next_key_ = 500'000;
};

// The real road's rounds, in three sets: one connection, then eight clients at once, 5 batches of
// 200 posts each; each with the host's disk syncs a post (the turns the posts start included).
void real_road_rounds() {
  RealRoad road;
  if (!road.start()) {
    std::printf("session_api turns, real send road: n/a (see above)\n");
    return;
  }
  const std::string load_before = load_average();
  std::vector<double> one, eight, one_syncs, eight_syncs;
  long one_failures = 0, eight_failures = 0;
  const auto syncs_text = [](const std::optional<double>& s) {
    char text[32] = "n/a";
    if (s) std::snprintf(text, sizeof text, "%.2f", *s);
    return std::string(text);
  };
  for (int set = 0; set < 3; ++set) {
    std::optional<double> single_syncs, together_syncs;
    const std::string load = load_average();
    auto single = road.post_batches(1, 5, 200, one_failures, single_syncs);
    auto together =
        single ? road.post_batches(8, 5, 25, eight_failures, together_syncs) : std::nullopt;
    if (!together) {
      std::printf("session_api turns, real send road: n/a (see above)\n");
      return;
    }
    one.push_back(*single);
    eight.push_back(*together);
    if (single_syncs) one_syncs.push_back(*single_syncs);
    if (together_syncs) eight_syncs.push_back(*together_syncs);
    std::printf(
        "session_api turns, real send road, set %d: one connection %6.0f posts/s %s syncs/post, "
        "8 clients %6.0f posts/s %s syncs/post; load %s\n",
        set + 1, *single, syncs_text(single_syncs).c_str(), *together,
        syncs_text(together_syncs).c_str(), load.c_str());
  }
  const auto o = bench::spread(one), e = bench::spread(eight);
  const auto median_of = [&](const std::vector<double>& v) {
    return v.size() == 3 ? syncs_text(bench::spread(v).median) : std::string("n/a");
  };
  std::printf(
      "session_api turns, real send road (stand-in agent, one chat, 5 batches of 200 posts each "
      "worked through before the next; 3 sets): one connection min=%.0f median=%.0f max=%.0f "
      "posts/s (goal 2000), %s syncs/post median (goal 1.5 at most), %ld answers other than "
      "200/202; 8 clients min=%.0f median=%.0f max=%.0f posts/s (goal 2000), %s syncs/post median "
      "(goal fewer than one connection), %ld answers other than 200/202; load %s before, %s "
      "after\n",
      o.min, o.median, o.max, median_of(one_syncs).c_str(), one_failures, e.min, e.median, e.max,
      median_of(eight_syncs).c_str(), eight_failures, load_before.c_str(), load_average().c_str());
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
  real_road_rounds();
  std::printf("load average: %s\n", load_average().c_str());
  std::printf("non-200 answers: %ld\n", failures);

  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  (*server)->stop();
  std::error_code ec;
  fs::remove_all(pattern, ec);
  return failures == 0 ? 0 : 1;
}
