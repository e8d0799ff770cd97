/*
 * Exports a session through the agent CLI, either as Markdown text in the answer or as a trace
 * archive that the user saves. Both ways trim the app's session id, ask the running manager for a
 * hint and let `linked_agent_session` settle which agent session is meant before anything is run.
 * The Markdown way runs the CLI in a private folder and prefers the file it writes over what it
 * prints. The trace way passes a save callback to the trace run and builds its answer from the
 * record that callback kept and the marks the run returned.
 */
#include "diagnostics/session_exports.hpp"

#include <fcntl.h>

#include <cerrno>

#include <fmt/format.h>

#include "agent_cli/cli_exec.hpp"
#include "agent_cli/cli_probe.hpp"
#include "core/clock.hpp"
#include "core/field_limits.hpp"
#include "core/fs.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "diagnostics/export_save.hpp"
#include "diagnostics/redact.hpp"
#include "session_manager/cli/trace_export.hpp"
#include "session_manager/registry/runtime_snapshot.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::session_exports {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kNoAgentSession =
    "No agent session linked. Start a conversation first so the App has an agent session id.";

std::string export_trimmed(std::string_view text) {
  return std::string(core::text::trim_unicode(text));
}

// A CLI failure as shown: masked, trimmed, at most 1200 characters.
std::string shown_failure(std::string_view text) {
  // The order matters: cutting first could leave part of a secret at the end, which no longer
  // matches by value. Trimming follows the masking because `redact_secrets` ends its result with a
  // space.
  return core::text::truncate_chars(export_trimmed(audit_ledger::redact_secrets(text)), 1200);
}

std::expected<std::string, std::string> trimmed_session_id(std::string_view raw) {
  auto id = export_trimmed(raw);
  if (id.empty()) return std::unexpected(std::string("session id is empty"));
  return id;
}

// The CLI's file, read once whole (a Markdown export is far below the page's own limit).
std::expected<std::string, std::string> read_export(const fs::path& file) {
  // `O_NOFOLLOW` makes the open fail if the CLI's output name is a symbolic link, so the text
  // cannot come from a file elsewhere.
  core::fs::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  // `errno` must be read before any other call can change it.
  if (!fd) return std::unexpected(core::fs::error_text(errno));
  auto text = core::fs::read_up_to(fd.get(), export_save::kMaxExportBytes);
  if (!text) return std::unexpected(core::fs::error_text(text.error()));
  return *text;
}

}  // namespace

// An empty result is no failure: `linked_agent_session` then uses the id stored in the index row.
std::optional<std::string> snapshot_hint(
    const std::shared_ptr<session_manager::SessionManager>& mgr, const std::string& session_id) {
  if (!mgr) return std::nullopt;
  return session_manager::trace::snapshot_agent_session(
      session_manager::process::runtime_snapshot_for_export(mgr, session_id));
}

std::expected<std::string, std::string> linked_agent_session(const std::string& session_id,
                                                             const std::optional<std::string>& hint,
                                                             const ValidateAgentSession& validate) {
  // The row is required even when a hint is given, so a session that is not in the index cannot be
  // exported through a live process alone.
  std::optional<store::SessionMeta> row;
  for (auto& r : store::load_sessions_index())
    if (r.id == session_id) {
      row = std::move(r);
      break;
    }
  if (!row)
    return std::unexpected(fmt::format("session not found: {}", core::limits::quoted(session_id)));
  std::string agent_session;
  // The live snapshot's id goes before the stored one. A hint of white space counts as none and
  // falls through to the row.
  if (hint && !export_trimmed(*hint).empty())
    agent_session = export_trimmed(*hint);
  else if (row->agent_session_id && !export_trimmed(*row->agent_session_id).empty())
    agent_session = export_trimmed(*row->agent_session_id);
  else
    return std::unexpected(std::string(kNoAgentSession));
  // The id is an argument of the CLI and part of a file name: never an option, never a path.
  if (validate) {
    auto valid = validate(agent_session);
    if (!valid) return std::unexpected(valid.error());
    // The validator's answer replaces the id, so later steps use the form it returned.
    agent_session = *valid;
  }
  // Tested last, on the value that is really used, and also when no validator was given. An id
  // such as "-h" would otherwise stand where the CLI reads its options.
  if (agent_session.starts_with('-'))
    return std::unexpected(std::string("invalid agent_session_id"));
  return agent_session;
}

