// Send to first text against the headless application with the agent stand-in (tests/standins,
// which replies at once: no delay of its own), each run with a fresh data root:
//   cold chat       the first chat of a fresh start in a project (a cold agent);
//   second message  a second message in that chat once its first turn is over;
//   second chat     a new chat in the same project afterwards (the agent the app prewarmed).
// For each: the time from the request (connect and send, or send) to the first "session://stream"
// text of the chat, how much of it passed before the agent wrote its first reply chunk (read from
// the stand-in's transcript), and what the host added after that until the text reached this
// client ("host-added"); for the chats also the connect alone. The stand-in stamps its record
// before it takes its transcript's lock (shared with the project's other stand-in processes),
// writes the record and only then writes the chunk: host-added holds that stretch too, which on
// cores shared with busy processes includes the stand-in's own waits for a core.
// usage: first_token_bench [runs=5] [path to vorrel-app, default: beside this program]
// The stand-in is looked for in VORREL_STANDINS, else in tests/standins next to the build folder,
// else in the source tree the build folder was configured from.
// FIRST_TOKEN_KEEP=1 keeps each run's data root (with the host's log) and prints where it is.
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/process.hpp"
#include "headless_host.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using namespace std::chrono_literals;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Wall-clock seconds: the stand-in's transcript stamps its records with the Unix time.
double wall_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A message of the host and when its last byte was read.
struct Heard {
  Json message;
  double wall = 0;
};

// The control connection: answers matched by id, events kept in order.
class Control {
 public:
  bool open(const fs::path& path, Clock::time_point until) { return socket_.open(path, until); }

  std::optional<Json> invoke(const std::string& command, Json args) {
    const auto id = socket_.send(command, std::move(args));
    if (!id) return std::nullopt;
    while (auto heard = next(Clock::now() + 60s)) {
      auto& message = heard->message;
      if (message.contains("event")) {
        events_.push_back(std::move(*heard));
        continue;
      }
      if (message.value("id", -1) != *id) continue;
      if (!message.value("ok", false)) {
        std::fprintf(stderr, "%s failed: %s\n", command.c_str(), message.dump().c_str());
        return std::nullopt;
      }
      return message["result"];
    }
    return std::nullopt;
  }

  // When the first stream event of the session that carries reply text was read (wall clock);
  // the events before it and it are forgotten.
  std::optional<double> wait_for_text(const std::string& session_id, Clock::time_point until) {
    return wait_for(until, [&](const Json& m) {
      if (m.value("event", "") != "session://stream") return false;
      const auto& p = m["payload"];
      return p.value("sessionId", "") == session_id && !p.value("text", "").empty() &&
             p.value("kind", "assistant") == "assistant";
    });
  }

  // Waits until the session's state is ready again (its turn is over).
  bool wait_for_ready(const std::string& session_id, Clock::time_point until) {
    return wait_for(until,
                    [&](const Json& m) {
                      if (m.value("event", "") != "session://state") return false;
                      const auto& p = m["payload"];
                      return p.value("sessionId", "") == session_id &&
                             p.value("state", "") == "ready";
                    })
        .has_value();
  }

  void forget_events() { events_.clear(); }

 private:
  template <class Match>
  std::optional<double> wait_for(Clock::time_point until, Match match) {
    for (auto it = events_.begin(); it != events_.end(); ++it)
      if (match(it->message)) {
        const double wall = it->wall;
        events_.erase(events_.begin(), it + 1);
        return wall;
      }
    events_.clear();
    while (auto heard = next(until))
      if (match(heard->message)) return heard->wall;
    return std::nullopt;
  }

  std::optional<Heard> next(Clock::time_point until) {
    auto message = socket_.next(until);
    if (!message) return std::nullopt;
    const double wall =
        std::chrono::duration<double>(socket_.last_read().time_since_epoch()).count();
    return Heard{std::move(*message), wall};
  }

  vorrel::bench::ControlSocket socket_;
  std::vector<Heard> events_;
};

// When the stand-in agent wrote its first reply chunk at or after `since` (wall clock).
std::optional<double> agent_first_chunk(const fs::path& transcript, double since) {
  std::ifstream in(transcript);
  std::optional<double> first;
  for (std::string line; std::getline(in, line);) {
    const auto record = Json::parse(line, nullptr, false);
    if (record.is_discarded() || record.value("event", "") != "send") continue;
    const double t = record.value("t", 0.0);
    if (t < since || (first && t >= *first)) continue;
    const auto& message = record.contains("message") ? record["message"] : Json();
    if (!message.is_object() || message.value("method", "") != "session/update") continue;
    const auto update = message.value("/params/update"_json_pointer, Json::object());
    if (update.is_object() && update.value("sessionUpdate", "") == "agent_message_chunk") first = t;
  }
  return first;
}

// One message's path to its first text: all of it, until the agent wrote the chunk, and what the
// host added after that.
struct FirstText {
  double connect_ms = -1;
  double total_ms = -1;
  double agent_ms = -1;
  double host_added_ms = -1;
};

