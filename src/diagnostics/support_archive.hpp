#pragma once
// The support bundle: one ZIP a user attaches to a problem report, with the doctor report, the
// settings, a metadata record, an optional stall snapshot, the newest log tails and a README.
// Every entry that could hold a secret is masked inside its strings, so that its JSON still
// parses; secrets.json and the sign-in snapshots are never included.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.hpp"
#include "core/command_types.hpp"
#include "core/fs.hpp"
#include "diagnostics/export_save.hpp"
#include "diagnostics/zip_writer.hpp"

namespace vorrel::support_bundle {

inline constexpr std::size_t kStallSnapshotBytes = 262144;
inline constexpr std::size_t kLogFiles = 12;
inline constexpr std::size_t kLogTailBytes = 524288;

// Packings of bundles, known to the quit while they run: the quit asks each to stop (a packing
// looks between its entries and then writes nothing more) and waits a bounded moment for them
// to end, so that none runs on into what the exit tears down.
inline constexpr std::chrono::seconds kQuitPackingWait{3};
inline constexpr std::string_view kPackingStopped =
    "diagnostic export stopped: the app is quitting";
class RunningPacking;
// Registers a packing that the quit stops through `stop`, until the answer is dropped; nothing
// once the quit has begun (the packing must not start then).
std::shared_ptr<const RunningPacking> begin_packing(std::stop_source stop = {});
class RunningPacking {
 public:
  ~RunningPacking();  // the packing has ended
  RunningPacking(const RunningPacking&) = delete;
  RunningPacking& operator=(const RunningPacking&) = delete;

 private:
  explicit RunningPacking(std::uint64_t id) : id_(id) {}
  friend std::shared_ptr<const RunningPacking> begin_packing(std::stop_source stop);
  std::uint64_t id_;
};
// The quit: asks every running packing to stop, refuses new ones, and waits at most `wait` for
// them to end. True when none is left running.
bool stop_packings(std::chrono::milliseconds wait);
// Lets packings start again after `stop_packings` (tests, which quit more than once).
void allow_packings_again_for_tests();

// Writes an archive under `name` into a fresh private temporary folder ("create zip: …"): the
// bytes go to a temporary name beside it and are renamed, so that the name never holds a part
// of an archive; nothing is left behind on failure.
std::expected<std::filesystem::path, std::string> save_archive(std::string_view prefix,
                                                               const std::string& name,
                                                               std::string_view bytes);

// The end of a file: whole up to `limit` bytes, else "[…truncated N bytes from start of NAME…]"
// and a line feed, then its last `limit` bytes (invalid UTF-8 replaced).
std::expected<std::string, std::string> read_tail_text(const std::filesystem::path& path,
                                                       std::size_t limit);
// The same of a file opened by the caller (`path` names it in the texts).
std::expected<std::string, std::string> read_tail_text_from(const core::fs::UniqueFd& fd,
                                                            const std::filesystem::path& path,
                                                            std::size_t limit);

// A file's whole text when it is valid UTF-8 (at most 16 MiB read); nothing otherwise.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

// The 12 newest files of the logs folder as "logs/<name>", each its masked tail; files whose
// names speak of secrets, sign-in or tokens are left out. No logs folder adds nothing.
std::expected<void, std::string> add_recent_logs(zip_writer::ZipWriter& zip,
                                                 const std::vector<std::string>& secrets);

// A regular file of the logs folder (links followed) and when it was last written.
struct LogFileCandidate {
  std::filesystem::path path;
  std::filesystem::file_time_type modified;
};

// The logs folder's regular files ("read logs: …" when it cannot be listed); entries that cannot
// be looked at are passed over.
std::expected<std::vector<LogFileCandidate>, std::string> list_log_files(
    const std::filesystem::path& logs);

// The part of `add_recent_logs` after the listing: the 12 newest of `found`. A file gone since it
// was listed is passed over; any other read failure ends it with the reader's error.
std::expected<void, std::string> add_log_files(zip_writer::ZipWriter& zip,
                                               std::vector<LogFileCandidate> found,
                                               const std::vector<std::string>& secrets);

// The CLI probe's {found, path, source, version}, or {found: null, reason "cli_probe_timeout",
// skipped: true, timeoutSecs} when it does not answer in time.
nlohmann::json probe_cli_with_timeout(const std::optional<std::string>& manual_path,
                                      std::chrono::milliseconds limit);

// Packs the bundle into a new file of a private temporary folder; answers its path. Once `stop`
// is requested it adds nothing more and answers `kPackingStopped`.
std::expected<std::filesystem::path, std::string> write_support_bundle(
    const std::string& doctor_text, const std::optional<std::string>& stall_snapshot,
    std::stop_token stop = {});

struct SupportBundleArgs {
  std::optional<std::string> doctor_json;
  std::optional<std::string> stall_timeline_json;
  static constexpr auto fields() {
    return std::tuple{commands::arg("doctorJson", &SupportBundleArgs::doctor_json),
                      commands::arg("stallTimelineJson", &SupportBundleArgs::stall_timeline_json)};
  }
};
// Packs the bundle and saves it where the user says ("Save support bundle"); a page served over
// HTTP, which has no save dialog, gets it as a one-time download.
commands::Answer<core::records::ExportSaved> export_support_bundle_command(
    App& app, const commands::Caller& caller, SupportBundleArgs args);
// The same with the dialog, the reveal and the download offer given.
commands::Answer<core::records::ExportSaved> export_support_bundle_with(
    SupportBundleArgs args, const export_save::AskWhere& ask, const export_save::Reveal& reveal,
    const export_save::Offer& offer = {});

}  // namespace vorrel::support_bundle