// The answer holds either non-blank Markdown or an error; the CLI's own messages pass through
// `shown_failure` first.
std::expected<core::records::SessionCliExport, std::string> run_cli_export(
    const CliExportInput& in) {
  auto linked = linked_agent_session(in.session_id, in.snapshot_hint, in.validate);
  if (!linked) return std::unexpected(linked.error());
  const std::string agent_session = *linked;

  const auto settings = store::load_settings();
  const auto probe = cli_probe::resolve_cli(settings.manual_cli_path);
  if (!probe.found || !probe.path)
    return std::unexpected(std::string("Vorrel Build CLI not found"));

  auto dir = export_save::make_private_dir("vorrel-export-");
  if (!dir) return std::unexpected(shown_failure("Failed to run vorrel export: " + dir.error()));
  // From here on each return has to come after a call of this, or the private folder stays behind.
  // An error while removing is ignored so that it does not hide the real outcome.
  auto drop_dir = [&] {
    std::error_code ec;
    fs::remove_all(*dir, ec);
  };
  const auto out_file =
      *dir / fmt::format("vorrel-export-{}-{}.md", core::text::truncate_chars(agent_session, 8),
                         core::time::format_utc(core::clock().now(), "%Y%m%d-%H%M%S"));
  auto command = cli_exec::build_command(
      {.program = *probe.path,
       .args = {"export", agent_session, core::text::lossy_utf8(out_file.string())},
       .steps = {cli_exec::EnvStep::VorrelHome, cli_exec::EnvStep::Path},
       .vorrel_home = store::agent_home_dir(settings.session_data_mode)});
  auto ran = core::process::run(
      command, {.deadline = in.limit, .max_output_bytes = cli_exec::kMaxCliOutputBytes});
  // No result at all means that the run itself failed; a CLI that ran and answered with an error
  // is handled further down.
  if (!ran) {
    drop_dir();
    return std::unexpected(shown_failure("Failed to run vorrel export: " + ran.error()));
  }
  // Looked at before the exit status, so that an overrun is reported as such and not as a general
  // failure. The cast cuts fractions: a limit of 1500 ms reads "1s".
  if (ran->timed_out) {
    drop_dir();
    return std::unexpected(
        fmt::format("vorrel export timed out after {}s",
                    std::chrono::duration_cast<std::chrono::seconds>(in.limit).count()));
  }
  // Both streams may hold broken bytes, so they are made valid UTF-8 before they are trimmed or
  // shown.
  const auto out = export_trimmed(core::text::lossy_utf8(ran->out));
  const auto err = export_trimmed(core::text::lossy_utf8(ran->err));
  if (!ran->success()) {
    drop_dir();
    // The error stream is preferred, then the normal output, then a fixed text, so the message is
    // not blank when the CLI fails silently.
    return std::unexpected(shown_failure(!err.empty()   ? err
                                         : !out.empty() ? out
                                                        : "vorrel export failed"));
  }
  std::string markdown;
  std::error_code ec;
  // The test does not follow from the exit status: a CLI that succeeds without writing the file is
  // still served by its printed output below.
  if (fs::is_regular_file(out_file, ec)) {
    auto text = read_export(out_file);
    // Dropped as soon as the text is in memory, which covers the two error returns that follow.
    drop_dir();
    if (!text)
      return std::unexpected(shown_failure("Failed to read vorrel export output: " + text.error()));
    // Stricter than for printed output: a file with broken bytes is refused, not repaired.
    if (!core::text::is_valid_utf8(*text))
      return std::unexpected(std::string("Failed to read vorrel export output: invalid UTF-8"));
    markdown = std::move(*text);
  } else {
    drop_dir();
    if (out.empty())
      return std::unexpected(std::string("vorrel export succeeded but produced no markdown"));
    markdown = out;
  }
  // Only the file's text can be blank here, since `out` was trimmed and found non-empty before it
  // was taken.
  if (export_trimmed(markdown).empty())
    return std::unexpected(std::string("vorrel export produced empty markdown"));
  return core::records::SessionCliExport{.agent_session_id = agent_session,
                                         .markdown = std::move(markdown)};
}

