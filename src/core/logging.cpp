/*
 * Carries a log record from the caller to standard error, to live captures and to a daily file.
 * `log` copies the filter's verdict and the secret list under the pipeline lock, then masks,
 * captures and prints on the calling thread and queues the line for one detached writer thread.
 * That thread also reads the secret source again when it is marked stale and masks waiting lines
 * anew. Panic records bypass the queue and are appended to their files directly. The pipeline lock
 * is not recursive and the writer thread needs it too, so release it before calling back into
 * logging or waiting for a flush.
 */
#include "core/logging.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>

#include "core/clock.hpp"
#include "core/panic.hpp"
#include "core/redact.hpp"
#include "core/thread.hpp"
#include "core/time.hpp"

namespace vorrel::logging {

namespace {

constexpr std::string_view kTarget = "vorrel_app::logging";

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "INFO";
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Trace:
      return "\x1b[35m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Error:
      return "\x1b[31m";
  }
  return "";
}

std::optional<Level> parse_level(std::string_view text) {
  std::string lower;
  // The cast matters: `std::tolower` is undefined for negative values, which a plain `char` holds
  // for non-ASCII bytes on many platforms.
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "trace") return Level::Trace;
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn" || lower == "warning") return Level::Warn;
  if (lower == "error") return Level::Error;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

using SecretList = std::shared_ptr<const std::vector<std::string>>;

// The known secrets a line was masked with, by the generation of the list.
struct SecretSnapshot {
  SecretList list;
  std::uint64_t generation = 0;
};

// Set when a secret may have changed and the source was not read again since.
std::atomic<bool> g_secrets_stale{false};

void mask_text(std::string& text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) redact::mask_known(text, secret);
}

void mask_record(Record& record, const std::vector<std::string>& secrets) {
  mask_text(record.message, secrets);
  for (auto& f : record.fields) mask_text(f.value, secrets);
}

SecretSnapshot current_secrets();

// The file half of the pipeline: finished lines wait in a bounded queue for the writer thread,
// which appends them to the file of the current UTC day.
class FileWriter {
 public:
  explicit FileWriter(std::filesystem::path dir) : dir_(std::move(dir)) {}

  std::expected<void, std::string> open_today() {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec) return std::unexpected(ec.message());
    day_ = core::time::format_utc(core::clock().now(), "%Y-%m-%d");
    // "a" appends, so a restart on the same day continues the file; "e" closes the descriptor on
    // exec, so child programs do not inherit it.
    file_ = std::fopen((dir_ / ("app.log." + day_)).c_str(), "ae");
    if (!file_) return std::unexpected(std::string(std::strerror(errno)));
    return {};
  }

  // `generation`: that of the known secrets the line was masked with.
  void offer(std::string line, std::uint64_t generation) {
    {
      std::lock_guard lock(mutex_);
      // A dropped line is not counted in `offered_` either, or `flush` would wait for a line that
      // never reaches the writer.
      if (queue_.size() >= kQueueCapacity) return;  // dropped rather than waiting
      queue_.push_back({std::move(line), generation});
      ++offered_;
    }
    wake_.notify_one();
  }

  // Wakes the thread to read the known secrets again (`g_secrets_stale` is set).
  void wake() {
    { std::lock_guard lock(mutex_); }
    // The flag is set without `mutex_`. Passing through the mutex first means the writer has
    // either not yet tested its condition or is already asleep, so this notification cannot fall
    // between the two and be lost.
    wake_.notify_one();
  }

  // Loops for the life of the process. `mutex_` is held only to wait, to take the batch and to
  // count it, so callers of `offer` do not wait for the disk.
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty() || g_secrets_stale.load(); });
      std::deque<Line> batch;
      batch.swap(queue_);
      lock.unlock();
      // The source is read with no lock of the pipeline held; lines it logs wait for the next
      // batch. Lines masked with an older list are masked again with the new one.
      if (g_secrets_stale.load()) refresh_known_secrets();
      const auto secrets = current_secrets();
      roll_if_needed();
      for (auto& line : batch) {
        // A line masked under generation 3 and written when the list is at 4 may hold a secret
        // that only the newer list knows. Lines of the current generation skip the second pass.
        if (secrets.list && line.generation < secrets.generation)
          mask_text(line.text, *secrets.list);
        if (file_) {
          std::fwrite(line.text.data(), 1, line.text.size(), file_);
          std::fputc('\n', file_);
        }
      }
      if (file_) std::fflush(file_);
      lock.lock();
      // The whole batch counts as written even when no file is open, so `flush` still returns
      // after a failed roll.
      written_ += batch.size();
      drained_.notify_all();
    }
  }

  void flush() {
    std::unique_lock lock(mutex_);
    // The target is fixed at entry: with 10 offered and 7 written, this waits for 10, and lines
    // offered meanwhile do not prolong it.
    auto target = offered_;
    drained_.wait(lock, [&] { return written_ >= target; });
  }

 private:
  void roll_if_needed() {
    auto day = core::time::format_utc(core::clock().now(), "%Y-%m-%d");
    // A null `file_` also falls through, so a failed open is tried again with the next batch, not
    // only on the next day.
    if (day == day_ && file_) return;
    if (file_) std::fclose(file_);
    day_ = day;
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    file_ = std::fopen((dir_ / ("app.log." + day_)).c_str(), "ae");
  }

  std::filesystem::path dir_;
  std::string day_;
  std::FILE* file_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  struct Line {
    std::string text;
    std::uint64_t generation;
  };
  std::deque<Line> queue_;
  std::uint64_t offered_ = 0;
  std::uint64_t written_ = 0;
};

