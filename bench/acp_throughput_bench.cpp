// Throughput of the agent connection's read path: 100,000 small `agent_message_chunk`
// notifications through the transport and dispatcher to the event channel, against a bare
// nlohmann-json parse loop over the same lines and against the public protocol SDK's client
// (bench/acp-sdk, run with node when installed). The events are drained three ways: as the host
// runs a connection (connection, reader and consumer on one lane, each read's events routed on
// the reader's own thread), which is the figure set against the SDK; by a coroutine on the worker
// pool awaiting each one; and by the synchronous receive of tests, from another thread. Also
// shows that a slow consumer holds the reader back instead of growing memory. The ratio to the
// SDK sets each side's median run against the other's at the median, both fed through a pipe in
// 64 KiB pieces, the runs taken in turn; V8's JSON.parse of the same lines stands beside our
// decode as the parse reference. The same chunks written with the protocol's `_meta` and with their
// members in another order are decoded and run through the pipe too, beside the tree parse a
// line the chunk reader leaves would take.
// `--ours N` runs only our side N times, `--decode N [shape]` only the line decode: for a profiler;
// `--shapes` only the chunks of the other shapes.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "acp_client/connection.hpp"
#include "acp_client/event.hpp"
#include "acp_client/protocol/message.hpp"
#include "bench_support.hpp"
#include "core/runtime.hpp"

namespace acp = vorrel::acp_client;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kLines = 100'000;

// How a chunk's line is written: the compact form agents write, the same with the protocol's
// `_meta` beside the update, the same members in another order (with `_meta`), and a line written
// with spaces between its tokens and escapes in its text.
enum class Shape { Compact, WithMeta, Reordered, Spaced };

std::string chunk_line(Shape shape, std::size_t i) {
  switch (shape) {
    case Shape::Compact:
      return fmt::format(
          R"({{"jsonrpc":"2.0","method":"session/update","params":{{"sessionId":"sess-bench-0001","update":{{"sessionUpdate":"agent_message_chunk","content":{{"type":"text","text":"chunk {:06} lorem ipsum"}}}}}}}})",
          i);
    case Shape::WithMeta:
      return fmt::format(
          R"({{"jsonrpc":"2.0","method":"session/update","params":{{"sessionId":"sess-bench-0001","update":{{"sessionUpdate":"agent_message_chunk","content":{{"type":"text","text":"chunk {:06} lorem ipsum"}}}},"_meta":{{"traceId":"t-{:06}","origin":{{"agent":"bench","seq":[{},true,null]}}}}}}}})",
          i, i, i);
    case Shape::Reordered:
      return fmt::format(
          R"({{"params":{{"_meta":{{"traceId":"t-{:06}"}},"update":{{"content":{{"text":"chunk {:06} lorem ipsum","type":"text"}},"sessionUpdate":"agent_message_chunk"}},"sessionId":"sess-bench-0001"}},"method":"session/update","jsonrpc":"2.0"}})",
          i, i);
    case Shape::Spaced:
      return fmt::format(
          R"({{ "jsonrpc": "2.0", "method": "session/update", "params": {{ "sessionId": "sess-bench-0001", "update": {{ "sessionUpdate": "agent_message_chunk", "content": {{ "type": "text", "text": "chunk {:06} \"lorem\"\n caf\u00e9 ipsum" }} }} }} }})",
          i);
  }
  return {};
}

