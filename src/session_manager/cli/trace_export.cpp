/*
 * Turns an App session id into the agent's own session id, runs the CLI's `trace` command on it
 * with a new temporary folder as the target, and hands the resulting archive to the caller's save
 * callback. Control runs straight down through run_session_trace_export: the id is checked before
 * it becomes part of a file name or argument list, the process runs under a deadline, and its JSON
 * output is then searched for signs of an upload and for a fallback archive path. The first
 * failure ends the run and travels back as text, with CLI output redacted before it goes into that
 * text.
 */
#include "session_manager/cli/trace_export.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "agent_cli/cli_probe.hpp"
#include "agent_cli/search_path.hpp"
#include "core/clock.hpp"
#include "core/field_limits.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/redact.hpp"
#include "core/temp_area.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"
#include "store/session_id.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::session_manager::trace {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using core::text::trim;

std::string trimmed_text(std::string_view text) {
  return std::string(core::text::trim_unicode(text));
}

// Redaction runs on the whole text and the cut comes last: a secret sliced by the limit might no
// longer be recognised, and its beginning would be shown.
std::string shown_output(std::string_view raw, std::size_t max_chars) {
  const std::string text = core::text::lossy_utf8(raw);
  return core::text::truncate_chars(trimmed_text(redact::redact_secrets(trimmed_text(text))),
                                    max_chars);
}

// A non-blank hint wins without a look at the index and is not compared with the session id.
// Otherwise the first row with the id decides, so a row without an agent session ends the search
// with its own message. `error` is set only when nothing is returned.
std::optional<std::string> agent_session_of(std::string_view session_id,
                                            const std::optional<std::string>& hint,
                                            std::string& error) {
  if (hint && !trimmed_text(*hint).empty()) return trimmed_text(*hint);
  for (const auto& row : store::load_sessions_index()) {
    if (row.id != session_id) continue;
    if (row.agent_session_id && !trimmed_text(*row.agent_session_id).empty())
      return trimmed_text(*row.agent_session_id);
    error =
        "No agent session linked. Start a conversation first so the App has an agent session id.";
    return std::nullopt;
  }
  error = fmt::format("session not found: {}", core::limits::quoted(session_id));
  return std::nullopt;
}

// A folder only this user can enter: the CLI's output path cannot be planted or raced there.
std::expected<fs::path, std::string> private_temp_dir() {
  auto made = core::temp_area::make_dir("vorrel-trace-");
  if (!made) return std::unexpected(fmt::format("Failed to run vorrel trace: {}", made.error()));
  return made;
}

}  // namespace

// One sign of an upload is enough, and "uploaded": false does not veto the others: {"uploaded":
// false, "share_url": "x"} still gives true. Types are checked before each `get`, so an unexpected
// type is passed over instead of throwing.
bool trace_json_indicates_upload(const std::optional<Json>& trace) {
  if (!trace || !trace->is_object()) return false;
  const auto& j = *trace;
  if (auto it = j.find("uploaded"); it != j.end() && it->is_boolean() && it->get<bool>())
    return true;
  if (auto it = j.find("status"); it != j.end() && it->is_string()) {
    // The whole word must match after trimming and folding: " Uploaded " counts, "uploading" does
    // not.
    const auto status = core::text::ascii_lower(trimmed_text(it->get<std::string>()));
    if (status == "uploaded" || status == "ok_uploaded" || status == "upload_complete" ||
        status == "upload-complete")
      return true;
  }
  for (const char* key : {"remote_url", "upload_url", "share_url", "object_path"})
    if (auto it = j.find(key);
        it != j.end() && it->is_string() && !trimmed_text(it->get<std::string>()).empty())
      return true;
  return false;
}

