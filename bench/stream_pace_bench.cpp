// The host's CPU per streamed chunk at a real pace: the headless application with N chats (1, 5
// and 10), each on an agent stand-in of its own that streams its reply at a set pace (100 chunks a
// second, about 60 bytes of text each, 10 seconds by default). For each N: the host process's CPU
// (every thread's run time, from /proc) over the chunks the agents wrote, from the sends until
// every chat's turn ended ("ready" after its whole text reached this client as "session://stream"
// events); apart from it the CPU per chunk while the texts streamed and the fixed cost of a turn
// (before its first text and after its last); the floor of the same shape of work in processes of
// its own (`ProcessFloor`), measured in the same run twice: just before the host's turn, and
// beside it while its texts stream (the two then meet the machine at the same moment and on the
// same CPU, see `chosen_shared_cpu`; the floor moves by half between runs here); beside it too
// the plain floor, a process that only reads the agent's pipe and writes the page's socket (the
// job's physical floor, `FloorShape::Plain`); and the host's
// context switches per chunk (all its threads). With STREAM_PACE_STRACE=1 and strace on PATH one
// more run per N counts the host's system calls per chunk (strace slows the host: its CPU is not
// counted).
// usage: stream_pace_bench [runs=3] [seconds=10] [path to vorrel-app, default: beside this program]
// It first prints what one bare wake-up of an idle thread costs here, and what a coalescing
// window's system calls cost with no work around them: the floors under the figures.
// STREAM_PACE_CHATS="1" (a list, default "1 5 10") measures only those numbers of chats.
// Each number of chats is measured in STREAM_PACE_SETS sets (default 3) of `runs` runs, each set
// printed with the load it began at; the last lines of each number give the median of every
// set's "host while streaming/floor beside it" and whether each meets the goal (at most 1.5x at
// one chat, at most the floor from five chats on), then the same against the plain floor (at
// most 1.5x at one chat).
// STREAM_PACE_IDLE_SECONDS (default 2) is how long the idle host is measured before the sends.
// STREAM_PACE_CPU chooses the CPU the host and the floor beside its turn share ("off": none).
// STREAM_PACE_MEMORY=1 measures memory instead: one chat runs 100 turns in a row (each the
// seconds' reply, streamed ten times as fast), and the host's resident size after 10 turns and
// after 100 is printed for each run, then as min / median / max.
// (STREAM_PACE_KEEP=1 keeps each run's data root, with the host's log, under the temporary folder).
// STREAM_PACE_TRAINING=1 runs the training of a profile-guided build instead (scripts/pgo-build):
// `stream_pace_bench TURNS CHUNKS [app]`, one chat and then five, each running TURNS turns of
// CHUNKS chunks. It measures nothing and waits for no time, only for the work to be done. The
// stand-in is looked for in VORREL_STANDINS, else in tests/standins next to the build folder, else
// in the source tree the build folder was configured from.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_support.hpp"
#include "core/process.hpp"
#include "headless_host.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr int kChunksPerSecond = 100;

// The control connection: answers matched by id, stream text counted per session as it comes.
class Control {
 public:
  bool open(const fs::path& path, Clock::time_point until) { return socket_.open(path, until); }

  std::optional<Json> invoke(const std::string& command, Json args) {
    const auto id = socket_.send(command, std::move(args));
    if (!id) return std::nullopt;
    while (auto message = next(Clock::now() + 60s)) {
      if (message->contains("event")) continue;
      if (message->value("id", -1) != *id) continue;
      if (!message->value("ok", false)) {
        std::fprintf(stderr, "%s failed: %s\n", command.c_str(), message->dump().c_str());
        return std::nullopt;
      }
      return (*message)["result"];
    }
    return std::nullopt;
  }

  // Reads events until every session in `want` has received at least its bytes of stream text.
  bool wait_for_text(const std::map<std::string, std::size_t>& want, Clock::time_point until) {
    return read_until(want, until, [&] {
      for (const auto& [id, bytes] : want)
        if (text_bytes_[id] < bytes) return false;
      return true;
    });
  }

  // Reads events until every session in `want` has received its first text.
  bool wait_for_first_text(const std::map<std::string, std::size_t>& want,
                           Clock::time_point until) {
    return read_until(want, until, [&] {
      for (const auto& [id, bytes] : want)
        if (!first_text_.contains(id)) return false;
      return true;
    });
  }

  // Reads events until every session in `want` has said "ready" after its whole text: the end of
  // its turn, journal written and state settled, is the host's work too.
  bool wait_for_turn_end(const std::map<std::string, std::size_t>& want, Clock::time_point until) {
    return read_until(want, until, [&] {
      for (const auto& [id, bytes] : want)
        if (!ready_after_text_.contains(id)) return false;
      return true;
    });
  }

  std::size_t stream_events() const { return stream_events_; }
  void forget() {
    text_bytes_.clear();
    first_text_.clear();
    last_text_.clear();
    ready_after_text_.clear();
    stream_events_ = 0;
  }

  // Per session, the stream's chunks over the time from its first text to its last: the pace the
  // agent kept, whenever its turn began.
  double median_chunks_per_second(int chunks) const {
    std::vector<double> paces;
    for (const auto& [id, first] : first_text_) {
      const auto last = last_text_.at(id);
      const double seconds = std::chrono::duration<double>(last - first).count();
      if (seconds > 0) paces.push_back((chunks - 1) / seconds);
    }
    if (paces.empty()) return 0;
    std::sort(paces.begin(), paces.end());
    return paces[paces.size() / 2];
  }

 private:
  // Reads events until `done` holds; a session of `want` that says "ready" after its whole text
  // meanwhile is noted, whichever wait is reading.
  template <class Done>
  bool read_until(const std::map<std::string, std::size_t>& want, Clock::time_point until,
                  Done done) {
    want_ = &want;
    bool open = true;
    while (open && !done()) open = next(until).has_value();
    want_ = nullptr;
    return open;
  }

  std::optional<Json> next(Clock::time_point until) {
    auto message = socket_.next(until);
    if (message) count(*message);
    return message;
  }

