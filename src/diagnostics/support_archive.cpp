/*
 * Packs the support ZIP: texts are gathered, masked where they may hold secrets, added to the
 * archive one by one, and the finished bytes go into a private folder whose file is handed on to
 * be saved. Around this runs a registry of work in progress, shared by all threads behind one
 * mutex. An export registers before it packs and drops its handle before the save dialog; the quit
 * sets a flag, requests a stop and waits for the registry to empty. Failures come back as error
 * texts that name the step.
 */
#include "diagnostics/support_archive.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <vector>

#include "agent_cli/cli_probe.hpp"
#include "core/clock.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "core/time.hpp"
#include "diagnostics/doctor.hpp"
#include "diagnostics/export_save.hpp"
#include "diagnostics/redact.hpp"
#include "diagnostics/zip_writer.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"
#include "store/projects.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::support_bundle {

namespace fs = std::filesystem;

namespace {

// Reported in meta.json as whole seconds, so a limit below one second would be shown as 0.
constexpr auto kCliProbeLimit = std::chrono::seconds(2);

constexpr const char* kReadme =
    "Vorrel App support bundle\n"
    "\n"
    "Contents:\n"
    "- doctor.json \u2014 health checks (paths only, no keys)\n"
    "- settings.json \u2014 app settings with secrets redacted\n"
    "- meta.json \u2014 app/OS/CLI versions and counts (CLI probe may be skipped on timeout)\n"
    "- stall-timeline.json \u2014 optional Reliability-center stall snapshot (redacted)\n"
    "- logs/ \u2014 recent log files (redacted, size-capped)\n"
    "\n"
    "This archive never includes secrets.json or account auth snapshots.\n"
    "Full chat journals use session \u2192 Export diagnostic package (separate zip).\n";

// The packings still running. Never destroyed: a packing that outlived the quit's wait still
// reports its end here while the process exits.
struct Packings {
  // Guards all the fields below.
  std::mutex mutex;
  std::condition_variable ended;
  // Keyed by the handle's id. A copied stop source shares its state, so a request made here
  // reaches the token that the packing polls.
  std::map<std::uint64_t, std::stop_source> running;
  // Raised before use, so the first id is 1 and a new packing does not take the id of an earlier
  // one.
  std::uint64_t last_id = 0;
  bool quitting = false;
};

// The static local is initialised once even when two threads arrive together.
Packings& packings() {
  static Packings* const registry = new Packings;
  return *registry;
}

std::expected<void, std::string> packing_stopped() {
  return std::unexpected(std::string(kPackingStopped));
}

}  // namespace

// The flag is tested and the entry added under the same lock. A packing is therefore either in the
// map when `stop_packings` walks it, or it gets null; it cannot slip in between.
std::shared_ptr<const RunningPacking> begin_packing(std::stop_source stop) {
  auto& p = packings();
  std::lock_guard lock(p.mutex);
  if (p.quitting) return nullptr;
  const auto id = ++p.last_id;
  // `make_shared` could not reach the private constructor; this function can, as a friend.
  std::shared_ptr<const RunningPacking> running(new RunningPacking(id));
  p.running.emplace(id, std::move(stop));
  return running;
}

// Runs when the last copy of the handle goes, on whichever thread held it. That thread must not
// hold the registry's mutex, as it is locked here.
RunningPacking::~RunningPacking() {
  auto& p = packings();
  {
    std::lock_guard lock(p.mutex);
    p.running.erase(id_);
  }
  // Notified after the unlock, so that a woken waiter need not block on the mutex at once.
  p.ended.notify_all();
}

bool stop_packings(std::chrono::milliseconds wait) {
  auto& p = packings();
  std::unique_lock lock(p.mutex);
  p.quitting = true;
  for (auto& [id, stop] : p.running) stop.request_stop();
  // The wait releases the mutex, which lets the ending packings erase themselves. An empty map
  // answers true without waiting; at the time limit the answer is whether the map is empty by
  // then.
  return p.ended.wait_for(lock, wait, [&] { return p.running.empty(); });
}

void allow_packings_again_for_tests() {
  auto& p = packings();
  std::lock_guard lock(p.mutex);
  p.quitting = false;
}

