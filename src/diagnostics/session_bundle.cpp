/*
 * Gathers what the host and the agent CLI hold about one session into a zip, then hands that
 * archive to the save step. The work is split over two threads: the caller takes the runtime
 * snapshot and waits, while a detached thread runs `write_session_bundle` and leaves its result in
 * a shared `Packing`. That struct's mutex decides who owns the outcome, so an archive is either
 * passed on to the save or removed with its folder. While packing, one list of known secrets and
 * one clock reading serve the whole bundle, and the stop token is looked at between steps.
 * Optional sources that are missing leave their entry out, but a failing zip write ends the
 * packing.
 */
#include "diagnostics/session_bundle.hpp"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/field_limits.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "core/time.hpp"
#include "diagnostics/redact.hpp"
#include "diagnostics/support_archive.hpp"
#include "diagnostics/zip_writer.hpp"
#include "platform/dialogs.hpp"
#include "session_manager/cli/session_dir.hpp"
#include "session_manager/registry/runtime_snapshot.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"
#include "store/projects.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::support_bundle {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kNoAgentDir =
    "agent session directory not found (orphan, recycled, or never connected)";
// The probe runs inside the packing, so the time it takes counts against the caller's pack limit.
constexpr auto kBundleCliProbeLimit = std::chrono::seconds(2);

std::string bundle_trimmed(std::string_view text) {
  return std::string(core::text::trim_unicode(text));
}

bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> endings) {
  return std::any_of(endings.begin(), endings.end(),
                     [&](std::string_view e) { return text.ends_with(e); });
}

// Refusals come before the list of accepted endings and look at the whole relative path, not just
// the file name. "Secrets/run.log" is lowered to "secrets/run.log", contains "secret" and is
// dropped although ".log" is accepted. "notes.LOG" passes, since case is removed first, and a name
// with none of the accepted endings is left out.
bool agent_file_wanted(std::string_view relative) {
  const auto lower = core::text::ascii_lower(relative);
  if (lower.ends_with(".lock") || lower.find("secret") != std::string::npos ||
      lower.find("auth.json") != std::string::npos)
    return false;
  if (ends_with_any(lower, {".png", ".jpg", ".jpeg", ".gif", ".webp", ".mp4", ".zip"}))
    return false;
  return ends_with_any(lower, {".json", ".jsonl", ".txt", ".log", ".md"});
}

std::string readme(std::string_view id, std::string_view title, std::string_view generated) {
  return fmt::format(
      "Vorrel App session diagnostic bundle\n"
      "\n"
      "Session: {}\n"
      "Title: {}\n"
      "Generated: {}\n"
      "\n"
      "Contents:\n"
      "- meta.json \u2014 export metadata (app/OS versions)\n"
      "- host/session_meta.json \u2014 App session index row\n"
      "- host/messages.json \u2014 full chat journal (redacted)\n"
      "- host/transcript.md \u2014 human-readable transcript\n"
      "- host/settings.json \u2014 app settings (secrets redacted)\n"
      "- host/runtime.json \u2014 live/parked process snapshot (if attached)\n"
      "- host/project.json \u2014 bound project (if any)\n"
      "- host/cli_probe.json \u2014 Vorrel Build CLI discovery\n"
      "- logs/ \u2014 recent App log files (if present)\n"
      "- agent/ \u2014 Vorrel Build session trail (events, history, terminal logs)\n"
      "\n"
      "Never includes secrets.json, OS keychain material, or raw API keys.\n"
      "Attach this zip when reporting bugs such as early end_turn / mid-task stop.\n",
      id, title, generated);
}

// The code fence a line opens or closes: up to three spaces, then three or more backticks or
// tildes. Empty for any other line.
std::string_view fence_of(std::string_view line) {
  // The indent count stops at three, so a line with four leading spaces still has a space at `at`
  // and is no fence. "  ```cpp" gives the view "```".
  std::size_t at = 0;
  while (at < line.size() && at < 3 && line[at] == ' ') ++at;
  if (at >= line.size() || (line[at] != '`' && line[at] != '~')) return {};
  std::size_t end = at;
  while (end < line.size() && line[end] == line[at]) ++end;
  // The result is a view into `line`, not a copy: `with_fences_closed` subtracts the two data
  // pointers to find what follows the fence.
  return end - at >= 3 ? line.substr(at, end - at) : std::string_view();
}