  void count(const Json& m) {
    const std::string event = m.value("event", "");
    if (event == "session://state" || event == "session://runtime") {
      const auto& p = m["payload"];
      const auto sid = p.find("sessionId");
      const auto state = p.find("state");
      if (sid == p.end() || !sid->is_string() || state == p.end() || !state->is_string()) return;
      const std::string id = *sid;
      if (want_ && *state == "ready" && want_->contains(id) && text_bytes_[id] >= want_->at(id))
        ready_after_text_.insert(id);
      return;
    }
    if (event != "session://stream") return;
    const auto& p = m["payload"];
    if (p.value("kind", "assistant") != "assistant") return;
    ++stream_events_;
    const std::string id = p.value("sessionId", "");
    text_bytes_[id] += p.value("text", "").size();
    const auto now = Clock::now();
    first_text_.try_emplace(id, now);
    last_text_[id] = now;
  }

  vorrel::bench::ControlSocket socket_;
  std::map<std::string, std::size_t> text_bytes_;
  std::map<std::string, Clock::time_point> first_text_, last_text_;
  std::set<std::string> ready_after_text_;
  const std::map<std::string, std::size_t>* want_ = nullptr;
  std::size_t stream_events_ = 0;
};

// Every chat keeps its own agent: at the default limit of 8 agents the last chats would wait for
// the first turns to end before theirs began, and the pace would count that wait.
bool allow_agents(Control& control, int limit) {
  auto settings = control.invoke("settings_get", Json::object());
  if (!settings || !settings->is_object()) return false;
  (*settings)["maxConcurrentAgents"] = limit;
  return control.invoke("settings_set", {{"settings", *settings}}).has_value();
}

// The folder of each thread of `pid` under /proc, by thread id; none once the process is gone.
std::map<long, fs::path> thread_folders(pid_t pid) {
  std::map<long, fs::path> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
    out[std::atol(task.path().filename().c_str())] = task.path();
  return out;
}

// Nanoseconds each thread of `pid` has run so far, by thread id (the scheduler's own count, far
// finer than the clock ticks of /proc/<pid>/stat, which at one chat amount to ten a run).
std::map<long, long long> thread_run_ns(pid_t pid) {
  std::map<long, long long> out;
  for (const auto& [tid, folder] : thread_folders(pid)) {
    std::ifstream in(folder / "schedstat");
    long long ns = 0;
    if (in >> ns) out[tid] = ns;
  }
  return out;
}

// The kind of a thread of `pid`: its name without the number of its kind ("runtime-lane-0" and
// "runtime-lane-1" are both "runtime-lane").
std::string thread_kind(pid_t pid, long tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  while (!name.empty() &&
         (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '-'))
    name.pop_back();
  return name.empty() ? "?" : name;
}

// The run time of every thread of `pid` from its start on, read every 20 ms so that a thread that
// ends meanwhile (a blocking task's thread, say) keeps what it ran until its last reading.
class ThreadTimes {
 public:
  explicit ThreadTimes(pid_t pid) : pid_(pid), first_(thread_run_ns(pid)), last_(first_) {
    for (const auto& [tid, ns] : first_) kinds_[tid] = thread_kind(pid_, tid);
    sampler_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      while (!done_) {
        lock.unlock();
        auto now = thread_run_ns(pid_);
        lock.lock();
        for (const auto& [tid, ns] : now) note(tid, ns);
        wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return done_; });
      }
    });
  }
  ~ThreadTimes() { stop(); }
  ThreadTimes(const ThreadTimes&) = delete;
  ThreadTimes& operator=(const ThreadTimes&) = delete;
  // The CPU seconds run since the start, all threads.
  double stop() {
    {
      std::lock_guard lock(mutex_);
      if (done_) return seconds_;
      done_ = true;
    }
    wake_.notify_all();
    sampler_.join();
    for (const auto& [tid, ns] : thread_run_ns(pid_)) note(tid, ns);
    seconds_ = total_seconds();
    return seconds_;
  }
  // The CPU seconds run since the start so far, by kind of thread, without stopping.
  std::map<std::string, double> read_by_kind() {
    std::lock_guard lock(mutex_);
    if (!done_)
      for (const auto& [tid, ns] : thread_run_ns(pid_)) note(tid, ns);
    return seconds_by_kind();
  }
  // The CPU seconds run since the start, by kind of thread (see `thread_kind`); after `stop`.
  std::map<std::string, double> seconds_by_kind() const {
    std::map<std::string, double> out;
    for (const auto& [tid, ns] : last_) {
      const auto it = first_.find(tid);
      const auto kind = kinds_.find(tid);
      out[kind == kinds_.end() ? "?" : kind->second] +=
          static_cast<double>(ns - (it == first_.end() ? 0 : it->second)) / 1e9;
    }
    return out;
  }

 private:
  double total_seconds() const {
    long long total = 0;
    for (const auto& [tid, ns] : last_) {
      const auto it = first_.find(tid);
      total += ns - (it == first_.end() ? 0 : it->second);
    }
    return static_cast<double>(total) / 1e9;
  }

  void note(long tid, long long ns) {
    last_[tid] = ns;
    if (!kinds_.contains(tid)) kinds_[tid] = thread_kind(pid_, tid);
  }

  pid_t pid_;
  std::map<long, long long> first_, last_;
  std::map<long, std::string> kinds_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  double seconds_ = 0;
  std::thread sampler_;
};

// Context switches (voluntary and not) of all the threads of process `pid` so far.
long long process_switches(pid_t pid) {
  long long total = 0;
  for (const auto& [tid, folder] : thread_folders(pid)) {
    std::ifstream in(folder / "status");
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("voluntary_ctxt_switches:") ||
          line.starts_with("nonvoluntary_ctxt_switches:"))
        total += std::atoll(line.substr(line.find(':') + 1).c_str());
  }
  return total;
}

// About 60 bytes of text per chunk, each one different.
std::string chunk_text(int i) {
  char text[80];
  std::snprintf(text, sizeof(text), "chunk %05d of the streamed reply, words and more words. ", i);
  return text;
}

// The stand-in's scenario: every prompt is answered by `count` chunks at the pace, then the end
// of the turn.
Json pace_scenario(int count, double interval = 1.0 / kChunksPerSecond) {
  Json chunks = Json::array();
  for (int i = 0; i < count; ++i) chunks.push_back(chunk_text(i));
  return {
      {"handlers",
       Json::array({{{"method", "session/prompt"},
                     {"steps", Json::array({{{"chunks", chunks}, {"chunkInterval", interval}}})},
                     {"result", {{"stopReason", "end_turn"}}}}})}};
}

