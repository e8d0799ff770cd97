#pragma once
// The doctor: a one-shot health report of the agent CLI, the sign-in material, the workspace,
// the agent backend and the log folder, with the CLI's own `doctor --json` diagnosis; and the
// CLI's fixes, applied one at a time.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/command_types.hpp"
#include "core/results/diagnostics.hpp"

namespace vorrel::doctor {

inline constexpr std::uint64_t kCliDoctorLimitSecs = 15;
inline constexpr std::uint64_t kDoctorFixLimitSecs = 30;
inline constexpr std::string_view kCliMinDoctorVersion = "0.2.112";

// Keys sorted, as the report lists them.
using Json = nlohmann::json;

// The text itself when it has at most `n` characters, else its first `n` characters and "…".
std::string cut_with_ellipsis(std::string_view text, std::size_t n);

// What one run of `doctor --json` gave: either an error text of the runner, or the two
// trimmed streams and whether the exit status was 0.
struct CliDoctorRun {
  std::expected<void, std::string> ran;
  std::string stdout_text;
  std::string stderr_text;
  bool exit_ok = false;
};
// What the run says of the CLI's diagnosis.
core::records::CliDoctorReport cli_doctor_object(const CliDoctorRun& run);
// Runs the CLI's `doctor --json` (15 s, killed with its group at the limit) and interprets it.
core::records::CliDoctorReport run_cli_doctor_json(std::uint64_t limit_secs = kCliDoctorLimitSecs);

// The whole report; never fails. Blocking.
core::records::DoctorReport build_doctor_report();

// The front end's `doctor_report`.
commands::Answer<core::records::DoctorReport> doctor_report_command();

// A fix identifier: 1..128 bytes, an ASCII letter or digit first, then letters, digits, "-",
// "." and "_".
bool valid_fix_id(std::string_view id);

struct DoctorFixArgs {
  std::string id;
  static constexpr auto fields() { return std::tuple{commands::arg("id", &DoctorFixArgs::id)}; }
};
// Runs `doctor fix <id> --yes` (30 s) and answers its output masked and cut; "doctor fix id
// required" / "invalid doctor fix id: …".
commands::Answer<core::records::DoctorFixResult> cli_doctor_fix_command(DoctorFixArgs args);

}  // namespace vorrel::doctor