// A text cut inside a code block (a stopped reply) with its fence closed, so that the transcript
// after it is not read as code; a fence cut before its first line is left out.
std::string with_fences_closed(std::string text) {
  // `open` looks into `text`, so `text` must stay unchanged as long as `open` is in use. An empty
  // `open` means that the scan is outside a code block.
  std::string_view open;
  std::size_t open_at = 0, at = 0;
  // The bound includes `text.size()` so that a last line without a line feed is handled too; `at =
  // end + 1` then passes the size and ends the loop.
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = std::string_view(text).substr(at, end - at);
    const std::string_view fence = fence_of(line);
    // A fence closes the block only if it uses the same character, is at least as long as the
    // opening one and has nothing but white space after it. Inside a block opened with "````", a
    // line "```" is content, and so is "````cpp", because of the word behind it.
    if (open.empty() && !fence.empty()) {
      open = fence;
      open_at = at;
    } else if (!open.empty() && fence.size() >= open.size() && fence[0] == open[0] &&
               core::text::trim(
                   line.substr(static_cast<std::size_t>(fence.data() - line.data()) + fence.size()))
                   .empty()) {
      open = {};
    }
    at = end + 1;
  }
  if (open.empty()) return text;
  // The block is still open here. "Done\n```py" has no line after its fence, so the fence goes and
  // "Done" is left; "a\n```\nx" has a body and gets a further line "```". The added fence repeats
  // the opening run exactly, since a shorter one would not close it.
  const std::size_t body = text.find('\n', open_at);
  if (body == std::string::npos || core::text::trim(std::string_view(text).substr(body)).empty())
    return bundle_trimmed(std::string_view(text).substr(0, open_at));
  const std::string marker(open);
  return text + "\n" + marker;
}

}  // namespace

std::string render_transcript(std::string_view title,
                              const std::optional<TranscriptProject>& project,
                              std::string_view session_id,
                              const std::vector<store::ChatMessageStored>& messages,
                              std::string_view exported_at) {
  // The text is collected as lines and joined at the end. Empty strings in the list stand for
  // blank lines, and pieces such as `content` may themselves hold many lines.
  std::vector<std::string> lines;
  const auto head = bundle_trimmed(title);
  lines.push_back("# " + (head.empty() ? std::string("Untitled") : head));
  lines.emplace_back();
  if (project && !project->name.empty()) lines.push_back("- Project: " + project->name);
  if (project && !project->path.empty()) lines.push_back("- Path: " + project->path);
  lines.push_back("- Session: " + std::string(session_id));
  lines.push_back("- Exported: " + std::string(exported_at));
  lines.insert(lines.end(), {"", "---", ""});
  for (const auto& m : messages) {
    // The content and the thought are closed separately because each is followed by more Markdown:
    // an open fence in the thought would swallow the closing details tag.
    const auto content = with_fences_closed(bundle_trimmed(m.content));
    const auto thought = m.thought ? with_fences_closed(bundle_trimmed(*m.thought)) : std::string();
    // A message with neither text is skipped even when it carries an error flag or a marker.
    if (content.empty() && thought.empty()) continue;
    // A tool message needs content of its own; a thought alone does not give it a section.
    if (m.role == "tool" && content.empty()) continue;
    // A role outside the three known ones is shown under its stored name, so its messages still
    // appear.
    const std::string label = m.role == "user"        ? "User"
                              : m.role == "tool"      ? "Tool"
                              : m.role == "assistant" ? "Assistant"
                                                      : m.role;
    lines.push_back("## " + label);
    lines.push_back("*" + core::time::rfc3339(m.created_at, core::time::UtcSuffix::Offset) + "*");
    lines.emplace_back();
    if (!thought.empty())
      lines.insert(lines.end(),
                   {"<details>", "<summary>Thinking</summary>", "", thought, "", "</details>", ""});
    if (!content.empty()) lines.insert(lines.end(), {content, ""});
    if (m.is_error) lines.insert(lines.end(), {"_error marker_", ""});
    if (m.marker) lines.insert(lines.end(), {"_marker: " + *m.marker + "_", ""});
  }
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += lines[i];
  }
  // Never more than one empty line in a row, message texts included.
  std::string out;
  // `run` counts line feeds in a row and the third and later ones are dropped: "a\n\n\n\nb" counts
  // 1, 2, 3, 4 and becomes "a\n\nb". Any other character, a carriage return included, starts the
  // count again.
  std::size_t run = 0;
  for (char c : joined) {
    run = c == '\n' ? run + 1 : 0;
    if (run <= 2) out += c;
  }
  if (!out.ends_with('\n')) out += '\n';
  return out;
}