std::optional<FirstText> send_and_wait(Control& control, const fs::path& transcript,
                                       const std::string& id, const std::string& text,
                                       Clock::time_point start, double start_wall) {
  if (!control.invoke("session_send", {{"text", text}, {"sessionId", id}})) return std::nullopt;
  const auto heard = control.wait_for_text(id, Clock::now() + 60s);
  if (!heard) return std::nullopt;
  FirstText out;
  out.total_ms = ms_since(start);
  // The record may be written a moment after the line it tells of was read.
  std::optional<double> wrote;
  for (const auto until = Clock::now() + 5s; !wrote && Clock::now() < until;
       std::this_thread::sleep_for(5ms))
    wrote = agent_first_chunk(transcript, start_wall);
  if (!wrote) {
    std::fprintf(stderr, "no reply chunk of the agent in %s\n", transcript.c_str());
    return std::nullopt;
  }
  out.agent_ms = (*wrote - start_wall) * 1000.0;
  out.host_added_ms = (*heard - *wrote) * 1000.0;
  return out;
}

struct Chat {
  std::string id;
  FirstText first;
};

std::optional<Chat> one_chat(Control& control, const fs::path& transcript, const fs::path& project,
                             const std::string& text) {
  control.forget_events();
  const auto start = Clock::now();
  const double start_wall = wall_now();
  auto state = control.invoke("session_connect", {{"projectPath", project.string()},
                                                  {"sessionId", nullptr},
                                                  {"mode", nullptr},
                                                  {"sshAlias", nullptr}});
  if (!state || !(*state).contains("sessionId") || !(*state)["sessionId"].is_string())
    return std::nullopt;
  const double connect_ms = ms_since(start);
  Chat chat{(*state)["sessionId"], {}};
  auto first = send_and_wait(control, transcript, chat.id, text, start, start_wall);
  if (!first) return std::nullopt;
  chat.first = *first;
  chat.first.connect_ms = connect_ms;
  return chat;
}

// A further message in the chat once its turn is over and the stream has been idle a while.
std::optional<FirstText> next_message(Control& control, const fs::path& transcript,
                                      const std::string& id, const std::string& text) {
  if (!control.wait_for_ready(id, Clock::now() + 60s)) return std::nullopt;
  std::this_thread::sleep_for(300ms);
  control.forget_events();
  return send_and_wait(control, transcript, id, text, Clock::now(), wall_now());
}

struct Run {
  FirstText cold, second_message, second_chat;
};

std::optional<Run> run_once(const fs::path& app, const fs::path& standins) {
  const auto made = vorrel::bench::make_demo_root("vorrel-first-token");
  if (!made) return std::nullopt;
  const fs::path root = *made;
  const fs::path project = root / "demo-proj";
  const fs::path socket = root / "control.sock";
  const fs::path transcript = root / "standin-transcript.jsonl";
  std::optional<Run> out;
  {
    auto child = vorrel::bench::spawn_headless(
        app, root, standins, socket, {{"VORREL_STANDIN_TRANSCRIPT", transcript.string()}});
    if (!child) {
      std::fprintf(stderr, "spawn failed: %s\n", child.error().c_str());
      return std::nullopt;
    }
    Control control;
    if (control.open(socket, Clock::now() + 60s) &&
        control.invoke("project_add", {{"path", project.string()}, {"trust", true}})) {
      auto cold = one_chat(control, transcript, project, "first");
      auto again = cold ? next_message(control, transcript, cold->id, "again") : std::nullopt;
      // the agent prewarmed for the project after the first chat gets a moment to start
      if (again) std::this_thread::sleep_for(1500ms);
      auto second = again ? one_chat(control, transcript, project, "second") : std::nullopt;
      if (second) out = Run{cold->first, *again, second->first};
    }
    ::kill(child->pid(), SIGTERM);
    child->wait();
  }
  if (std::getenv("FIRST_TOKEN_KEEP")) {
    std::fprintf(stderr, "kept %s\n", root.c_str());
  } else {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  return out;
}

void print_figure(const std::string& name, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const double median = values.size() % 2
                            ? values[values.size() / 2]
                            : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2.0;
  std::printf("%s: runs=%zu min=%.1f median=%.1f max=%.1f ms\n", name.c_str(), values.size(),
              values.front(), median, values.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path app = argc > 2 ? fs::path(argv[2]) : here / "vorrel-app";
  const auto standins = vorrel::bench::find_standins(here);
  if (!fs::exists(app) || !standins || !fs::exists(*standins / "vorrel")) {
    std::fprintf(stderr, "no application at %s or no stand-in (set VORREL_STANDINS)\n",
                 app.c_str());
    return 2;
  }
  struct Series {
    const char* name;
    FirstText Run::*of;
    bool connects;
    std::vector<double> total, agent, host_added, connect;
  };
  Series series[] = {{"cold_project_chat", &Run::cold, true},
                     {"second_message", &Run::second_message, false},
                     {"second_project_chat", &Run::second_chat, true}};
  for (int i = 0; i < runs; ++i) {
    auto r = run_once(app, *standins);
    if (!r) {
      std::fprintf(stderr, "run %d: no reply reached the first text\n", i + 1);
      return 1;
    }
    for (auto& s : series) {
      const FirstText& f = (*r).*s.of;
      s.total.push_back(f.total_ms);
      s.agent.push_back(f.agent_ms);
      s.host_added.push_back(f.host_added_ms);
      s.connect.push_back(f.connect_ms);
    }
  }
  // first_token_*: request to first text; until_agent_chunk_*: the part before the agent wrote
  // its first reply chunk; first_chunk_host_added_*: from that write to the text here.
  for (const auto& s : series) {
    const std::string name = s.name;
    print_figure("first_token_" + name, s.total);
    print_figure("until_agent_chunk_" + name, s.agent);
    print_figure("first_chunk_host_added_" + name, s.host_added);
    if (s.connects) print_figure("connect_" + name, s.connect);
  }
  return 0;
}