commands::Answer<core::records::SessionCliExport> session_cli_export_command(
    const ValidateAgentSession& validate, CliExportArgs args) {
  auto id = trimmed_session_id(args.session_id);
  if (!id) return std::unexpected(id.error());
  return run_cli_export(
      {.session_id = *id, .snapshot_hint = snapshot_hint(args.mgr, *id), .validate = validate});
}

commands::Answer<core::records::TraceExportSaved> session_trace_export_with(
    TraceExportArgs args, const export_save::AskWhere& ask, const export_save::Reveal& reveal,
    const ValidateAgentSession& validate, const export_save::Offer& offer) {
  auto id = trimmed_session_id(args.session_id);
  if (!id) return std::unexpected(id.error());
  // The agent session is checked here, before anything runs, as for the Markdown export.
  auto linked = linked_agent_session(*id, snapshot_hint(args.mgr, *id), validate);
  if (!linked) return std::unexpected(linked.error());
  // The trace run hands its archive to the save and marks the answer; the saved record is kept
  // here so that the answer is built from it, with the run's marks.
  std::optional<core::records::ExportSaved> saved;
  auto marked = session_manager::trace::run_session_trace_export(
      *id, args.local_only.value_or(true), *linked,
      [&](const session_manager::trace::SaveRequest& r)
          -> std::expected<nlohmann::json, std::string> {
        auto done = export_save::save_export_file_with(
            {r.archive, r.title, r.default_name, r.filter_name, r.extensions}, ask, reveal, offer);
        // A failed save goes back through the trace run, which decides what error it answers with.
        if (!done) return std::unexpected(done.error());
        saved = *done;
        return core::records::to_json<nlohmann::json>(*done);
      });
  if (!marked) return std::unexpected(marked.error());
  // The run can succeed without having called the save, and then there is no record to answer
  // from.
  if (!saved) return std::unexpected(std::string("save dialog unavailable"));
  // A mark that is missing or not a boolean counts as not given, so `get<bool>` is not reached
  // with a wrong type.
  auto flag = [&](const char* key) -> std::optional<bool> {
    auto it = marked->find(key);
    if (it == marked->end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  // `local_only` takes the run's mark, then the caller's wish, then true. `uploaded` is either
  // true or absent: a mark of false is left out just like a missing one.
  return core::records::TraceExportSaved{
      .ok = saved->ok,
      .path = std::move(saved->path),
      .size_bytes = saved->size_bytes,
      .download = std::move(saved->download),
      .local_only = flag("localOnly").value_or(args.local_only.value_or(true)),
      .uploaded = flag("uploaded") == true ? std::optional<bool>(true) : std::nullopt};
}

commands::Answer<core::records::TraceExportSaved> session_trace_export_command(
    const ValidateAgentSession& validate, App& app, const commands::Caller& caller,
    TraceExportArgs args) {
  // Made before the dialogs are set up and captured by reference, so it has to live until
  // `with_caller_dialogs` returns.
  const auto offer = export_save::page_download_offer(app, caller);
  return export_save::with_caller_dialogs(
      app, caller, [&](const export_save::AskWhere& ask, const export_save::Reveal& reveal) {
        return session_trace_export_with(std::move(args), ask, reveal, validate, offer);
      });
}

}  // namespace vorrel::session_exports