struct Pipeline {
  // Guards the fields below. Hold it only to copy or replace them, as `log` and the writer thread
  // both take it.
  std::mutex mutex;
  Filter filter = Filter::default_filter();
  FileWriter* writer = nullptr;  // set once by init, never freed
  std::filesystem::path dir;
  bool colour = false;
  SecretSource secret_source;
  SecretList secrets;  // longest first, so that no secret is masked half by a shorter one
  std::uint64_t secrets_generation = 0;
};

// Never destroyed: a detached thread may log while the process runs its exit handlers.
Pipeline& pipeline() {
  static Pipeline* const p = new Pipeline{.colour = ::isatty(STDERR_FILENO) == 1};
  return *p;
}

SecretSnapshot current_secrets() {
  auto& p = pipeline();
  std::lock_guard lock(p.mutex);
  return {p.secrets, p.secrets_generation};
}

// One reading of the source at a time, so that an older reading never replaces a newer one.
std::mutex g_refresh_mutex;

// Guards `g_captures` and also spans each delivery, which keeps a capture alive while a record is
// pushed into it.
std::mutex g_capture_mutex;
std::vector<Capture*> g_captures;
// Lets `log` skip the capture mutex when no capture is registered.
std::atomic<bool> g_any_capture{false};

std::terminate_handler g_previous_terminate = nullptr;

// Rethrows the active exception to learn its type, since `std::exception_ptr` gives no other
// access to it. Without an active exception the default texts stand.
void terminate_hook() {
  std::string message = "terminate called without an active exception";
  std::string location = "<unknown>:0:0";
  std::string backtrace;
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const core::Panic& p) {
      message = p.what();
      location =
          fmt::format("{}:{}:{}", p.where().file_name(), p.where().line(), p.where().column());
      backtrace = p.backtrace();
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
      message = kNonTextPanic;
    }
  }
  // Only a `Panic` brings a backtrace of its own; for the rest the stack of this terminate call is
  // recorded.
  if (backtrace.empty()) backtrace = core::capture_backtrace();
  write_panic_record(core::current_thread_name(), location, message, backtrace);
  if (g_previous_terminate) g_previous_terminate();
  // A terminate handler must not return, so this covers a missing previous handler and one that
  // comes back.
  std::abort();
}