// Works in two passes: first the whole tree is walked and each regular file noted, then the notes
// are sorted by time and taken until a limit is hit. Limits applied during the walk would favour
// whichever folder came first over the newest files.
std::vector<AgentFile> choose_agent_files(const fs::path& session_dir) {
  struct Candidate {
    fs::path path;
    fs::file_time_type modified;
    std::string relative;
  };
  // `path` keeps the name's real bytes and is what gets opened, while `relative` is made valid
  // UTF-8 and serves for the filter and the entry name.
  std::vector<Candidate> found;
  // A `std::function` because the lambda calls itself by name for each subfolder.
  std::function<void(const fs::path&, int)> collect = [&](const fs::path& dir, int depth) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    // A folder that cannot be opened adds nothing, and the walk goes on with its siblings.
    if (ec) return;
    for (; it != end; it.increment(ec)) {
      if (ec) return;
      const auto path = dir / it->path().filename();
      std::error_code e;
      // A link is never followed: what it points at may lie anywhere, a key file among them.
      const auto st = fs::symlink_status(path, e);
      if (e || fs::is_symlink(st)) continue;
      if (fs::is_directory(st)) {
        // The session folder has depth 0, so with a limit of 4 the file "a/b/c/d/x.log" is found
        // and "a/b/c/d/e/x.log" is not.
        if (depth + 1 <= kAgentDepth) collect(path, depth + 1);
      } else if (fs::is_regular_file(st)) {
        auto t = fs::last_write_time(path, e);
        if (e) t = fs::file_time_type{};
        auto rel = path.lexically_relative(session_dir).generic_string();
        if (rel.empty()) rel = path.filename().string();
        found.push_back({path, t, core::text::lossy_utf8(rel)});
      }
    }
  };
  collect(session_dir, 0);
  // Files with equal times keep the order in which the walk found them.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.modified > b.modified; });
  std::vector<AgentFile> out;
  std::size_t total = 0;
  for (const auto& c : found) {
    if (out.size() >= kAgentFilesMax || total >= kAgentBytesTotal) break;
    if (!agent_file_wanted(c.relative)) continue;
    std::error_code e;
    const auto size = fs::file_size(c.path, e);
    if (e) continue;
    // A file counts only with the part that will be read from its end. With 786432 bytes as the
    // most per file, eight large logs use up the whole 6291456.
    const auto kept = std::min<std::size_t>(size, kAgentTailBytes);
    // Ends the choice instead of trying smaller, older files. At a total of 6000000, a file of
    // 500000 would make 6500000, so it and everything after it stays out.
    if (total + kept > kAgentBytesTotal && !out.empty()) break;
    total += kept;
    auto rel = c.relative;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    out.push_back({c.path, rel});
  }
  return out;
}