struct Figures {
  double cpu_us_per_chunk = 0;        // from the sends to every turn's end, over all chunks
  double streaming_us_per_chunk = 0;  // from every first text to every last, over those chunks
  double fixed_ms_per_turn = 0;       // the rest, per turn: up to the first text, after the last
  double switches_per_chunk = 0;
  double stream_events_per_chunk = 0;
  double chunks_per_second = 0;   // per session, from the sends to the last text
  double own_pace = 0;            // per session, from its first text to its last (median)
  double idle_us_per_second = 0;  // the host's CPU per second with the chats connected, no turn
  double floor_during_us_per_chunk = 0;                // the floor, run while the texts streamed
  double plain_during_us_per_chunk = 0;                // the plain floor, run beside them too
  int shared_cpu = -1;                                 // the CPU the host and that floor shared
  std::map<std::string, double> us_per_chunk_by_kind;  // the first figure by kind of thread
  std::map<std::string, double> streaming_by_kind;     // the second figure by kind of thread
  std::string syscalls;                                // the strace run's table, per chunk
};

// How long the idle host is measured: STREAM_PACE_IDLE_SECONDS, else two seconds.
std::chrono::milliseconds idle_seconds() {
  const char* chosen = std::getenv("STREAM_PACE_IDLE_SECONDS");
  const double seconds = chosen ? std::atof(chosen) : 0;
  return std::chrono::milliseconds(seconds > 0 ? static_cast<long>(seconds * 1000) : 2000);
}

// The CPU the host and the floor beside its turn share while the texts stream. On a virtual
// machine each virtual CPU has a cost of its own that changes from second to second: an idle
// thread woken every 40 ms costs 18 us a wake on one of them and 70 on another at the same moment,
// while two such threads on one CPU stay within a tenth of each other. Compared across two CPUs,
// the host and the floor measure the CPUs as much as themselves. STREAM_PACE_CPU chooses the CPU
// ("off" leaves both where the scheduler puts them); by default it is the least busy one over a
// fifth of a second.
std::optional<int> chosen_shared_cpu() {
  const char* chosen = std::getenv("STREAM_PACE_CPU");
  if (chosen && std::string_view(chosen) == "off") return std::nullopt;
  if (chosen && *chosen) return std::atoi(chosen);
  auto busy = [] {
    std::map<int, std::pair<long long, long long>> out;  // cpu -> (busy, all) jiffies
    std::ifstream in("/proc/stat");
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("cpu") || line.size() < 4 || !std::isdigit(line[3])) continue;
      std::istringstream fields(line.substr(3));
      int cpu = 0;
      long long v = 0, all = 0, idle = 0;
      fields >> cpu;
      for (int i = 0; fields >> v; ++i) {
        all += v;
        if (i == 3 || i == 4) idle += v;  // idle and iowait
      }
      out[cpu] = {all - idle, all};
    }
    return out;
  };
  const auto before = busy();
  std::this_thread::sleep_for(200ms);
  const auto after = busy();
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  (void)::sched_getaffinity(0, sizeof allowed, &allowed);
  std::optional<int> best;
  double least = 2;
  for (const auto& [cpu, now] : after) {
    const auto was = before.find(cpu);
    if (was == before.end() || !CPU_ISSET(cpu, &allowed)) continue;
    const long long all = now.second - was->second.second;
    const double share =
        all > 0 ? static_cast<double>(now.first - was->second.first) / static_cast<double>(all) : 0;
    if (share < least) least = share, best = cpu;
  }
  return best;
}

bool pin_to_cpu(pid_t tid, int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return ::sched_setaffinity(tid, sizeof one, &one) == 0;
}

// Every thread of `pid` on `cpu` (the threads they start later inherit it); a thread that ended
// meanwhile is not a failure.
bool pin_process(pid_t pid, int cpu) {
  const auto threads = thread_folders(pid);
  bool all = !threads.empty();
  for (const auto& [tid, folder] : threads)
    if (!pin_to_cpu(static_cast<pid_t>(tid), cpu) && errno != ESRCH) all = false;
  return all;
}

// strace counting the calls of every thread (-c -f) of `pid` until it is interrupted; its table
// goes to `out`.
std::optional<vorrel::core::process::Child> start_strace(pid_t pid, const fs::path& out) {
  auto child = vorrel::core::process::spawn(
      {.program = "strace", .args = {"-c", "-f", "-o", out.string(), "-p", std::to_string(pid)}},
      {.in = vorrel::core::process::Stdio::Null,
       .out = vorrel::core::process::Stdio::Null,
       .err = vorrel::core::process::Stdio::Null});
  if (!child) return std::nullopt;
  // strace says nothing when it is attached; the first calls it sees are a moment later.
  std::this_thread::sleep_for(1s);
  return std::move(*child);
}

// The strace table's lines as calls per chunk, the busiest first.
std::string syscalls_per_chunk(const fs::path& table, long chunks) {
  std::ifstream in(table);
  std::vector<std::pair<double, std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    double percent = 0, seconds = 0;
    long usecs = 0, calls = 0;
    if (!(fields >> percent >> seconds >> usecs >> calls)) continue;
    std::vector<std::string> rest;
    for (std::string word; fields >> word;) rest.push_back(word);
    if (rest.empty() || rest.back() == "total") continue;
    rows.emplace_back(static_cast<double>(calls) / static_cast<double>(chunks), rest.back());
  }
  std::sort(rows.rbegin(), rows.rend());
  std::string out;
  double total = 0;
  for (const auto& [per, name] : rows) total += per;
  char head[64];
  std::snprintf(head, sizeof(head), "total %.1f", total);
  out = head;
  for (std::size_t i = 0; i < rows.size() && i < 8; ++i) {
    char item[96];
    std::snprintf(item, sizeof(item), ", %s %.2f", rows[i].second.c_str(), rows[i].first);
    out += item;
  }
  return out;
}

// A headless host on a fresh data root, its stand-in answering every prompt with `chunks` chunks
// `interval` seconds apart, its control channel open and the demo project added and trusted: what
// both modes start from. When it goes, it ends the host and removes the root (unless
// STREAM_PACE_KEEP is set).
class PacedHost {
 public:
  PacedHost(const fs::path& app, const fs::path& standins, const std::string& prefix, int chunks,
            double interval) {
    const auto made = vorrel::bench::make_demo_root(prefix);
    if (!made) return;
    root_ = *made;
    const fs::path scenario = root_ / "scenario.json";
    std::ofstream(scenario) << pace_scenario(chunks, interval).dump();
    for (int i = 0; i < chunks; ++i) text_bytes_ += chunk_text(i).size();
    auto host = vorrel::bench::spawn_headless(app, root_, standins, root_ / "control.sock",
                                              {{"VORREL_STANDIN_SCENARIO", scenario.string()},
                                               {"VORREL_STANDIN_TRANSCRIPT", std::nullopt}});
    if (!host) {
      std::fprintf(stderr, "spawn failed: %s\n", host.error().c_str());
      return;
    }
    host_ = std::move(*host);
    ready_ = control_.open(root_ / "control.sock", Clock::now() + 60s) &&
             control_.invoke("project_add", {{"path", project().string()}, {"trust", true}});
  }
  ~PacedHost() {
    if (host_) {
      ::kill(host_->pid(), SIGTERM);
      host_->wait();
    }
    std::error_code ec;
    if (!root_.empty() && !std::getenv("STREAM_PACE_KEEP")) fs::remove_all(root_, ec);
  }
  PacedHost(const PacedHost&) = delete;
  PacedHost& operator=(const PacedHost&) = delete;