void append_file(const std::filesystem::path& path, std::string_view text) {
  std::FILE* f = std::fopen(path.c_str(), "ae");
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

}  // namespace

// Splits at commas and keeps the directives in order: "vorrel_app_lib::store=debug,warn" gives
// Debug for that target and Warn for the empty target, which matches everything. Empty items, as
// in "info,,warn", are skipped.
std::optional<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  if (trim(text).empty()) return filter;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    auto item = trim(text.substr(start, end - start));
    start = end + 1;
    if (item.empty()) {
      if (end == text.size()) break;
      continue;
    }
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      // A level name wins over a target of the same name: a bare "debug" sets the level for every
      // target.
      if (auto level = parse_level(item)) {
        filter.directives_.push_back({"", *level});
        continue;
      }
      // A bare target enables everything for it.
      if (item.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
      filter.directives_.push_back({std::string(item), Level::Trace});
      continue;
    }
    auto target = trim(item.substr(0, eq));
    auto level = parse_level(trim(item.substr(eq + 1)));
    // One bad directive rejects the whole text; `init` then keeps its default filter.
    if (target.empty() || !level) return std::nullopt;
    filter.directives_.push_back({std::string(target), *level});
  }
  return filter;
}

Filter Filter::default_filter() {
  Filter f;
  f.directives_.push_back({"", Level::Info});
  return f;
}

// The longest matching target decides, whatever the order; between equally long ones the later
// directive wins. A match must end at a "::" boundary: "app::store" covers "app::store::disk" but
// not "app::storefront".
bool Filter::allows(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    bool matches =
        d.target.empty() ||
        (target.starts_with(d.target) &&
         (target.size() == d.target.size() || target.substr(d.target.size()).starts_with("::")));
    if (matches && (!best || d.target.size() >= best->target.size())) best = &d;
  }
  if (!best) return level >= Level::Error;
  return level >= best->level;
}

std::string format_line(const Record& record, std::string_view timestamp, bool colour) {
  std::string line;
  line.reserve(64 + record.message.size());
  line += timestamp;
  line += ' ';
  auto name = level_name(record.level);
  if (colour) line += level_colour(record.level);
  // Level names have at most five letters, so the subtraction cannot wrap: "INFO" gets one space
  // and "ERROR" none.
  line.append(5 - name.size(), ' ');
  line += name;
  if (colour) line += "\x1b[0m";
  line += ' ';
  line += record.target;
  line += ": ";
  line += record.message;
  for (const auto& f : record.fields) {
    line += ' ';
    line += f.name;
    line += '=';
    line += f.value;
  }
  return line;
}

// Answers for the filter alone. A live `Capture` still receives records for which this is false.
bool enabled(Level level, std::string_view target) {
  auto& p = pipeline();
  std::lock_guard lock(p.mutex);
  return p.filter.allows(level, target);
}

void set_secret_source(SecretSource source) {
  bool writer;
  {
    auto& p = pipeline();
    std::lock_guard lock(p.mutex);
    p.secret_source = std::move(source);
    // Only noted here and acted on after the lock is released, because both paths below lock the
    // pipeline again.
    writer = p.writer != nullptr;
  }
  if (writer)
    secrets_changed();
  else
    refresh_known_secrets();
}