// The archive is the only file in its folder, so a caller can dispose of both by removing the
// parent of the returned path.
std::expected<fs::path, std::string> save_archive(std::string_view prefix, const std::string& name,
                                                  std::string_view bytes) {
  // A private folder of our own: nothing planted at a guessable name can be followed.
  auto dir = export_save::make_private_dir(prefix);
  if (!dir) return std::unexpected("create zip: " + dir.error());
  const fs::path path = *dir / name;
  if (auto written = core::fs::atomic_write(path, bytes, {.mode = 0600, .exact_mode = true});
      !written) {
    std::error_code ec;
    fs::remove_all(*dir, ec);
    return std::unexpected("create zip: " + core::fs::error_text(written.error().code));
  }
  return path;
}

// A missing file, a failed read and invalid UTF-8 all give the same empty answer;
// `write_support_bundle` then leaves the settings entry out and goes on.
std::optional<std::string> read_text_file(const fs::path& path) {
  core::fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  auto bytes = core::fs::read_up_to(fd.get(), 16 * 1024 * 1024);
  if (!bytes || !core::text::is_valid_utf8(*bytes)) return std::nullopt;
  return *bytes;
}

namespace {

bool secret_looking_name(std::string_view name) {
  // Matches anywhere in the name and in any ASCII case, so "OAuth.log" is left out, and so is
  // "author.log".
  const auto lower = core::text::ascii_lower(name);
  return lower.find("secret") != std::string::npos || lower.find("auth") != std::string::npos ||
         lower.find("token") != std::string::npos;
}

// Cut at a character boundary at or before `limit` bytes.
std::string cut_bytes(std::string_view text, std::size_t limit) {
  return core::text::cut_at_char_boundary(std::string(text), limit);
}

}  // namespace

std::expected<std::string, std::string> read_tail_text(const fs::path& path, std::size_t limit) {
  core::fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected("open " + path.string() + ": " + core::fs::error_text(errno));
  return read_tail_text_from(fd, path, limit);
}

std::expected<std::string, std::string> read_tail_text_from(const core::fs::UniqueFd& fd,
                                                            const fs::path& path,
                                                            std::size_t limit) {
  // Seeking to the end gives the size but moves the offset, which is why a second seek must follow
  // before the read.
  const off_t size = ::lseek(fd.get(), 0, SEEK_END);
  if (size < 0)
    return std::unexpected("seek " + path.string() + ": " + core::fs::error_text(errno));
  const auto total = static_cast<std::size_t>(size);
  // With 600000 bytes and a limit of 524288, reading starts at 75712, and that is also the number
  // shown in the truncation note. A file of exactly `limit` bytes is read whole, with no note.
  const std::size_t start = total > limit ? total - limit : 0;
  if (::lseek(fd.get(), static_cast<off_t>(start), SEEK_SET) < 0)
    return std::unexpected("seek " + path.string() + ": " + core::fs::error_text(errno));
  // Still capped at `limit`, so a log that grows after its size was taken cannot enlarge the
  // result.
  auto bytes = core::fs::read_up_to(fd.get(), limit);
  if (!bytes)
    return std::unexpected("read " + path.string() + ": " + core::fs::error_text(bytes.error()));
  std::string out;
  if (start > 0)
    out = "[\u2026truncated " + std::to_string(start) + " bytes from start of " +
          path.filename().string() + "\u2026]\n";
  // The start offset is a byte count and can fall inside a multi-byte character; the stray bytes
  // left at the front are replaced rather than failing the read.
  out += core::text::lossy_utf8(*bytes);
  return out;
}

nlohmann::json probe_cli_with_timeout(const std::optional<std::string>& manual_path,
                                      std::chrono::milliseconds limit) {
  // Shared with the thread, so a probe that answers after this function has returned still has a
  // promise to set. The future comes from a promise, not `std::async`, so dropping it does not
  // block.
  auto done = std::make_shared<std::promise<nlohmann::json>>();
  auto answer = done->get_future();
  // The probe may outlive the wait; it then finishes on its own thread and is dropped, and the
  // quit waits for it like for a packing.
  auto running = begin_packing();
  const bool started =
      running && core::start_detached_thread("support-cli-probe", [done, manual_path, running] {
        done->set_value(cli_probe::probe_cli_json(manual_path));
      });
  // From here only the thread's copy keeps the registration, which thus ends with the probe and
  // not with this wait.
  running.reset();
  // When registration was refused or no thread started, there is nothing to wait for and the
  // timeout record is answered at once.
  if (started && answer.wait_for(limit) == std::future_status::ready) return answer.get();
  return nlohmann::json{
      {"found", nullptr},
      {"reason", "cli_probe_timeout"},
      {"skipped", true},
      {"timeoutSecs", std::chrono::duration_cast<std::chrono::seconds>(limit).count()}};
}