  bool ready() const { return ready_; }
  pid_t pid() const { return host_->pid(); }
  const fs::path& root() const { return root_; }
  fs::path project() const { return root_ / "demo-proj"; }
  Control& control() { return control_; }
  // The bytes of text one reply streams.
  std::size_t text_bytes() const { return text_bytes_; }

  // A new chat of the demo project: its id, or nothing.
  std::optional<std::string> connect_chat() {
    auto state = control_.invoke("session_connect", {{"projectPath", project().string()},
                                                     {"sessionId", nullptr},
                                                     {"mode", nullptr},
                                                     {"sshAlias", nullptr}});
    if (!state || !state->contains("sessionId") || !(*state)["sessionId"].is_string())
      return std::nullopt;
    return (*state)["sessionId"].get<std::string>();
  }

 private:
  fs::path root_;
  std::optional<vorrel::core::process::Child> host_;
  Control control_;
  std::size_t text_bytes_ = 0;
  bool ready_ = false;
};

// The two shapes of the floor's middle process. `Lane`: the host's shape, woken by a 40 ms timer
// that it re-arms each window, reading the pipe until it would block and sending one event's
// bytes. `Plain`: the job's physical floor, a loop that sleeps to the same 40 ms ticks and only
// reads the pipe and writes what it read to the page, with no timer, no poll and no re-arm.
enum class FloorShape { Lane, Plain };

