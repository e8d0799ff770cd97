#pragma once
// Structured logging: records with a level, a target and a message, optionally with named fields.
// `logging::init` sends them to the daily file `logs/app.log.YYYY-MM-DD` (through a bounded queue
// and a writer thread) and, coloured, to standard error; it also installs the panic hook.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace vorrel::logging {

enum class Level : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

struct Field {
  std::string name;
  std::string value;
};

template <class T>
Field field(std::string_view name, const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return Field{std::string(name), std::string(std::string_view(value))};
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return Field{std::string(name), value.string()};
  } else {
    return Field{std::string(name), fmt::format("{}", value)};
  }
}

struct Record {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;
};

// The environment variable with comma-separated filter directives ("info",
// "vorrel_app_lib::store=debug,warn").
inline constexpr const char* kFilterVariable = "VORREL_APP_LOG";
inline constexpr std::size_t kQueueCapacity = 128'000;

class Filter {
 public:
  // Nothing when a directive does not parse. An empty text gives a filter without directives,
  // which passes only errors.
  static std::optional<Filter> parse(std::string_view directives);
  static Filter default_filter();  // "info"
  bool allows(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    Level level;
  };
  std::vector<Directive> directives_;
};

void log(Level level, std::string_view target, std::string_view message,
         std::vector<Field> fields = {});
bool enabled(Level level, std::string_view target);

inline void trace(std::string_view t, std::string_view m, std::vector<Field> f = {}) {
  log(Level::Trace, t, m, std::move(f));
}
inline void debug(std::string_view t, std::string_view m, std::vector<Field> f = {}) {
  log(Level::Debug, t, m, std::move(f));
}
inline void info(std::string_view t, std::string_view m, std::vector<Field> f = {}) {
  log(Level::Info, t, m, std::move(f));
}
inline void warn(std::string_view t, std::string_view m, std::vector<Field> f = {}) {
  log(Level::Warn, t, m, std::move(f));
}
inline void error(std::string_view t, std::string_view m, std::vector<Field> f = {}) {
  log(Level::Error, t, m, std::move(f));
}

// Secrets known by value (saved keys, sign-in tokens, channel secrets) are masked in every
// record before it is captured or written: each occurrence in the message or a field's value
// becomes "[REDACTED]". The pattern redaction of call sites cannot know a key of no known shape;
// this can.
using SecretSource = std::function<std::vector<std::string>()>;
// Installs the reader of the known secrets and has it read at once: by the log writer thread once
// `init` ran (a source may wait, on a keychain for one, and the caller must not), else on the
// calling thread. The source may log; it is never called with a lock of the pipeline held.
void set_secret_source(SecretSource source);
// Reads the source again, on the calling thread, which must hold no lock the source needs.
void refresh_known_secrets();
// A secret may have been saved or removed: cheap, from any thread and under any lock. The log
// writer reads the source again before it writes its next lines and masks again, with what it
// read, the lines already waiting for the file.
void secrets_changed();

// One line of output: time (UTC, microseconds, "Z"), level right-aligned to five characters,
// target and colon, message, then name=value fields.
std::string format_line(const Record& record, std::string_view timestamp, bool color);

// Sets up the panic hook and the pipeline writing into `dir` (the caller's logs folder) and
// writes the start record. Returns whether the pipeline became the process-wide one (false when
// it already was).
bool init(std::filesystem::path dir);
// The log folder given to `init` (empty before it ran).
std::filesystem::path log_dir();
// Waits until every queued line has reached the file (tests and orderly exit).
void flush();

// Writes one panic record to `panic.log`, to the local-date `app.log.` file and to standard
// error, masked by the known secrets as last read (the hook reads no files). Used by the panic
// hook and by code that catches a panic to carry on.
void write_panic_record(std::string_view thread, std::string_view location,
                        std::string_view message, std::string_view backtrace);
// The text used when a panic's payload is not text.
inline constexpr const char* kNonTextPanic = "Box<dyn Any> (panic payload is not text)";

// Collects every record logged while it lives (tests). Records are kept whatever the filter.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::vector<Record> records() const;
  // The first record with this message, if any.
  std::optional<Record> find(std::string_view message) const;
  std::size_t count(std::string_view message) const;

  // Used by the pipeline.
  void push(const Record& record);

 private:
  struct State;
  State* state_;
};

}  // namespace vorrel::logging