// Lock order is `g_refresh_mutex`, then the pipeline mutex. The first stays held while the source
// runs, so a source must not call this function itself.
void refresh_known_secrets() {
  std::lock_guard serial(g_refresh_mutex);
  auto& p = pipeline();
  SecretSource source;
  {
    std::lock_guard lock(p.mutex);
    // Copied so that the source runs without the pipeline lock and may log.
    source = p.secret_source;
  }
  // Cleared before the read: a change made while it runs is read again.
  g_secrets_stale.store(false);
  std::vector<std::string> list;
  try {
    if (source) list = source();
  } catch (const std::exception& e) {
    // The list read before stays; the next change reads again.
    std::fprintf(stderr, "reading the known secrets for the log failed: %s\n", e.what());
    return;
  }
  std::erase_if(list, [](const std::string& s) { return s.empty(); });
  // With "key1" and "key1-long" both known, masking the shorter first would leave "-long" in the
  // line.
  std::sort(list.begin(), list.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  list.erase(std::unique(list.begin(), list.end()), list.end());
  // Made before the lock: nothing that can throw runs with it held (a panic record takes it).
  auto fresh = std::make_shared<const std::vector<std::string>>(std::move(list));
  std::lock_guard lock(p.mutex);
  // Replaces the pointer, not the list it points to: threads still masking with an older snapshot
  // keep that list alive. The higher generation tells the writer which queued lines are out of
  // date.
  p.secrets = std::move(fresh);
  ++p.secrets_generation;
}

void secrets_changed() {
  // Set before waking, as the writer's wait condition tests it. With no writer yet the flag simply
  // stays set until the next read of the source.
  g_secrets_stale.store(true);
  auto& p = pipeline();
  FileWriter* writer;
  {
    std::lock_guard lock(p.mutex);
    writer = p.writer;
  }
  if (writer) writer->wake();
}

// Everything needed from the pipeline is copied under one lock, so the list and its generation
// belong together; masking, formatting and output then run without it.
void log(Level level, std::string_view target, std::string_view message,
         std::vector<Field> fields) {
  Record record{level, std::string(target), std::string(message), std::move(fields)};
  auto& p = pipeline();
  FileWriter* writer;
  bool colour;
  bool allowed;
  SecretSnapshot secrets;
  {
    std::lock_guard lock(p.mutex);
    allowed = p.filter.allows(level, target);
    writer = p.writer;
    colour = p.colour;
    secrets = {p.secrets, p.secrets_generation};
  }
  const bool capturing = g_any_capture.load(std::memory_order_acquire);
  if (!allowed && !capturing) return;
  // Masked before the captures see it, so they hold the same text as the outputs.
  if (secrets.list && !secrets.list->empty()) mask_record(record, *secrets.list);
  if (capturing) {
    std::lock_guard lock(g_capture_mutex);
    for (auto* c : g_captures) c->push(record);
  }
  if (!allowed) return;
  auto stamp = core::time::rfc3339_micros(core::clock().now());
  // The newline is part of the one `fwrite`, and stdio locks the stream per call, so lines from
  // several threads do not mix.
  auto err_line = format_line(record, stamp, colour) + "\n";
  std::fwrite(err_line.data(), 1, err_line.size(), stderr);
  // The file gets no colour codes. Without colour the finished line is reused minus its newline,
  // which the writer adds itself.
  if (writer)
    writer->offer(
        colour ? format_line(record, stamp, false) : err_line.substr(0, err_line.size() - 1),
        secrets.generation);
}

bool init(std::filesystem::path dir) {
  static std::once_flag hook_once;
  // Once only: a second installation would return `terminate_hook` as its own predecessor, and the
  // hook would call itself without end.
  std::call_once(hook_once, [] { g_previous_terminate = std::set_terminate(terminate_hook); });

  Filter filter = Filter::default_filter();
  if (const char* value = std::getenv(kFilterVariable)) {
    if (auto parsed = Filter::parse(value)) filter = *parsed;
  }

  auto& p = pipeline();
  {
    std::lock_guard lock(p.mutex);
    if (p.writer) return false;  // already the process-wide pipeline
  }
  auto* writer = new FileWriter(dir);
  if (auto opened = writer->open_today(); !opened) {
    std::fprintf(stderr, "initializing rolling file appender failed: %s\n", opened.error().c_str());
    std::exit(1);
  }
  auto thread =
      core::NamedThread::start("log-writer", core::kDefaultStackBytes, [writer] { writer->run(); });
  if (!thread) {
    std::fprintf(stderr, "failed to start the log writer thread: %s\n", thread.error().c_str());
    std::exit(1);
  }
  // The thread uses `writer` until the process ends, which is why that object is not freed.
  thread->detach();
  {
    // Published only now, when the first file is open and the thread has started, so no other
    // caller can queue a line earlier.
    std::lock_guard lock(p.mutex);
    p.filter = filter;
    p.writer = writer;
    p.dir = dir;
  }
  // Logged after the lock is released, since `log` takes it, and through the filter just set: a
  // filter of "warn" suppresses this record.
  info(kTarget, "diagnostic file logging enabled (daily rotate app.log.YYYY-MM-DD)",
       {field("path", dir)});
  return true;
}

std::filesystem::path log_dir() {
  auto& p = pipeline();
  std::lock_guard lock(p.mutex);
  return p.dir;
}

void flush() {
  auto& p = pipeline();
  FileWriter* writer;
  {
    std::lock_guard lock(p.mutex);
    writer = p.writer;
  }
  // Waits without the pipeline lock: the writer needs that lock to fetch the secrets, so holding
  // it here would block both threads. For the same reason the writer thread must not call this, as
  // it would wait for itself.
  if (writer) writer->flush();
}

// Writes straight to the files, so the record does not depend on the queue or the writer thread.
// It takes the pipeline lock, which the caller must therefore not hold.
void write_panic_record(std::string_view thread, std::string_view location,
                        std::string_view message, std::string_view backtrace) {
  auto now = core::clock().now();
  std::string bt(backtrace);
  while (!bt.empty() && bt.back() == '\n') bt.pop_back();
  std::string record =
      fmt::format("{} PANIC thread={} at {}: {}\n{}\n", core::time::local_millis_with_offset(now),
                  thread, location, message, bt);
  if (const auto secrets = current_secrets(); secrets.list) mask_text(record, *secrets.list);
  // Before `init` no folder is known yet: the record goes to the standard error only.
  if (auto dir = log_dir(); !dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    append_file(dir / "panic.log", record);
    // The day here is local while the writer's is UTC: at 00:30 in a zone two hours ahead, this
    // record goes to the file dated one day later than the writer's current one.
    append_file(dir / ("app.log." + core::time::format_local(now, "%Y-%m-%d")), record);
  }
  std::fwrite(record.data(), 1, record.size(), stderr);
}

struct Capture::State {
  // Mutable so that the const readers can lock it while other threads push.
  mutable std::mutex mutex;
  std::vector<Record> records;
};

Capture::Capture() : state_(new State) {
  std::lock_guard lock(g_capture_mutex);
  // `state_` is built before the capture is listed, because a push may arrive from another thread
  // as soon as the lock is released.
  g_captures.push_back(this);
  g_any_capture.store(true, std::memory_order_release);
}

Capture::~Capture() {
  {
    std::lock_guard lock(g_capture_mutex);
    // Unlisted before the state is deleted. `log` pushes under the same lock, so no push is
    // running or can start once this block ends.
    std::erase(g_captures, this);
    g_any_capture.store(!g_captures.empty(), std::memory_order_release);
  }
  delete state_;
}

std::vector<Record> Capture::records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

// Compares the whole message as it was stored, after masking: one that held a known secret is
// found only by its masked text.
std::optional<Record> Capture::find(std::string_view message) const {
  std::lock_guard lock(state_->mutex);
  for (const auto& r : state_->records)
    if (r.message == message) return r;
  return std::nullopt;
}

std::size_t Capture::count(std::string_view message) const {
  std::lock_guard lock(state_->mutex);
  std::size_t n = 0;
  for (const auto& r : state_->records) n += r.message == message;
  return n;
}

void Capture::push(const Record& record) {
  std::lock_guard lock(state_->mutex);
  state_->records.push_back(record);
}

}  // namespace vorrel::logging