// The floor of the host's work, each side in a process of its own as the host has them: an agent
// process writes a notification line every 10 ms into a pipe; a middle process of `shape` moves
// it over a loopback TCP connection to a page (a thread of this process). The figure is the
// middle process's CPU per line it read: what one chat's host CPU per chunk is set against. It
// runs while the caller does something else (the host's turn streaming), from `ProcessFloor` to
// `finish`, over `windows` windows of 40 ms; with a `cpu` its middle process runs there.
class ProcessFloor {
 public:
  explicit ProcessFloor(int windows, std::optional<int> cpu = std::nullopt,
                        FloorShape shape = FloorShape::Lane) {
    if (::pipe2(agent_, O_CLOEXEC) != 0) return;
    if (::pipe2(report_, O_CLOEXEC) != 0) return;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    writer_ = ::fork();
    if (writer_ == 0) {
      ::close(agent_[0]);
      for (int i = 0;; ++i) {
        ::usleep(10'000);
        char line[320];
        const int n = std::snprintf(
            line, sizeof line,
            R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"sess-floor","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"%s"}}}})"
            "\n",
            chunk_text(i).c_str());
        if (::write(agent_[1], line, static_cast<std::size_t>(n)) <= 0) ::_exit(0);
      }
    }
    lane_ = ::fork();
    if (lane_ == 0) {
      ::close(agent_[1]);
      if (cpu && !pin_to_cpu(0, *cpu)) ::_exit(1);
      const int page = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(page, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(1);
      if (shape == FloorShape::Plain) plain_middle(page, windows);
      ::fcntl(agent_[0], F_SETFL, ::fcntl(agent_[0], F_GETFL) | O_NONBLOCK);
      const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
      itimerspec window{};
      window.it_value.tv_nsec = 40'000'000;
      const std::string event(400, 'y');
      static char in[65536];
      long long lines = 0;
      timespec start{};
      ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
      ::timerfd_settime(timer, 0, &window, nullptr);
      for (int w = 0; w < windows; ++w) {
        pollfd wait{timer, POLLIN, 0};
        std::uint64_t fired = 0;
        if (::poll(&wait, 1, -1) < 0 || ::read(timer, &fired, sizeof fired) < 0) break;
        for (ssize_t n; (n = ::read(agent_[0], in, sizeof in)) > 0;)
          lines += std::count(in, in + n, '\n');
        (void)!::send(page, event.data(), event.size(), MSG_NOSIGNAL);
        ::timerfd_settime(timer, 0, &window, nullptr);
      }
      report_and_end(start, lines);
    }
    ::close(agent_[0]);
    ::close(agent_[1]);
    ::close(report_[1]);
    agent_[0] = agent_[1] = report_[1] = -1;
    if (writer_ > 0 && lane_ > 0)
      page_ = std::thread([this] {
        const int page = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        char buffer[4096];
        while (page >= 0 && ::read(page, buffer, sizeof buffer) > 0) {
        }
        if (page >= 0) ::close(page);
      });
  }
  ProcessFloor(const ProcessFloor&) = delete;
  ProcessFloor& operator=(const ProcessFloor&) = delete;
  ~ProcessFloor() { (void)finish(); }

  // Waits for the lane's last window: its CPU per line read (zero when it could not run).
  double finish() {
    if (done_) return figure_;
    done_ = true;
    long long figures[2] = {0, 0};
    if (page_.joinable()) {
      page_.join();
      (void)!::read(report_[0], figures, sizeof figures);
    }
    for (const pid_t child : {writer_, lane_})
      if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
      }
    for (const int fd : {agent_[0], agent_[1], report_[0], report_[1], listener_})
      if (fd >= 0) ::close(fd);
    figure_ = figures[1] > 0
                  ? static_cast<double>(figures[0]) / 1e3 / static_cast<double>(figures[1])
                  : 0;
    return figure_;
  }

 private:
  // The plain middle process: at each 40 ms tick (a sleep to it, no timer to read or re-arm, no
  // poll) one read of what the pipe holds, written on to the page as it came; reports like the
  // lane and ends.
  [[noreturn]] void plain_middle(int page, int windows) {
    ::fcntl(agent_[0], F_SETFL, ::fcntl(agent_[0], F_GETFL) | O_NONBLOCK);
    static char in[65536];
    long long lines = 0;
    timespec start{}, tick{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    ::clock_gettime(CLOCK_MONOTONIC, &tick);
    for (int w = 0; w < windows; ++w) {
      tick.tv_nsec += 40'000'000;
      if (tick.tv_nsec >= 1'000'000'000) tick.tv_nsec -= 1'000'000'000, ++tick.tv_sec;
      while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &tick, nullptr) == EINTR) {
      }
      const ssize_t n = ::read(agent_[0], in, sizeof in);
      if (n <= 0) continue;
      lines += std::count(in, in + n, '\n');
      if (::send(page, in, static_cast<std::size_t>(n), MSG_NOSIGNAL) < 0) break;
    }
    report_and_end(start, lines);
  }

  // The middle process's end: its CPU since `start` and the lines it read, to the parent.
  [[noreturn]] void report_and_end(const timespec& start, long long lines) {
    timespec end{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
    const long long figures[2] = {
        (end.tv_sec - start.tv_sec) * 1'000'000'000LL + (end.tv_nsec - start.tv_nsec), lines};
    (void)!::write(report_[1], figures, sizeof figures);
    ::_exit(0);
  }

  int agent_[2] = {-1, -1}, report_[2] = {-1, -1};
  int listener_ = -1;
  pid_t writer_ = -1, lane_ = -1;
  std::thread page_;
  bool done_ = false;
  double figure_ = 0;
};

std::optional<Figures> run_once(const fs::path& app, const fs::path& standins, int sessions,
                                int seconds, bool traced) {
  const int chunks = seconds * kChunksPerSecond;
  std::optional<Figures> out;
  PacedHost paced(app, standins, "vorrel-stream-pace", chunks, 1.0 / kChunksPerSecond);
  Control& control = paced.control();
  const std::size_t text_bytes = paced.text_bytes();
  const fs::path& root = paced.root();
  const std::optional<pid_t> pid = paced.ready() ? std::optional(paced.pid()) : std::nullopt;
  {
    std::vector<std::string> ids;
    bool ready = paced.ready() && allow_agents(control, 32);
    for (int n = 0; ready && n < sessions; ++n) {
      auto id = paced.connect_chat();
      ready = id.has_value();
      if (ready) ids.push_back(*id);
    }
    if (ready) {
      // The agents prewarmed for the project meanwhile settle before the count starts.
      std::this_thread::sleep_for(1500ms);
      // What the host spends with its chats connected and no turn running: the wake-ups of its
      // timers and watchers, which the figures below carry as well.
      double idle_us_per_second = 0;
      {
        ThreadTimes idle(*pid);
        const auto idle_start = Clock::now();
        std::this_thread::sleep_for(idle_seconds());
        const double idle_cpu = idle.stop();
        idle_us_per_second =
            idle_cpu * 1e6 / std::chrono::duration<double>(Clock::now() - idle_start).count();
      }
      std::optional<vorrel::core::process::Child> strace;
      const fs::path table = root / "strace.txt";
      if (traced) strace = start_strace(*pid, table);
      // The host runs on the CPU that the floor beside its turn will share.
      const std::optional<int> cpu = chosen_shared_cpu();
      if (cpu && !pin_process(*pid, *cpu)) {
        std::fprintf(stderr, "the host could not be kept on cpu %d\n", *cpu);
        return std::nullopt;
      }
      control.forget();
      ThreadTimes run_time(*pid);
      const long long switches0 = process_switches(*pid);
      // The floor runs beside the turn, over as many windows as the texts take to stream: both
      // meet the machine as it is at the same moment, and on the same CPU (chosen above).
      ProcessFloor floor_during(seconds * 1000 / 40, cpu);
      ProcessFloor plain_during(seconds * 1000 / 40, cpu, FloorShape::Plain);
      const auto start = Clock::now();
      std::map<std::string, std::size_t> want;
      for (const auto& id : ids) {
        ready = ready && control.invoke("session_send", {{"text", "go"}, {"sessionId", id}});
        want[id] = text_bytes;
      }
      const auto until = Clock::now() + std::chrono::seconds(seconds * 4);
      // All threads' CPU so far, by kind, at the first text and at the last.
      std::map<std::string, double> kinds_at_first, kinds_at_last;
      const auto all_kinds = [](const std::map<std::string, double>& kinds) {
        double total = 0;
        for (const auto& [kind, seconds] : kinds) total += seconds;
        return total;
      };
      const bool first = ready && control.wait_for_first_text(want, until);
      if (first) kinds_at_first = run_time.read_by_kind();
      const bool texts = first && control.wait_for_text(want, until);
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      if (texts) kinds_at_last = run_time.read_by_kind();
      const double at_first = all_kinds(kinds_at_first), at_last = all_kinds(kinds_at_last);
      const double floor_during_us = floor_during.finish();
      const double plain_during_us = plain_during.finish();
      if (texts && control.wait_for_turn_end(want, until)) {
        const double all = static_cast<double>(chunks) * sessions;
        Figures f;
        const double at_end = run_time.stop();
        f.cpu_us_per_chunk = at_end * 1e6 / all;
        f.streaming_us_per_chunk = (at_last - at_first) * 1e6 / (all - sessions);
        f.fixed_ms_per_turn = (at_first + at_end - at_last) * 1e3 / sessions;
        f.switches_per_chunk = static_cast<double>(process_switches(*pid) - switches0) / all;
        f.stream_events_per_chunk = static_cast<double>(control.stream_events()) / all;
        f.chunks_per_second = chunks / elapsed;
        f.own_pace = control.median_chunks_per_second(chunks);
        f.idle_us_per_second = idle_us_per_second;
        f.floor_during_us_per_chunk = floor_during_us;
        f.plain_during_us_per_chunk = plain_during_us;
        f.shared_cpu = cpu.value_or(-1);
        for (const auto& [kind, cpu] : run_time.seconds_by_kind())
          f.us_per_chunk_by_kind[kind] = cpu * 1e6 / all;
        for (const auto& [kind, cpu] : kinds_at_last)
          f.streaming_by_kind[kind] = (cpu - kinds_at_first[kind]) * 1e6 / (all - sessions);
        if (strace) {
          ::kill(strace->pid(), SIGINT);
          strace->wait();
          f.syscalls = syscalls_per_chunk(table, static_cast<long>(all));
        }
        out = f;
      } else {
        std::fprintf(stderr, "%d sessions: the whole text or the turn's end did not arrive\n",
                     sessions);
      }
      if (strace && !out) {
        ::kill(strace->pid(), SIGINT);
        strace->wait();
      }
    }
  }
  return out;
}

using vorrel::bench::load_average;
using vorrel::bench::spread;

// The host's resident size (VmRSS) and its peak so far (VmHWM), in MiB.
std::pair<double, double> resident_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  double rss = 0, peak = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) rss = std::atof(line.c_str() + 6) / 1024.0;
    if (line.starts_with("VmHWM:")) peak = std::atof(line.c_str() + 6) / 1024.0;
  }
  return {rss, peak};
}

