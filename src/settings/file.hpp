#pragma once
// `settings.json` in the data root: loading (with the one-time migrations) and saving. Settings
// are never cached: every user loads a fresh record and saves the whole record back.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "settings/record.hpp"

namespace vorrel::store {

using settings::AppSettings;

std::filesystem::path settings_path();

// Never fails: a missing, blank, unreadable or damaged file gives `AppSettings::defaults()`.
// Runs the pending one-time migrations and writes their results back (write failures ignored).
// A migrating load holds the store lock of `settings.json` from its re-read to its last write.
AppSettings load_settings();

// Ensures the data folders (failure ignored) and writes `settings.json`.
std::expected<void, std::string> save_settings(const AppSettings& settings);

// Writes the record's pretty form to `path` under its store lock with an atomic replacement. A
// damaged file at `path` is first set aside under its quarantine name; when that fails nothing is
// written and the error is returned.
std::expected<void, std::string> write_settings_file(const std::filesystem::path& path,
                                                     const AppSettings& settings);

// Applies `change` to the stored record and writes it back, both under the store lock of
// `settings.json`, so that a save made meanwhile is not lost. An unreadable file is left alone.
std::expected<void, std::string> update_settings(const std::function<void(AppSettings&)>& change);
// As `update_settings`, except that nothing is written when `change` answers false; answers
// whether the record was written.
std::expected<bool, std::string> edit_settings(const std::function<bool(AppSettings&)>& change);

// The settings rule of the one-time effort raise for one session or project row: true when the
// row's effort "high" becomes "xhigh" (texts trimmed; `fallback_model` is the settings model).
bool effort_row_needs_xhigh(const std::optional<std::string>& model,
                            const std::optional<std::string>& effort,
                            const std::optional<std::string>& fallback_model);

// Called by the workflows migration with the record's session data mode and `true`, to turn the
// agent home's workflow switch on. The loader is called from every area, so the application
// installs this once, process-wide, before the first load; unset, the switch stays as it is.
using WorkflowsSync = std::function<void(std::string_view session_data_mode, bool enabled)>;
void set_workflows_sync(WorkflowsSync sync);

}  // namespace vorrel::store