// Errors come back as text for the user. The session must be in the index; project, agent folder,
// settings file and turn lease may each be missing.
std::expected<fs::path, std::string> write_session_bundle(std::string_view raw_id,
                                                          const std::optional<json>& snapshot,
                                                          std::stop_token stop) {
  const auto stopped = [] { return std::unexpected(std::string(kPackingStopped)); };
  const auto id = bundle_trimmed(raw_id);
  if (id.empty()) return std::unexpected(std::string("session id is empty"));
  std::optional<store::SessionMeta> row;
  for (auto& r : store::load_sessions_index())
    if (r.id == id) {
      // The row is moved out of the temporary list, so the search has to end with it. The first
      // match counts.
      row = std::move(r);
      break;
    }
  if (!row) return std::unexpected(fmt::format("session not found: {}", core::limits::quoted(id)));
  if (stop.stop_requested()) return stopped();
  const auto messages = store::load_messages(id);
  if (stop.stop_requested()) return stopped();
  const auto settings = store::load_settings();
  // Stays empty both when the session names no project and when the named one is no longer in the
  // list; `meta.json` then still has the project's id, but null for its name and path.
  std::optional<store::Project> project;
  if (row->project_id)
    for (auto& p : store::load_projects())
      if (p.id == *row->project_id) {
        project = std::move(p);
        break;
      }
  // An empty value is no error here: `agent/resolved.json` then gives the reason in place of the
  // path.
  std::optional<fs::path> agent_dir;
  if (row->agent_session_id && !bundle_trimmed(*row->agent_session_id).empty())
    agent_dir = session_manager::find_cli_session_dir(
        bundle_trimmed(*row->agent_session_id),
        project ? std::optional<std::string_view>(project->path) : std::nullopt,
        settings.session_data_mode);

  if (stop.stop_requested()) return stopped();
  // Read once, so that the metadata, the transcript, the README and the archive's name all give
  // the same moment.
  const auto now = core::clock().now();
  const auto generated = core::time::rfc3339(now, core::time::UtcSuffix::Offset);
  // `known_secrets` reads its sources afresh at each call. Asking once saves that work per entry
  // and masks all of them by the same list.
  const auto secrets = audit_ledger::known_secrets();
  auto zip = zip_writer::ZipWriter::open();
  if (!zip) return std::unexpected("create zip: " + zip.error());
  // Puts the entry's name in front of the zip writer's error, as in "zip write meta.json: …".
  auto add = [&](const std::string& entry,
                 std::string_view bytes) -> std::expected<void, std::string> {
    if (auto added = zip->add(entry, bytes); !added)
      return std::unexpected("zip write " + entry + ": " + added.error());
    return {};
  };
  // Takes the value as a copy, because the masking changes it in place and the caller's record and
  // snapshot must stay as they are.
  auto masked_json = [&](auto value) {
    audit_ledger::mask_json_strings(value, secrets);
    return value.dump(2);
  };
  // A stop is looked at before each entry, so that a stopped packing reads and writes nothing
  // more.
#define VORREL_TRY(expr)                                                                         \
  if (auto r = stop.stop_requested() ? std::expected<void, std::string>(stopped()) : (expr); !r) \
  return std::unexpected(r.error())

  // Absent values are written as null, not left out, so that a reader of the file finds the same
  // keys in each bundle.
  json meta{
      {"agentDirFound", agent_dir.has_value()},
      {"agentSessionId", row->agent_session_id ? json(*row->agent_session_id) : json(nullptr)},
      {"appVersion", VORREL_APP_VERSION},
      {"arch", "x86_64"},
      {"generatedAt", generated},
      {"hasRuntimeSnapshot", snapshot.has_value()},
      {"kind", "session_diagnostic_bundle"},
      {"messageCount", messages.size()},
      {"os", "linux"},
      {"projectId", row->project_id ? json(*row->project_id) : json(nullptr)},
      {"projectName", project ? json(project->name) : json(nullptr)},
      {"projectPath", project ? json(project->path) : json(nullptr)},
      {"sessionDataMode", settings.session_data_mode},
      {"sessionId", id},
      {"sessionTitle", row->title}};
  // `VORREL_TRY` evaluates its argument only when no stop was requested, so work written inside
  // the parentheses, such as masking or the CLI probe, is skipped too. On failure it returns from
  // this function.
  VORREL_TRY(add("meta.json", meta.dump(2)));
  VORREL_TRY(add("host/session_meta.json", masked_json(store::session_meta_to_json(*row))));
  VORREL_TRY(add("host/messages.json",
                 audit_ledger::mask_file_text(store::messages_to_pretty_json(messages), secrets)));
  // Rendered from the plain messages and masked afterwards as one text. The masking that keeps the
  // layout is needed here: `redact_secrets` folds white space and would join the Markdown into one
  // line.
  const auto transcript = render_transcript(
      row->title,
      project ? std::optional<TranscriptProject>({project->name, project->path}) : std::nullopt, id,
      messages, generated);
  VORREL_TRY(add("host/transcript.md", audit_ledger::mask_keeping_layout(transcript, secrets)));
  if (auto text = read_text_file(store::app_data_root() / "settings.json"))
    VORREL_TRY(add("host/settings.json", audit_ledger::mask_file_text(*text, secrets)));
  // The agent's last error is its own text and may quote a key it was given.
  if (snapshot) VORREL_TRY(add("host/runtime.json", masked_json(*snapshot)));
  // `ec` only keeps the test from throwing; a lease that is missing or cannot be examined simply
  // gives no entry.
  std::error_code ec;
  const auto lease = store::session_dir(id) / "turn_lease.json";
  if (fs::is_regular_file(lease, ec))
    if (auto text = read_text_file(lease))
      VORREL_TRY(add("host/turn_lease.json", audit_ledger::mask_file_text(*text, secrets)));
  if (project)
    VORREL_TRY(
        add("host/project.json",
            json{{"id", project->id},
                 {"name", project->name},
                 {"path", project->path},
                 {"permissionPolicy",
                  project->permission_policy ? json(*project->permission_policy) : json(nullptr)},
                 {"trusted", project->trusted}}
                .dump(2)));
  VORREL_TRY(add("host/cli_probe.json",
                 probe_cli_with_timeout(settings.manual_cli_path, kBundleCliProbeLimit).dump(2)));
  VORREL_TRY(add_recent_logs(*zip, secrets));
  if (agent_dir)
    for (const auto& file : choose_agent_files(*agent_dir)) {
      // The macro below looks at the stop only when the entry is added, after the file was opened
      // and read. This check comes before that reading.
      if (stop.stop_requested()) return stopped();
      // Opened by the finder's rule: a file swapped for a link meanwhile is left out.
      auto opened = session_manager::cli_sessions::open_session_file(
          session_manager::cli_sessions::cli_sessions_root(settings.session_data_mode), file.path);
      // Files can vanish or change between the choice and this point, so one that does not open,
      // or does not read, costs its own entry and not the bundle.
      if (!opened) continue;
      // Only the end of a long file is taken. Should it begin inside a JSON line, that line does
      // not parse, and `mask_file_text` masks it as plain text.
      auto tail = read_tail_text_from(*opened, file.path, kAgentTailBytes);
      if (!tail) continue;
      VORREL_TRY(add("agent/" + file.relative, audit_ledger::mask_file_text(*tail, secrets)));
    }
  // Written in both cases, so that a bundle without agent files tells a missing folder apart from
  // one that had nothing to take.
  VORREL_TRY(add("agent/resolved.json",
                 (agent_dir ? json{{"pathExists", true}, {"resolvedPath", agent_dir->string()}}
                            : json{{"pathExists", false}, {"reason", kNoAgentDir}})
                     .dump(2)));
  VORREL_TRY(add("README.txt", readme(id, row->title, generated)));
#undef VORREL_TRY
  auto bytes = zip->finish();
  if (!bytes) return std::unexpected("finish zip: " + bytes.error());
  const auto name = fmt::format("vorrel-app-session-{}-{}.zip", core::text::truncate_chars(id, 8),
                                core::time::format_utc(now, "%Y%m%d-%H%M%S"));
  // The last look before the archive is saved. A stop that comes later is handled by the packing
  // thread, which removes the saved file's whole parent folder; the archive must therefore lie in
  // a folder of its own.
  if (stop.stop_requested()) return stopped();
  return save_archive("vorrel-app-session-", name, *bytes);
}