std::vector<std::string> make_lines(Shape shape = Shape::Compact) {
  std::vector<std::string> lines;
  lines.reserve(kLines);
  for (std::size_t i = 0; i < kLines; ++i) lines.push_back(chunk_line(shape, i));
  return lines;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct OursResult {
  double lines_per_sec = 0;
  std::size_t peak_queue = 0;
};

std::thread write_all(int fd, const std::string& blob) {
  return std::thread([&blob, fd] {
    std::size_t at = 0;
    while (at < blob.size()) {
      auto n = write(fd, blob.data() + at, std::min<std::size_t>(65536, blob.size() - at));
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    close(fd);
  });
}

// Feeds the lines through a pipe into a connection's reader and drains its events with the
// synchronous receive of tests (a thread waiting on each empty queue).
OursResult run_ours(vorrel::core::Runtime& rt, const std::string& blob,
                    std::chrono::nanoseconds per_event_delay, std::size_t high_water) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  auto [tx, rx] = acp::make_event_channel(rt.executor(), high_water);
  auto conn = std::make_shared<acp::AcpConnection>(rt.executor(), tx);
  auto start = Clock::now();
  acp::start_reader(conn, fds[0]);
  std::thread writer = write_all(fds[1], blob);
  OursResult result;
  std::size_t chunks = 0;
  while (chunks < kLines) {
    auto e = rx.recv_for(std::chrono::seconds(30));
    if (!e) break;
    result.peak_queue = std::max(result.peak_queue, rx.pending());
    if (e->as<acp::events::MessageChunk>()) ++chunks;
    if (per_event_delay.count() > 0) {
      auto until = Clock::now() + per_event_delay;
      while (Clock::now() < until) {
      }
    }
  }
  auto secs = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  result.lines_per_sec = static_cast<double>(chunks) / secs;
  return result;
}

// Feeds the lines through a pipe into a connection on `executor` whose events `drain` takes
// there (a coroutine given the receiver, answering the chunks it took); lines per second.
template <class Drain>
double run_drained(const boost::asio::any_io_executor& executor, const std::string& blob,
                   Drain drain) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  auto [tx, rx] = acp::make_event_channel(executor, 65536);
  auto conn = std::make_shared<acp::AcpConnection>(executor, tx);
  auto start = Clock::now();
  auto drained = boost::asio::co_spawn(executor, drain(std::move(rx)), boost::asio::use_future);
  // The reader starts after the consumer was given to the executor: a lane runs the two in that
  // order, so a route the consumer puts in place is there for the first read.
  boost::asio::post(executor, [conn, fd = fds[0]] { acp::start_reader(conn, fd); });
  std::thread writer = write_all(fds[1], blob);
  const std::size_t chunks =
      drained.wait_for(std::chrono::seconds(60)) == std::future_status::ready ? drained.get() : 0;
  auto secs = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  return static_cast<double>(chunks) / secs;
}

// The same lines drained by a coroutine on the runtime's worker pool awaiting each event.
double run_ours_awaited(vorrel::core::Runtime& rt, const std::string& blob) {
  return run_drained(rt.executor(), blob,
                     [](acp::EventReceiver events) -> boost::asio::awaitable<std::size_t> {
                       std::size_t chunks = 0;
                       while (auto e = co_await events.receive())
                         if (e->as<acp::events::MessageChunk>() && ++chunks == kLines) break;
                       co_return chunks;
                     });
}

// The same lines as the host runs a connection: the connection, its reader and the consumer on
// one lane of the runtime, each read's events handed to the consumer's route on the reader's own
// thread (as the session layer's router takes a chat's stream), with nothing between them to
// wake. The route counts the chunks, as the SDK's client counts its notifications.
double run_ours_on_lane(vorrel::core::Runtime& rt, const std::string& blob) {
  struct Counting final : acp::DirectRoute {
    std::size_t chunks = 0;
    // The last chunk, and anything else, is left to the receiver, which ends the run.
    bool route_now(const acp::AgentEvent& event, bool) override {
      if (!event.as<acp::events::MessageChunk>() || chunks + 1 >= kLines) return false;
      ++chunks;
      return true;
    }
    void all_routed() override {}
  };
  return run_drained(rt.lane_executor(), blob,
                     [](acp::EventReceiver events) -> boost::asio::awaitable<std::size_t> {
                       Counting route;
                       events.route_directly(&route);
                       while (auto e = co_await events.receive())
                         if (e->as<acp::events::MessageChunk>() && ++route.chunks >= kLines) break;
                       events.route_directly(nullptr);
                       co_return route.chunks;
                     });
}

// Lines per second of `parse` over the lines on this thread; `parse` answers whether the line
// parsed.
template <class Parse>
double lines_per_sec(const std::vector<std::string>& lines, Parse parse) {
  auto start = Clock::now();
  std::size_t ok = 0;
  for (const auto& line : lines) ok += parse(line) ? 1 : 0;
  auto secs = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(ok) / secs;
}

double run_bare_parse(const std::vector<std::string>& lines) {
  return lines_per_sec(
      lines, [](const std::string& line) { return nlohmann::json::parse(line).is_object(); });
}