std::expected<std::vector<LogFileCandidate>, std::string> list_log_files(const fs::path& logs) {
  std::vector<LogFileCandidate> found;
  std::error_code ec;
  fs::directory_iterator it(logs, ec), end;
  if (ec) return std::unexpected("read logs: " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected("read logs: " + ec.message());
    // Separate from `ec`, so an entry that vanishes while being looked at is skipped and does not
    // fail the listing.
    std::error_code e;
    if (!fs::is_regular_file(it->path(), e)) continue;
    auto t = fs::last_write_time(it->path(), e);
    if (!e) found.push_back({it->path(), t});
  }
  return found;
}

std::expected<void, std::string> add_log_files(zip_writer::ZipWriter& zip,
                                               std::vector<LogFileCandidate> found,
                                               const std::vector<std::string>& secrets) {
  // Newest first; files with equal times keep the order of the listing.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.modified > b.modified; });
  // The cap counts candidates, not entries added: if two of the 12 newest are passed over, ten
  // logs are packed and the thirteenth is not drawn in.
  for (std::size_t i = 0; i < found.size() && i < kLogFiles; ++i) {
    const auto file = found[i].path.filename().string();
    const std::string log_name =
        core::text::is_valid_utf8(file) ? file : "log-" + std::to_string(i) + ".txt";
    if (secret_looking_name(log_name)) continue;
    auto tail = read_tail_text(found[i].path, kLogTailBytes);
    if (!tail) {
      // Gone since the listing (the temporary file of a record the host rewrote meanwhile): passed
      // over, as a file is at the listing; any other failure ends the export.
      std::error_code gone;
      // `gone` stays clear when the file is simply absent. If it is set, the check itself failed,
      // and the read error is reported.
      if (!fs::exists(found[i].path, gone) && !gone) continue;
      return std::unexpected(tail.error());
    }
    if (auto added = zip.add("logs/" + log_name, audit_ledger::mask_file_text(*tail, secrets));
        !added)
      return std::unexpected("zip log " + log_name + ": " + added.error());
  }
  return {};
}

std::expected<void, std::string> add_recent_logs(zip_writer::ZipWriter& zip,
                                                 const std::vector<std::string>& secrets) {
  const fs::path logs = store::app_data_root() / "logs";
  std::error_code ec;
  if (!fs::is_directory(logs, ec)) return {};
  auto found = list_log_files(logs);
  if (!found) return std::unexpected(found.error());
  return add_log_files(zip, std::move(*found), secrets);
}