commands::Answer<core::records::ExportSaved> export_session_bundle_with(
    SessionBundleArgs args, const export_save::AskWhere& ask, const export_save::Reveal& reveal,
    std::chrono::milliseconds pack_limit, const export_save::Offer& offer) {
  // Checked here as well as in `write_session_bundle`, so that a blank id fails before a thread is
  // started.
  const auto id = bundle_trimmed(args.session_id);
  if (id.empty()) return std::unexpected(std::string("session id is empty"));
  // Taken on the caller's thread and copied into the packing thread, which therefore never touches
  // the manager. Without a manager the bundle has no `host/runtime.json`.
  std::optional<json> snapshot;
  if (args.mgr) snapshot = session_manager::process::runtime_snapshot_for_export(args.mgr, id);
  // The packing runs on a thread of its own so that a slow disk cannot hold the answer past
  // the limit. Past the limit, or at the quit, it is told to stop, and an archive it still
  // finishes is removed, not left behind.
  struct Packing {
    // Guards `result`, and orders the thread's check of the stop against the caller's giving up.
    std::mutex mutex;
    // The `_any` kind is needed because only it can wait with a stop token.
    std::condition_variable_any changed;
    std::optional<std::expected<fs::path, std::string>> result;
    std::stop_source stop;
  };
  // Shared, since the caller may return at the limit while the thread still runs and uses it.
  auto packing = std::make_shared<Packing>();
  auto running = begin_packing(packing->stop);
  if (!running) return std::unexpected(std::string(kPackingStopped));
  // The thread holds all it uses; the quit waits for it until `running` is dropped with it.
  const bool started = core::start_detached_thread(
      "session-bundle-pack", [packing, id, snapshot, running = std::move(running)] {
        // Runs without the lock; holding it would keep the waiting caller from returning at its
        // limit.
        auto result = write_session_bundle(id, snapshot, packing->stop.get_token());
        {
          std::lock_guard lock(packing->mutex);
          // The check and the publishing share one hold of the lock. Either the stop is seen here
          // and the archive goes, or the result is in place before the caller can give up, and the
          // caller takes it.
          if (packing->stop.stop_requested()) {
            if (result) {
              std::error_code ec;
              fs::remove_all(result->parent_path(), ec);
            }
            result = std::unexpected(std::string(kPackingStopped));
          }
          packing->result = std::move(result);
        }
        packing->changed.notify_all();
      });
  if (!started) return std::unexpected(std::string("could not start the packing"));
  std::unique_lock lock(packing->mutex);
  // Gives the predicate's value: a result that is already there wins over a stop or an expired
  // limit, and false means that there is none yet.
  if (!packing->changed.wait_for(lock, packing->stop.get_token(), pack_limit,
                                 [&] { return packing->result.has_value(); })) {
    // Has to be read before the request below, after which it would be true for a plain timeout as
    // well.
    const bool quitting = packing->stop.stop_requested();
    // Under the lock: the packing sees the stop when it answers, and removes what it made.
    packing->stop.request_stop();
    if (quitting) return std::unexpected(std::string(kPackingStopped));
    return std::unexpected(std::string(
        "diagnostic export timed out while packing files (90s). Try again or free disk."));
  }
  // The result is moved out under the lock, which is then released so that it is not held during
  // the save dialog.
  auto archive = std::move(*packing->result);
  lock.unlock();
  if (!archive) return std::unexpected(archive.error());
  return export_save::save_export_file_with(
      {.staged = *archive,
       .title = "Save session diagnostic bundle",
       .default_name = fmt::format("vorrel-app-session-{}.zip", core::text::truncate_chars(id, 8)),
       .filter_name = "Zip",
       .extensions = {"zip"}},
      ask, reveal, offer);
}

// `args` is moved inside the callback, so the callback is good for a single call.
commands::Answer<core::records::ExportSaved> export_session_bundle_command(
    App& app, const commands::Caller& caller, SessionBundleArgs args) {
  const auto offer = export_save::page_download_offer(app, caller);
  return export_save::with_caller_dialogs(
      app, caller, [&](const export_save::AskWhere& ask, const export_save::Reveal& reveal) {
        return export_session_bundle_with(std::move(args), ask, reveal, kSessionBundlePackLimit,
                                          offer);
      });
}

}  // namespace vorrel::support_bundle