// The line path's parse alone (one thread, no transport, no events): what the rest of the path
// adds shows as the gap between this and the awaited figure.
double run_decode_only(const std::vector<std::string>& lines) {
  return lines_per_sec(
      lines, [](const std::string& line) { return acp::protocol::decode_line(line).has_value(); });
}

// The tree parse every line took before a chunk was read without it: the slow road a line that
// the chunk reader leaves falls to.
double run_tree_decode(const std::vector<std::string>& lines) {
  return lines_per_sec(lines, [](const std::string& line) {
    return acp::protocol::decode_tree_line(line).has_value();
  });
}

// How many of the lines the chunk reader takes without their trees, and how many of them its
// byte-by-byte reader takes.
std::pair<std::size_t, std::size_t> read_without_tree(const std::vector<std::string>& lines) {
  std::size_t n = 0, scanned = 0;
  for (const auto& line : lines) {
    n += acp::protocol::read_stream_chunk(line).has_value() ? 1 : 0;
    scanned += acp::protocol::scan_stream_chunk(line).has_value() ? 1 : 0;
  }
  return {n, scanned};
}

// The folder of the SDK's script, beside this source file, whose name the build gives relative to
// the build folder, where this program is: found from any working folder.
std::filesystem::path sdk_dir() {
  std::filesystem::path source = __FILE__;
  if (source.is_relative()) {
    std::error_code ec;
    source = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / source;
  }
  return source.parent_path() / "acp-sdk";
}

bool sdk_installed() {
  return std::filesystem::exists(sdk_dir() / "node_modules" / "@agentclientprotocol" / "sdk");
}