struct MemoryFigures {
  double after_10 = 0, after_100 = 0, peak = 0;
};

// One chat, 100 turns one after the other; the resident size once turn 10 and turn 100 have ended
// and the host has had a second to settle (its coalesced writes and its trims done).
std::optional<MemoryFigures> memory_run(const fs::path& app, const fs::path& standins,
                                        int seconds) {
  const int chunks = seconds * kChunksPerSecond;
  std::optional<MemoryFigures> out;
  PacedHost paced(app, standins, "vorrel-stream-memory", chunks, 0.1 / kChunksPerSecond);
  Control& control = paced.control();
  const std::size_t text_bytes = paced.text_bytes();
  {
    const std::optional<std::string> chat = paced.ready() ? paced.connect_chat() : std::nullopt;
    bool ready = chat.has_value();
    MemoryFigures f;
    for (int turn = 1; ready && turn <= 100; ++turn) {
      const std::string& id = *chat;
      const std::map<std::string, std::size_t> want{{id, text_bytes}};
      control.forget();
      const auto until = Clock::now() + std::chrono::seconds(seconds * 4 + 30);
      // A host that refuses a send right after a turn's end (an older build did, now and then)
      // is asked again: what stays in memory is measured here, not that.
      bool sent = false;
      for (int attempt = 0; !sent && attempt < 20; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(50ms);
        sent = control.invoke("session_send", {{"text", "go"}, {"sessionId", id}}).has_value();
      }
      ready = sent && control.wait_for_text(want, until) && control.wait_for_turn_end(want, until);
      if (!ready) std::fprintf(stderr, "turn %d did not end\n", turn);
      if (ready && (turn == 10 || turn == 100)) {
        std::this_thread::sleep_for(1s);
        const auto [rss, peak] = resident_mib(paced.pid());
        (turn == 10 ? f.after_10 : f.after_100) = rss;
        f.peak = peak;
      }
    }
    if (ready) out = f;
  }
  return out;
}

// The memory mode: `runs` hosts of 100 turns each.
int memory_main(const fs::path& app, const fs::path& standins, int runs, int seconds) {
  std::vector<double> ten, hundred, grown, peaks;
  for (int i = 0; i < runs; ++i) {
    auto f = memory_run(app, standins, seconds);
    if (!f) return 1;
    std::printf("run %d: rss after 10 turns %.1f MiB, after 100 turns %.1f MiB, peak %.1f MiB\n",
                i + 1, f->after_10, f->after_100, f->peak);
    std::fflush(stdout);
    ten.push_back(f->after_10);
    hundred.push_back(f->after_100);
    grown.push_back(f->after_100 - f->after_10);
    peaks.push_back(f->peak);
  }
  const auto t = spread(ten), h = spread(hundred), g = spread(grown), p = spread(peaks);
  std::printf(
      "memory runs=%d turns of %d chunks: rss after 10 turns min=%.1f median=%.1f max=%.1f MiB; "
      "after 100 min=%.1f median=%.1f max=%.1f MiB; grown min=%.1f median=%.1f max=%.1f MiB "
      "(goal within 5 MB); peak median=%.1f MiB; load %s\n",
      runs, seconds * kChunksPerSecond, t.min, t.median, t.max, h.min, h.median, h.max, g.min,
      g.median, g.max, p.median, load_average().c_str());
  return 0;
}

// " kind=1.23", one item of the split by thread.
std::string fmt_kind(const std::string& kind, double us) {
  char item[96];
  std::snprintf(item, sizeof(item), " %s=%.2f", kind.c_str(), us);
  return item;
}

// Whether strace counts are wanted and strace is on PATH.
bool strace_wanted() {
  const char* want = std::getenv("STREAM_PACE_STRACE");
  const char* path = std::getenv("PATH");
  return want && std::string_view(want) == "1" &&
         vorrel::core::process::find_program("strace", path ? path : "/usr/bin:/bin");
}

}  // namespace

// The CPU one wake-up of an idle thread costs on this machine (a timer every 40 ms, the pace of
// a coalescing window, doing nothing else): the floor under each figure above, which moves with
// the machine (a virtual one's wake-ups cost far more than a bare one's).
double bare_wake_us() {
  const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  if (fd < 0) return 0;
  itimerspec every{};
  every.it_interval.tv_nsec = every.it_value.tv_nsec = 40'000'000;
  ::timerfd_settime(fd, 0, &every, nullptr);
  constexpr int kWakes = 25;
  timespec start{}, end{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  for (int i = 0; i < kWakes; ++i) {
    std::uint64_t fired = 0;
    if (::read(fd, &fired, sizeof fired) < 0) break;
  }
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
  ::close(fd);
  return ((end.tv_sec - start.tv_sec) * 1e9 + (end.tv_nsec - start.tv_nsec)) / 1e3 / kWakes;
}

// The CPU of one coalescing window that does nothing but what a window's system calls do: a
// thread woken by a 40 ms timer reads what an agent wrote into a pipe meanwhile (a line every
// 10 ms), sends one event's worth of bytes to a reader asleep on a socket, and re-arms its timer.
// One chat's host CPU per chunk cannot go below this over the chunks of a window (about four).
double window_floor_us() {
  int page[2], agent[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, page) != 0) return 0;
  if (::pipe2(agent, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(page[0]);
    ::close(page[1]);
    return 0;
  }
  const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char buffer[4096];
    while (::read(page[1], buffer, sizeof buffer) > 0) {
    }
  });
  std::thread writer([&] {
    const std::string line(300, 'x');
    while (!done.load()) {
      std::this_thread::sleep_for(10ms);
      (void)!::write(agent[1], line.data(), line.size());
    }
  });
  itimerspec window{};
  window.it_value.tv_nsec = 40'000'000;
  const std::string event(400, 'y');
  char in[65536];
  constexpr int kWindows = 25;
  ::timerfd_settime(timer, 0, &window, nullptr);
  timespec start{}, end{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  for (int i = 0; i < kWindows; ++i) {
    pollfd wait{timer, POLLIN, 0};
    std::uint64_t fired = 0;
    if (::poll(&wait, 1, -1) < 0 || ::read(timer, &fired, sizeof fired) < 0) break;
    (void)!::read(agent[0], in, sizeof in);
    (void)!::send(page[0], event.data(), event.size(), MSG_NOSIGNAL);
    ::timerfd_settime(timer, 0, &window, nullptr);
  }
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
  done = true;
  ::shutdown(page[0], SHUT_RDWR);
  writer.join();
  reader.join();
  for (const int fd : {timer, page[0], page[1], agent[0], agent[1]}) ::close(fd);
  return ((end.tv_sec - start.tv_sec) * 1e9 + (end.tv_nsec - start.tv_nsec)) / 1e3 / kWindows;
}