// The path comes back exactly as the CLI wrote it, possibly empty; the caller has to test that it
// exists.
std::optional<std::string> trace_json_local_path(const std::optional<Json>& trace) {
  if (!trace || !trace->is_object()) return std::nullopt;
  auto it = trace->find("local_path");
  if (it == trace->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> snapshot_agent_session(const std::optional<Json>& snapshot) {
  if (!snapshot || !snapshot->is_object()) return std::nullopt;
  auto it = snapshot->find("agentSessionId");
  if (it == snapshot->end() || !it->is_string()) return std::nullopt;
  auto text = trimmed_text(it->get<std::string>());
  if (text.empty()) return std::nullopt;
  return text;
}

std::expected<Json, std::string> run_session_trace_export(
    std::string_view session_id, bool local_only, const std::optional<std::string>& hint,
    const SaveExport& save, std::optional<std::chrono::seconds> time_limit) {
  std::string error;
  auto agent_session = agent_session_of(session_id, hint, error);
  if (!agent_session) return std::unexpected(error);
  // The id names a file and is an argument of the CLI: a plain word, never an option.
  if (!store::is_valid_session_id(*agent_session) || agent_session->starts_with('-'))
    return std::unexpected(fmt::format("invalid agent session id: {}", *agent_session));

  const auto settings = store::load_settings();
  const auto probe = cli_probe::resolve_cli(settings.manual_cli_path);
  if (!probe.found || !probe.path)
    return std::unexpected(std::string("Vorrel Build CLI not found"));

  // Used for names only, the CLI gets the full id. An id shorter than eight characters is taken
  // whole, since `substr` clamps the length.
  const auto short_id = agent_session->substr(0, 8);
  auto folder = private_temp_dir();
  if (!folder) return std::unexpected(folder.error());
  const auto archive =
      *folder / fmt::format("vorrel-trace-{}-{}.tar.gz", short_id,
                            core::time::format_utc(core::clock().now(), "%Y%m%d-%H%M%S"));
  // The `error_code` form keeps a failed removal from throwing over the error that is about to be
  // returned.
  auto drop_folder = [&] {
    std::error_code ec;
    fs::remove_all(*folder, ec);
  };

  // The finished argument list is `trace <id> [--local] -o <archive> --json`; the last option asks
  // for the output that is parsed below.
  core::process::Command command{.program = *probe.path, .args = {"trace", *agent_session}};
  if (local_only) command.args.push_back("--local");
  command.args.insert(command.args.end(), {"-o", archive.string(), "--json"});
  command.env.emplace_back("VORREL_HOME",
                           store::agent_home_dir(settings.session_data_mode).string());
  cli_probe::apply_augmented_path(command);
  // The caller's limit comes first; without one, a local export gets 90 seconds and one that may
  // upload gets 180.
  const auto limit = time_limit ? *time_limit : local_only ? kTraceLimitLocal : kTraceLimitUpload;
  auto ran = core::process::run(command, {.deadline = limit});
  if (!ran) {
    drop_folder();
    return std::unexpected(
        redact::redact_secrets(fmt::format("Failed to run vorrel trace: {}", ran.error())));
  }
  // Tested before `success()`, so that a stopped process is reported as a timeout and not through
  // whatever it had printed so far.
  if (ran->timed_out) {
    drop_folder();
    return std::unexpected(fmt::format("vorrel trace timed out after {}s", limit.count()));
  }
  const auto out = trimmed_text(ran->out), err = trimmed_text(ran->err);
  if (!ran->success()) {
    drop_folder();
    // Both streams are already trimmed, so an error stream of nothing but whitespace gives way to
    // standard output, and that in turn to the fixed text.
    const std::string detail = !err.empty() ? err : !out.empty() ? out : "vorrel trace failed";
    return std::unexpected(shown_output(detail, 1200));
  }
  std::optional<Json> trace;
  // Output that is not JSON is no failure: `trace` stays empty, no upload is reported, and only
  // the archive file itself can satisfy the check below.
  if (auto parsed = core::json::parse(out)) trace = std::move(*parsed);
  const bool uploaded = !local_only && trace_json_indicates_upload(trace);

  std::error_code ec;
  fs::path chosen;
  // The file requested with `-o` is preferred to the path the CLI reports. With `ec`, a file
  // system error counts as "not there" and leads to the next branch.
  if (fs::is_regular_file(archive, ec)) {
    chosen = archive;
  } else if (auto local = trace_json_local_path(trace); local && fs::exists(*local, ec)) {
    chosen = *local;
  } else {
    drop_folder();
    return std::unexpected(
        fmt::format("vorrel trace succeeded but archive missing: {}",
                    shown_output(out.empty() ? "archive file not created" : out, 400)));
  }
  if (!save) return std::unexpected(std::string("save dialog unavailable"));
  // The values follow the field order of SaveRequest by position. Three of them are neighbouring
  // strings, so swapping those fields there would still compile and mix up the texts.
  auto saved = save({chosen,
                     "Save session trace",
                     fmt::format("vorrel-trace-{}.tar.gz", short_id),
                     "Trace archive",
                     {"tar.gz", "gz", "tgz"}});
  if (!saved) return std::unexpected(saved.error());
  // An answer that is not an object passes through untouched; without this test, indexing by key
  // would turn a null into an object and throw on other types. "uploaded" is either true or
  // absent, while "localOnly" is set on every object.
  if (saved->is_object()) {
    (*saved)["localOnly"] = local_only;
    if (uploaded) (*saved)["uploaded"] = true;
  }
  return *saved;
}

}  // namespace vorrel::session_manager::trace