// Runs `node sdk_throughput.mjs args...` in the SDK's folder with `stdin_blob` written to its
// standard input through a pipe in 64 KiB pieces (as `write_all` feeds our reader), and answers
// the lines per second it prints.
std::optional<double> run_node(const std::vector<std::string>& args,
                               const std::string* stdin_blob) {
  int in[2], out[2];
  if (pipe(in) != 0) return std::nullopt;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return std::nullopt;
  }
  const std::string dir = sdk_dir().string();
  const pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    return std::nullopt;
  }
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::vector<char*> argv{const_cast<char*>("node"), const_cast<char*>("sdk_throughput.mjs")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp("node", argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  std::thread writer;
  if (stdin_blob)
    writer = write_all(in[1], *stdin_blob);
  else
    close(in[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  if (writer.joinable()) writer.join();
  int status = 0;
  waitpid(pid, &status, 0);
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !parsed.is_object() ||
      !parsed.contains("linesPerSec")) {
    fmt::print(stderr, "node run failed (status {}): {}\n", status, text);
    return std::nullopt;
  }
  return parsed["linesPerSec"].get<double>();
}

// The SDK's client fed through a pipe exactly as our reader is.
std::optional<double> run_sdk(const std::string& blob) {
  return run_node({"sdk", std::to_string(kLines)}, &blob);
}

// V8's JSON.parse over the same lines: the parse reference on the SDK's side.
std::optional<double> run_v8_parse(const std::filesystem::path& lines_file) {
  return run_node({"parse", lines_file.string()}, nullptr);
}

using vorrel::bench::load_average;
using vorrel::bench::spread;
using vorrel::bench::Spread;

std::string shown(const Spread& s) {
  return fmt::format("{:.0f} / {:.0f} / {:.0f}", s.min, s.median, s.max);
}

// Chunks written with `_meta`, with their members in another order and with spaces and escapes:
// the line decode alone, the tree parse they would otherwise take, the road through the pipe on a
// lane, and the SDK's client fed the same lines, in turns (min / median / max of five), set
// against the compact form's decode and against the SDK.
void print_other_shapes(vorrel::core::Runtime& rt, const Spread& compact_decode) {
  constexpr int kShapeRounds = 5;
  const bool have_sdk = sdk_installed();
  for (const auto& [shape, name] : {std::pair{Shape::WithMeta, "with _meta"},
                                    std::pair{Shape::Reordered, "reordered, with _meta"},
                                    std::pair{Shape::Spaced, "spaced, with escapes"}}) {
    const auto lines = make_lines(shape);
    std::string blob;
    for (const auto& l : lines) blob += l + '\n';
    std::vector<double> decode_runs, tree_runs, lane_runs, sdk_runs;
    const std::string load_before = load_average();
    for (int round = 0; round < kShapeRounds; ++round) {
      decode_runs.push_back(run_decode_only(lines));
      tree_runs.push_back(run_tree_decode(lines));
      lane_runs.push_back(run_ours_on_lane(rt, blob));
      if (!have_sdk) continue;
      if (auto sdk_run = run_sdk(blob)) sdk_runs.push_back(*sdk_run);
    }
    const Spread decode = spread(decode_runs), tree = spread(tree_runs), lane = spread(lane_runs);
    const auto [untreed, scanned] = read_without_tree(lines);
    fmt::print(
        "chunks {} (average {} bytes, {} of {} read without their trees, {} byte by byte): line "
        "decode {} lines/s, {:.2f} of the compact form's; tree parse {} lines/s (decode {:.1f} "
        "times it); through the pipe on a lane {} lines/s; load {} before, {} after\n",
        name, blob.size() / kLines - 1, untreed, kLines, scanned, shown(decode),
        decode.median / compact_decode.median, shown(tree), decode.median / tree.median,
        shown(lane), load_before, load_average());
    if (sdk_runs.size() == lane_runs.size()) {
      const Spread sdk = spread(sdk_runs);
      fmt::print(
          "acp throughput, chunks {}: {:.0f} lines/s, sdk {} lines/s, ratio {:.1f} (median "
          "against median; goal 25)\n",
          name, lane.median, shown(sdk), lane.median / sdk.median);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A node run that ends early must not take the bench down with it while we still write.
  std::signal(SIGPIPE, SIG_IGN);
  auto lines = make_lines();
  std::string blob;
  std::size_t bytes = 0;
  for (const auto& l : lines) {
    blob += l;
    blob += '\n';
    bytes += l.size();
  }
  auto lines_file =
      std::filesystem::temp_directory_path() / fmt::format("acp-throughput-{}.jsonl", getpid());
  std::ofstream(lines_file, std::ios::binary) << blob;
  fmt::print("lines: {} (average {} bytes)\n", kLines, bytes / kLines);

  vorrel::core::Runtime rt(vorrel::core::Runtime::Options{2, 1});
  // `--ours N`: only our side, N times (for a profiler attached to this process).
  if (argc == 3 && std::string_view(argv[1]) == "--ours") {
    std::filesystem::remove(lines_file);
    for (int i = 0, n = std::atoi(argv[2]); i < n; ++i)
      fmt::print("ours: {:.0f} lines/s; on a lane: {:.0f} lines/s\n",
                 run_ours(rt, blob, {}, 65536).lines_per_sec, run_ours_on_lane(rt, blob));
    return 0;
  }
  // `--decode N [shape]`: only the line decode, N times over the lines (of the compact form, or
  // of the shape named: meta, reordered, spaced).
  if ((argc == 3 || argc == 4) && std::string_view(argv[1]) == "--decode") {
    std::filesystem::remove(lines_file);
    if (argc == 4) {
      const std::string_view name = argv[3];
      lines = make_lines(name == "meta"        ? Shape::WithMeta
                         : name == "reordered" ? Shape::Reordered
                         : name == "spaced"    ? Shape::Spaced
                                               : Shape::Compact);
    }
    for (int i = 0, n = std::atoi(argv[2]); i < n; ++i)
      fmt::print("decode: {:.0f} lines/s\n", run_decode_only(lines));
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--shapes") {
    std::filesystem::remove(lines_file);
    std::vector<double> compact;
    for (int i = 0; i < 5; ++i) compact.push_back(run_decode_only(lines));
    fmt::print("chunks of the compact form: line decode {} lines/s\n", shown(spread(compact)));
    print_other_shapes(rt, spread(compact));
    return 0;
  }
  auto rss_before = peak_rss_kib();
  run_ours(rt, blob, {}, 65536);  // warm-up
  auto ours = run_ours(rt, blob, {}, 65536);
  auto rss_fast = peak_rss_kib();
  run_ours_awaited(rt, blob);  // warm-up
  // The awaited path and the bare parse take turns over several rounds, so that a busy moment of
  // the machine weighs on both; the figures are the rounds' medians, with the share's range.
  constexpr int kRounds = 5;
  std::vector<double> awaited_runs, bare_runs, decode_runs, shares;
  for (int round = 0; round < kRounds; ++round) {
    awaited_runs.push_back(run_ours_awaited(rt, blob));
    bare_runs.push_back(run_bare_parse(lines));
    decode_runs.push_back(run_decode_only(lines));
    shares.push_back(100 * awaited_runs.back() / bare_runs.back());
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double awaited = median(awaited_runs), bare = median(bare_runs);
  auto slow = run_ours(rt, blob, std::chrono::microseconds(5), 4096);
  auto rss_slow = peak_rss_kib();
  // Against the SDK both sides are fed the same way (a pipe written in 64 KiB pieces) and run the
  // same number of times, taken in turn so that a busy moment of the machine weighs on both; the
  // figures are min / median / max, and the ratio is median against median.
  constexpr int kSdkRounds = 5;
  std::vector<double> lane_runs, ours_runs, sdk_runs, v8_runs, decode_ref_runs;
  const std::string load_before = load_average();
  const bool have_sdk = sdk_installed();
  if (!have_sdk) fmt::print(stderr, "sdk not installed in {}\n", sdk_dir().string());
  for (int round = 0; round < kSdkRounds; ++round) {
    lane_runs.push_back(run_ours_on_lane(rt, blob));
    ours_runs.push_back(run_ours(rt, blob, {}, 65536).lines_per_sec);
    decode_ref_runs.push_back(run_decode_only(lines));
    if (!have_sdk) continue;
    if (auto sdk_run = run_sdk(blob)) sdk_runs.push_back(*sdk_run);
    if (auto v8_run = run_v8_parse(lines_file)) v8_runs.push_back(*v8_run);
  }
  const std::string load_after = load_average();
  std::filesystem::remove(lines_file);

  fmt::print("ours: {:.0f} lines/s, peak RSS {} KiB (before {} KiB)\n", ours.lines_per_sec,
             rss_fast, rss_before);
  fmt::print(
      "slow consumer (5 us/event, high-water 4096): {:.0f} lines/s, peak queue {} events, peak RSS "
      "{} KiB\n",
      slow.lines_per_sec, slow.peak_queue, rss_slow);
  fmt::print("bare parse: {:.0f} lines/s; the line path's decode alone: {:.0f} lines/s\n", bare,
             median(decode_runs));
  fmt::print(
      "ours, awaited on the worker pool: {:.0f} lines/s, {:.0f}% of the bare parse (median of {} "
      "rounds, {:.0f}-{:.0f}%); synchronous receive: {:.0f}%\n",
      awaited, median(shares), kRounds, *std::min_element(shares.begin(), shares.end()),
      *std::max_element(shares.begin(), shares.end()), 100 * ours.lines_per_sec / bare);
  const Spread lane_s = spread(lane_runs), ours_s = spread(ours_runs);
  fmt::print("load average: {} before, {} after the comparison\n", load_before, load_after);
  fmt::print(
      "ours through the pipe, as the host runs a connection (on a lane, routed on the reader's "
      "thread; min / median / max of {}): {} lines/s\n",
      lane_runs.size(), shown(lane_s));
  fmt::print(
      "ours through the pipe, drained from another thread (min / median / max of {}): {} "
      "lines/s\n",
      ours_runs.size(), shown(ours_s));
  if (sdk_runs.size() == ours_runs.size() && v8_runs.size() == ours_runs.size()) {
    const Spread sdk_s = spread(sdk_runs), v8_s = spread(v8_runs),
                 decode_s = spread(decode_ref_runs);
    fmt::print("sdk client through the pipe (min / median / max of {}): {} lines/s\n",
               sdk_runs.size(), shown(sdk_s));
    fmt::print("parse reference: our line decode {} lines/s; V8 JSON.parse {} lines/s\n",
               shown(decode_s), shown(v8_s));
    fmt::print(
        "acp throughput: {:.0f} lines/s, sdk {:.0f} lines/s, ratio {:.1f} (median against "
        "median; goal 25; drained from another thread {:.1f}), decode against V8 JSON.parse "
        "{:.1f}\n",
        lane_s.median, sdk_s.median, lane_s.median / sdk_s.median, ours_s.median / sdk_s.median,
        decode_s.median / v8_s.median);
  } else {
    fmt::print("acp throughput: {:.0f} lines/s, sdk n/a, ratio n/a, bare parse {:.0f} lines/s\n",
               lane_s.median, bare);
  }
  print_other_shapes(rt, spread(decode_ref_runs));
  return 0;
}