double process_floor_us_per_chunk(int windows) {
  return ProcessFloor(windows).finish();
}

// One set of `runs` runs at `sessions` chats, its lines printed: the median of its runs' "host
// while streaming / floor beside it" and the load it met, or nothing when a run failed.
struct SetTold {
  double ratio_beside = 0;
  double ratio_plain = 0;  // against the plain floor beside the turn
  std::string load;
};
std::optional<SetTold> run_set(const fs::path& app, const fs::path& standins, int sessions,
                               int runs, int seconds, bool traced) {
  SetTold told;
  told.load = load_average();

  std::vector<double> cpu, streaming, fixed, floors, during, plain, switches, events, pace, own,
      idle;
  std::string cpus;
  std::map<std::string, std::vector<double>> by_kind, streaming_by_kind;
  for (int i = 0; i < runs; ++i) {
    // The floor is measured in the same run, just before the host's, so both meet the same
    // machine.
    floors.push_back(process_floor_us_per_chunk(50));
    auto f = run_once(app, standins, sessions, seconds, false);
    if (!f) return std::nullopt;
    cpu.push_back(f->cpu_us_per_chunk);
    streaming.push_back(f->streaming_us_per_chunk);
    fixed.push_back(f->fixed_ms_per_turn);
    switches.push_back(f->switches_per_chunk);
    events.push_back(f->stream_events_per_chunk);
    pace.push_back(f->chunks_per_second);
    own.push_back(f->own_pace);
    idle.push_back(f->idle_us_per_second);
    during.push_back(f->floor_during_us_per_chunk);
    plain.push_back(f->plain_during_us_per_chunk);
    cpus += (cpus.empty() ? "" : ", ") +
            (f->shared_cpu >= 0 ? std::to_string(f->shared_cpu) : std::string("any"));
    for (const auto& [kind, us] : f->us_per_chunk_by_kind) by_kind[kind].push_back(us);
    for (const auto& [kind, us] : f->streaming_by_kind) streaming_by_kind[kind].push_back(us);
  }
  // Each run's host against the floor measured just before it, on the machine as it was then.
  std::vector<double> paired;
  for (std::size_t i = 0; i < streaming.size() && i < floors.size(); ++i)
    if (floors[i] > 0) paired.push_back(streaming[i] / floors[i]);
  const auto c = spread(cpu), s = spread(switches), e = spread(events), p = spread(pace),
             o = spread(own), st = spread(streaming), fx = spread(fixed), fl = spread(floors),
             id = spread(idle), pr = spread(paired);
  std::printf(
      "sessions=%d runs=%d host_cpu_per_chunk (sends to every turn's end) min=%.1f median=%.1f "
      "max=%.1f us; while streaming min=%.1f median=%.1f max=%.1f us; fixed per turn "
      "median=%.1f ms; floor (agent, lane and page in processes of their own, TCP page) "
      "min=%.1f median=%.1f max=%.1f us; host/floor median=%.2fx (goal at most 1.5x), run by "
      "run min=%.2fx median=%.2fx max=%.2fx; "
      "context_switches_per_chunk median=%.2f; stream_events_per_chunk median=%.3f; "
      "chunks_per_second_per_session median=%.0f (own stream's pace median=%.0f); idle (chats "
      "connected, no turn) median=%.0f us/s = %.1f us per chunk at this pace; load %s\n",
      sessions, runs, c.min, c.median, c.max, st.min, st.median, st.max, fx.median, fl.min,
      fl.median, fl.max, fl.median > 0 ? st.median / fl.median : 0.0, pr.min, pr.median, pr.max,
      s.median, e.median, p.median, o.median, id.median, id.median / (kChunksPerSecond * sessions),
      load_average().c_str());
  // The same against each floor that ran beside the turn, window for window at the same moment
  // and on the same CPU: the lane floor, and the plain one (the job's physical floor).
  struct Beside {
    const std::vector<double>& runs;
    const char* name;
    const char* what;
    bool goal;  // at most 1.5 times it
    double& ratio;
  };
  for (const Beside& floor :
       {Beside{during, "floor", "the same processes, while the texts streamed", true,
               told.ratio_beside},
        Beside{plain, "plain floor",
               "a process that only reads the agent's pipe and writes the page's socket",
               sessions == 1, told.ratio_plain}}) {
    std::vector<double> paired_floor;
    for (std::size_t i = 0; i < streaming.size() && i < floor.runs.size(); ++i)
      if (floor.runs[i] > 0) paired_floor.push_back(streaming[i] / floor.runs[i]);
    if (paired_floor.empty()) continue;
    const auto fb = spread(floor.runs), pf = spread(paired_floor);
    floor.ratio = pf.median;
    std::printf(
        "sessions=%d %s beside the turn (%s, host and floor on cpu %s) min=%.1f median=%.1f "
        "max=%.1f us; host while streaming/%s beside it, run by run min=%.2fx median=%.2fx "
        "max=%.2fx%s\n",
        sessions, floor.name, floor.what, cpus.c_str(), fb.min, fb.median, fb.max, floor.name,
        pf.min, pf.median, pf.max, floor.goal ? " (goal at most 1.5x)" : "");
  }
  // Where the first two figures go, the busiest kinds of thread first (a kind missing from a
  // run counts as nothing there).
  const auto split = [runs](std::map<std::string, std::vector<double>>& by) {
    std::vector<std::pair<double, std::string>> kinds;
    for (auto& [kind, values] : by) {
      values.resize(static_cast<std::size_t>(runs), 0.0);
      kinds.emplace_back(spread(values).median, kind);
    }
    std::sort(kinds.rbegin(), kinds.rend());
    std::string out;
    for (const auto& [us, kind] : kinds)
      if (us >= 0.05) out += fmt_kind(kind, us);
    return out;
  };
  std::printf("sessions=%d host_cpu_per_chunk by thread (median, us):%s\n", sessions,
              split(by_kind).c_str());
  std::printf("sessions=%d host_cpu_per_chunk while streaming by thread (median, us):%s\n",
              sessions, split(streaming_by_kind).c_str());
  std::fflush(stdout);
  if (traced) {
    auto f = run_once(app, standins, sessions, seconds, true);
    if (!f) return std::nullopt;
    std::printf("sessions=%d syscalls_per_chunk (strace -c -f): %s\n", sessions,
                f->syscalls.c_str());
    std::fflush(stdout);
  }
  return told;
}

