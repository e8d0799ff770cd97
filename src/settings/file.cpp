#include "settings/file.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/logging.hpp"
#include "core/product.hpp"
#include "core/text.hpp"
#include "settings/secrets.hpp"
#include "store/atomic.hpp"
#include "store/data_root.hpp"
#include "store/projects.hpp"
#include "store/sessions_index.hpp"
#include "store/store_lock.hpp"

namespace vorrel::store {
namespace {

namespace fs = std::filesystem;
using core::text::trim;

enum class FileState { Missing, Blank, Valid, Damaged, Unreadable };

struct FileRead {
  FileState state = FileState::Missing;
  AppSettings record = AppSettings::defaults();
  std::string error;
};

// The last valid record read and the bytes it was read from. The record is asked for many times
// (each chat's start reads it a dozen times, a running chat's watchdog every few seconds) and its
// parse, two passes over the text, is the larger part of a read: bytes equal to the last ones
// give its record again (the record is the bytes' alone). The bytes themselves are always read,
// so a change is never missed.
struct LastRead {
  std::mutex mutex;
  std::string text;
  AppSettings record;
};

LastRead& last_read() {
  static LastRead last;
  return last;
}

// A file written before the length limits held (or edited by hand) may keep a text past its
// field's limit. Such a value is read as if its key were absent: the writer refuses every record
// holding it, so it would otherwise block each later save, and no setting can use it.
void drop_stored_overlong_texts(AppSettings& record) {
  const auto dropped = settings::drop_overlong_texts(record);
  if (dropped.empty()) return;
  std::string keys;
  for (const auto& key : dropped) keys += (keys.empty() ? "" : ", ") + key;
  logging::warn(kLogTarget, "settings fields over their length limit were read as unset",
                {logging::field("keys", keys)});
}

FileRead read_settings_file(const fs::path& path) {
  FileRead out;
  auto read = core::fs::read_file(path);
  if (!read) {
    if (read.error() != ENOENT) {
      std::error_code ec;
      out.state = fs::exists(path, ec) ? FileState::Unreadable : FileState::Missing;
    }
    return out;
  }
  std::string text = std::move(*read);
  if (trim(text).empty()) {
    out.state = FileState::Blank;
    return out;
  }
  auto& last = last_read();
  {
    std::lock_guard lock(last.mutex);
    if (last.text == text) {
      out.state = FileState::Valid;
      out.record = last.record;
      return out;
    }
  }
  auto record = AppSettings::from_text(text);
  if (!record) {
    out.state = FileState::Damaged;
    out.error = record.error();
    return out;
  }
  out.state = FileState::Valid;
  out.record = std::move(*record);
  drop_stored_overlong_texts(out.record);
  std::lock_guard lock(last.mutex);
  last.text = std::move(text);
  last.record = out.record;
  return out;
}

// The caller holds the store lock of `path`. Every write of the record comes here, so that no
// command stores a text past its field's limit: such a record is refused whole.
std::expected<void, std::string> write_locked(const fs::path& path, const AppSettings& record) {
  if (auto within = settings::check_text_limits(record); !within) return within;
  const std::string bytes = record.to_pretty_json();
  if (FileRead damaged = read_settings_file(path); damaged.state == FileState::Damaged) {
    if (auto moved = detail::quarantine(path, damaged.error); !moved) {
      return std::unexpected(moved.error());
    }
  }
  // 0600 from the first byte: the record holds the proxy address with its user and password.
  auto written = atomic_write(path, bytes, 0600);
  logging::secrets_changed();  // that password is masked in the log by its value
  return written;
}

std::mutex& sync_mutex() {
  static std::mutex m;
  return m;
}
WorkflowsSync& sync_slot() {
  static WorkflowsSync sync;
  return sync;
}

bool blank(const std::optional<std::string>& s) {
  return !s || trim(*s).empty();
}

std::string debug_text(const std::optional<std::string>& s) {
  if (!s) return "unset";
  return core::json::Json(*s).dump();
}

void note(std::string_view message) {
  logging::info(kLogTarget, message);
}

bool any_flag_pending(const AppSettings& s) {
  return !s.pool_size_migrated || !s.stream_stall_default_migrated ||
         !s.startup_new_chat_default_migrated || !s.effort_default_migrated ||
         !s.official_model_default_migrated || !s.official_effort_xhigh_migrated ||
         !s.official_effort_xhigh_rows_migrated || !s.locale_follow_system_migrated ||
         !s.workflows_default_migrated;
}

bool keychain_flags_in_secrets() {
  const secrets::SecretsFile raw = secrets::parse_secrets_file(app_data_root() / "secrets.json");
  return raw.keychain_has_official || raw.keychain_has_relay;
}

bool migration_pending(const AppSettings& s) {
  return any_flag_pending(s) || (!s.store_api_keys_in_keychain && keychain_flags_in_secrets());
}

// What a migration leaves to do once the settings lock is released: the row passes and the
// agent home's sync lock other store files, and a thread holds one store lock at a time.
struct AfterMigration {
  bool rows_due = false;
  bool workflows_sync_due = false;
};

// The migration steps, in order. `write` stores the whole record and its result is ignored.
AfterMigration migrate(AppSettings& s, const std::function<void(const AppSettings&)>& write) {
  if (!s.store_api_keys_in_keychain && keychain_flags_in_secrets()) {
    s.store_api_keys_in_keychain = true;
    write(s);
  }
  if (!s.pool_size_migrated) {
    if (s.max_concurrent_agents == 3) {
      note(fmt::format("settings migration: maxConcurrentAgents {} → {}", 3, 8));
      s.max_concurrent_agents = 8;
    }
    s.pool_size_migrated = true;
    write(s);
  }
  if (!s.stream_stall_default_migrated) {
    if (s.stream_stall_seconds == 120 || s.stream_stall_seconds == 180) {
      note(fmt::format("settings migration: streamStallSeconds {} → {}", s.stream_stall_seconds,
                       600));
      s.stream_stall_seconds = 600;
    }
    s.stream_stall_default_migrated = true;
    write(s);
  }
  if (!s.startup_new_chat_default_migrated) {
    note("settings migration: reopenLastSession → false (start on new chat)");
    s.reopen_last_session = false;
    s.startup_new_chat_default_migrated = true;
    write(s);
  }
  if (!s.effort_default_migrated) {
    if (blank(s.effort) || trim(*s.effort) == "medium") {
      note(fmt::format("settings migration: effort {} → {} (Vorrel Build 1.0 default)",
                       debug_text(s.effort), "high"));
      s.effort = "high";
    }
    s.effort_default_migrated = true;
    write(s);
  }
  if (!s.official_model_default_migrated) {
    if (blank(s.model_id) || trim(*s.model_id) == product::kPreviousModel) {
      note(fmt::format("settings migration: modelId {} → {} (Vorrel 4.6 default)",
                       debug_text(s.model_id), product::kDefaultModel));
      s.model_id = product::kDefaultModel;
    }
    s.official_model_default_migrated = true;
    write(s);
  }
  if (!s.official_effort_xhigh_migrated) {
    const bool official = blank(s.model_id) || trim(*s.model_id).starts_with("vorrel-");
    if (official && (blank(s.effort) || trim(*s.effort) == "high")) {
      note(fmt::format("settings migration: effort {} → {} (Vorrel 4.6 default)",
                       debug_text(s.effort), "xhigh"));
      s.effort = "xhigh";
    }
    s.official_effort_xhigh_migrated = true;
    write(s);
  }
  AfterMigration after;
  if (!s.official_effort_xhigh_rows_migrated) {
    after.rows_due = true;
    s.official_effort_xhigh_rows_migrated = true;
    write(s);
  }
  if (!s.locale_follow_system_migrated) {
    const std::string_view locale = trim(s.locale);
    if (locale.empty() || core::text::iequals_ascii(locale, "en")) {
      note(fmt::format("settings migration: locale {} → {} (follow OS language)",
                       core::json::Json(s.locale).dump(), "system"));
      s.locale = "system";
    }
    s.locale_follow_system_migrated = true;
    write(s);
  }
  if (!s.workflows_default_migrated) {
    if (!s.workflows_enabled) {
      note("settings migration: workflowsEnabled false → true (CLI default)");
      s.workflows_enabled = true;
      after.workflows_sync_due = true;
    }
    s.workflows_default_migrated = true;
    write(s);
  }
  return after;
}

void migrate_rows(const std::optional<std::string>& fallback) {
  (void)ensure_data_dirs();
  auto sessions = update_sessions_index(
      [&](std::vector<SessionMeta>& rows) -> std::expected<void, std::string> {
        for (auto& row : rows) {
          if (effort_row_needs_xhigh(row.model_id, row.effort, fallback)) row.effort = "xhigh";
        }
        return {};
      });
  if (!sessions) {
    logging::warn(kLogTarget,
                  fmt::format("effort row migration: sessions_index: {}", sessions.error()));
  }
  // Under the edit lock: a project edited at the same time keeps its change.
  std::lock_guard lock(projects_edit_mutex());
  auto projects = load_projects();
  bool changed = false;
  for (auto& project : projects) {
    if (effort_row_needs_xhigh(project.model_id, project.effort, fallback)) {
      project.effort = "xhigh";
      changed = true;
    }
  }
  if (changed) {
    if (auto saved = save_projects(projects); !saved) {
      logging::warn(kLogTarget, fmt::format("effort row migration: projects: {}", saved.error()));
    }
  }
}

}  // namespace

fs::path settings_path() {
  return app_data_root() / "settings.json";
}

bool effort_row_needs_xhigh(const std::optional<std::string>& model,
                            const std::optional<std::string>& effort,
                            const std::optional<std::string>& fallback_model) {
  if (!effort || trim(*effort) != "high") return false;
  if (!blank(model)) return trim(*model) == product::kDefaultModel;
  return blank(fallback_model) || trim(*fallback_model).starts_with("vorrel-");
}

void set_workflows_sync(WorkflowsSync sync) {
  std::lock_guard lock(sync_mutex());
  sync_slot() = std::move(sync);
}

AppSettings load_settings() {
  const fs::path path = settings_path();
  FileRead first = read_settings_file(path);
  if (!migration_pending(first.record)) return std::move(first.record);

  auto guard = store_lock::acquire(path);
  // Under the lock the file is read again, so a save made since the first read is not lost.
  FileRead current = guard ? read_settings_file(path) : std::move(first);
  AppSettings record = std::move(current.record);
  // Defaults stand in for a file that could not be read: writing them would replace its data.
  const bool writable = guard && current.state != FileState::Unreadable;
  auto write = [&](const AppSettings& s) {
    if (!writable) return;
    if (auto ok = write_locked(settings_path(), s); !ok) {
      logging::warn(kLogTarget, fmt::format("settings migration write: {}", ok.error()));
    }
  };
  const auto after = migrate(record, write);
  if (guard) store_lock::release(std::move(*guard));
  if (after.rows_due) migrate_rows(record.model_id);
  if (after.workflows_sync_due) {
    WorkflowsSync sync;
    {
      std::lock_guard lock(sync_mutex());
      sync = sync_slot();
    }
    if (sync) sync(record.session_data_mode, true);
  }
  return record;
}

std::expected<void, std::string> write_settings_file(const fs::path& path,
                                                     const AppSettings& settings) {
  auto guard = store_lock::acquire(path);
  if (!guard) return std::unexpected(guard.error());
  auto written = write_locked(path, settings);
  store_lock::release(std::move(*guard));
  return written;
}

std::expected<bool, std::string> edit_settings(const std::function<bool(AppSettings&)>& change) {
  (void)ensure_data_dirs();
  const fs::path path = settings_path();
  auto guard = store_lock::acquire(path);
  if (!guard) return std::unexpected(guard.error());
  FileRead current = read_settings_file(path);
  if (current.state == FileState::Unreadable) return std::unexpected("settings.json is unreadable");
  if (!change(current.record)) return false;
  auto written = write_locked(path, current.record);
  store_lock::release(std::move(*guard));
  if (!written) return std::unexpected(written.error());
  return true;
}

std::expected<void, std::string> update_settings(const std::function<void(AppSettings&)>& change) {
  auto written = edit_settings([&](AppSettings& s) {
    change(s);
    return true;
  });
  if (!written) return std::unexpected(written.error());
  return {};
}

std::expected<void, std::string> save_settings(const AppSettings& settings) {
  (void)ensure_data_dirs();
  return write_settings_file(settings_path(), settings);
}

}  // namespace vorrel::store