std::expected<fs::path, std::string> write_support_bundle(
    const std::string& doctor_text, const std::optional<std::string>& stall_snapshot,
    std::stop_token stop) {
  const fs::path root = store::app_data_root();
  // Taken once, so the file name and `generatedAt` agree: 14:07:09 UTC on 5 March 2024 gives
  // "vorrel-app-support-20240305-140709.zip".
  const auto now = core::clock().now();
  const std::string name =
      "vorrel-app-support-" + core::time::format_utc(now, "%Y%m%d-%H%M%S") + ".zip";
  const auto secrets = audit_ledger::known_secrets();
  auto zip = zip_writer::ZipWriter::open();
  if (!zip) return std::unexpected("create zip: " + zip.error());
  auto add = [&](const std::string& label, const std::string& entry,
                 std::string_view bytes) -> std::expected<void, std::string> {
    if (auto added = zip->add(entry, bytes); !added)
      return std::unexpected("zip " + label + ": " + added.error());
    return {};
  };
  // A stop is looked at before each entry, so that a stopped packing reads and writes nothing
  // more.
#define VORREL_TRY(expr)                                               \
  if (auto r = stop.stop_requested() ? packing_stopped() : (expr); !r) \
  return std::unexpected(r.error())
  // The argument sits in the untaken branch of the macro's conditional once a stop is requested,
  // so the masking is skipped as well as the write.
  VORREL_TRY(add("doctor", "doctor.json", audit_ledger::mask_file_text(doctor_text, secrets)));
  if (auto settings_text = read_text_file(root / "settings.json"))
    VORREL_TRY(
        add("settings", "settings.json", audit_ledger::mask_file_text(*settings_text, secrets)));

  const auto settings = store::load_settings();
  // A blank snapshot counts as none, which also sets `hasStallTimeline` to false. Trimming comes
  // before the cut, so outer white space does not use up the limit.
  const std::optional<std::string> stall =
      stall_snapshot && !core::text::trim_unicode(*stall_snapshot).empty()
          ? std::optional<std::string>(
                cut_bytes(core::text::trim_unicode(*stall_snapshot), kStallSnapshotBytes))
          : std::nullopt;
  // Looked at here too, because the CLI probe below can take two seconds and runs before the next
  // macro check.
  if (stop.stop_requested()) return std::unexpected(std::string(kPackingStopped));
  std::error_code ec;
  nlohmann::json meta = nlohmann::json::object();
  meta["appVersion"] = VORREL_APP_VERSION;
  meta["arch"] = "x86_64";
  meta["cli"] = probe_cli_with_timeout(settings.manual_cli_path, kCliProbeLimit);
  meta["dataRootExists"] = fs::is_directory(root, ec);
  meta["generatedAt"] = core::time::rfc3339(now, core::time::UtcSuffix::Offset);
  meta["hasStallTimeline"] = stall.has_value();
  meta["os"] = "linux";
  meta["projectCount"] = store::load_projects().size();
  meta["sessionCount"] = store::load_sessions_index().size();
  VORREL_TRY(add("meta", "meta.json", meta.dump(2)));
  if (stall)
    VORREL_TRY(add("stall-timeline", "stall-timeline.json",
                   audit_ledger::mask_file_text(*stall, secrets)));

  VORREL_TRY(add_recent_logs(*zip, secrets));
  VORREL_TRY(add("readme", "README.txt", kReadme));
#undef VORREL_TRY
  auto bytes = zip->finish();
  if (!bytes) return std::unexpected("finish zip: " + bytes.error());
  // The last look before anything of the archive is saved under its name.
  if (stop.stop_requested()) return std::unexpected(std::string(kPackingStopped));
  return save_archive("vorrel-app-support-", name, *bytes);
}

commands::Answer<core::records::ExportSaved> export_support_bundle_with(
    SupportBundleArgs args, const export_save::AskWhere& ask, const export_save::Reveal& reveal,
    const export_save::Offer& offer) {
  std::string doctor_text;
  // A blank report counts as none and a new one is built; a given one is passed on untrimmed.
  if (args.doctor_json && !core::text::trim_unicode(*args.doctor_json).empty())
    doctor_text = *args.doctor_json;
  else
    doctor_text = core::records::to_json<nlohmann::json>(doctor::build_doctor_report()).dump(2);
  std::optional<std::string> stall;
  if (args.stall_timeline_json && !core::text::trim_unicode(*args.stall_timeline_json).empty())
    stall = args.stall_timeline_json;
  std::stop_source stop;
  // The registry gets a copy of `stop`, and the original stays here to supply the token and the
  // check after packing.
  auto running = begin_packing(stop);
  if (!running) return std::unexpected(std::string(kPackingStopped));
  auto archive = write_support_bundle(doctor_text, stall, stop.get_token());
  // Stopped by the quit once packed: nobody saves it any more.
  if (archive && stop.stop_requested()) {
    // Removes the private folder made by `save_archive`, not just the ZIP in it.
    std::error_code ec;
    fs::remove_all(archive->parent_path(), ec);
    archive = std::unexpected(std::string(kPackingStopped));
  }
  // Must come before the save: a dialog can stay open as long as the user likes, and the quit
  // would otherwise wait for it.
  running.reset();
  if (!archive) return std::unexpected(archive.error());
  return export_save::save_export_file_with({.staged = *archive,
                                             .title = "Save support bundle",
                                             .default_name = archive->filename().string(),
                                             .filter_name = "Zip",
                                             .extensions = {"zip"}},
                                            ask, reveal, offer);
}

commands::Answer<core::records::ExportSaved> export_support_bundle_command(
    App& app, const commands::Caller& caller, SupportBundleArgs args) {
  const auto offer = export_save::page_download_offer(app, caller);
  return export_save::with_caller_dialogs(
      app, caller, [&](const export_save::AskWhere& ask, const export_save::Reveal& reveal) {
        // Moves `args` out, so this callback is good for one call.
        return export_support_bundle_with(std::move(args), ask, reveal, offer);
      });
}

}  // namespace vorrel::support_bundle