// How many sets of runs each number of chats is measured in: STREAM_PACE_SETS, else three (a set
// meets the machine in one state; three show whether a figure holds across its states).
int pace_sets() {
  const char* chosen = std::getenv("STREAM_PACE_SETS");
  const int sets = chosen ? std::atoi(chosen) : 0;
  return sets > 0 ? sets : 3;
}

// The goal over the sets, against the floor `against` names: the median of each set's runs at
// most `goal` times it (none: the ratios are told without a goal).
void print_goal(int sessions, int sets, int runs, const char* against, std::optional<double> goal,
                const std::vector<double>& set_medians, const std::string& loads) {
  const bool met = goal && !set_medians.empty() &&
                   std::ranges::all_of(
                       set_medians, [&](double median) { return median > 0 && median <= *goal; });
  std::string each;
  for (const double median : set_medians) {
    char item[32];
    std::snprintf(item, sizeof(item), "%s%.2fx", each.empty() ? "" : " ", median);
    each += item;
  }
  const auto m = spread(set_medians);
  char told[96] = "no goal";
  if (goal)
    std::snprintf(told, sizeof(told), "goal every set's median at most %.1fx: %s", *goal,
                  met ? "met" : "missed");
  std::printf(
      "sessions=%d sets=%d of %d runs: host while streaming/%s beside it, median of each set "
      "%s; over the sets min=%.2fx median=%.2fx max=%.2fx; %s; load %s\n",
      sessions, sets, runs, against, each.c_str(), m.min, m.median, m.max, told, loads.c_str());
  std::fflush(stdout);
}

// The training of a profile-guided build: a fixed amount of work, counted in chats, turns and
// chunks, never in seconds, so that two trainings run the host's code as nearly the same number of
// times as a threaded host on timers allows. Every wait ends at an effect (the whole text, the
// turn's end); the bound only stops a host that hangs. The chunks keep the real pace, so that the
// coalescing windows are the ones a user's stream meets.
int training_main(const fs::path& app, const fs::path& standins, int turns, int chunks) {
  for (const int sessions : {1, 5}) {
    PacedHost paced(app, standins, "vorrel-pgo-training", chunks, 1.0 / kChunksPerSecond);
    Control& control = paced.control();
    std::vector<std::string> ids;
    bool ready = paced.ready() && allow_agents(control, 32);
    for (int n = 0; ready && n < sessions; ++n) {
      auto id = paced.connect_chat();
      ready = id.has_value();
      if (ready) ids.push_back(*id);
    }
    for (int turn = 1; ready && turn <= turns; ++turn) {
      control.forget();
      std::map<std::string, std::size_t> want;
      for (const auto& id : ids) {
        ready = ready && control.invoke("session_send", {{"text", "go"}, {"sessionId", id}});
        want[id] = paced.text_bytes();
      }
      const auto until = Clock::now() + 60s + std::chrono::milliseconds(chunks * 40);
      ready = ready && control.wait_for_text(want, until) && control.wait_for_turn_end(want, until);
    }
    if (!ready) {
      std::fprintf(stderr, "training: %d chats did not run their %d turns of %d chunks\n", sessions,
                   turns, chunks);
      return 1;
    }
    std::printf("training: %d chats, %d turns of %d chunks each\n", sessions, turns, chunks);
    std::fflush(stdout);
  }
  return 0;
}

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path app = argc > 3 ? fs::path(argv[3]) : here / "vorrel-app";
  const auto standins = vorrel::bench::find_standins(here);
  if (!fs::exists(app) || !standins || !fs::exists(*standins / "vorrel")) {
    std::fprintf(stderr, "no application at %s or no stand-in (set VORREL_STANDINS)\n",
                 app.c_str());
    return 2;
  }
  if (const char* memory = std::getenv("STREAM_PACE_MEMORY"); memory && *memory == '1')
    return memory_main(app, *standins, runs, seconds);
  if (const char* training = std::getenv("STREAM_PACE_TRAINING"); training && *training == '1')
    return training_main(app, *standins, runs, seconds);
  const bool traced = strace_wanted();
  std::printf("bare_wake_cpu=%.1f us (one idle thread woken every 40 ms, on this machine now)\n",
              bare_wake_us());
  std::printf(
      "window_floor_cpu=%.1f us (a 40 ms window's wake, agent read, page send and re-arm, with no "
      "work)\n",
      window_floor_us());
  std::fflush(stdout);
  std::vector<int> counts{1, 5, 10};
  if (const char* chosen = std::getenv("STREAM_PACE_CHATS")) {
    counts.clear();
    std::istringstream list(chosen);
    for (int n = 0; list >> n;)
      if (n > 0) counts.push_back(n);
  }
  const int sets = pace_sets();
  for (const int sessions : counts) {
    std::vector<double> set_medians, plain_medians;
    std::string loads;
    for (int set = 1; set <= sets; ++set) {
      std::printf("sessions=%d set %d of %d (load %s)\n", sessions, set, sets,
                  load_average().c_str());
      // strace slows the host: its one counting run comes with the first set.
      const auto told = run_set(app, *standins, sessions, runs, seconds, traced && set == 1);
      if (!told) return 1;
      set_medians.push_back(told->ratio_beside);
      plain_medians.push_back(told->ratio_plain);
      loads += (loads.empty() ? "" : " / ") + told->load;
    }
    // Against the lane floor: at most 1.5 times it at one chat, not above it from five chats on.
    print_goal(sessions, sets, runs, "floor", sessions >= 5 ? 1.0 : 1.5, set_medians, loads);
    // Against the plain floor: at most 1.5 times it at one chat.
    print_goal(sessions, sets, runs, "plain floor",
               sessions == 1 ? std::optional(1.5) : std::nullopt, plain_medians, loads);
  }
  return 0;
}
