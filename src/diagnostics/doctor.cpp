/*
 * Builds a one-pass health report and applies single CLI fixes. Facts are read into one struct
 * first, and both the raw sections and the list of checks are derived from it, so the two views
 * agree with each other. The CLI's own diagnosis runs after that and is placed both beside the
 * checks and inside the raw part. Trouble with that run becomes error text within the report
 * instead of a failed answer. The fix path shares only the runner and the text cutter: it
 * validates the id before it becomes a process argument and masks known secrets in what the
 * process printed.
 */
#include "diagnostics/doctor.hpp"

#include <filesystem>
#include <system_error>

#include "acp_client/mock_agent.hpp"
#include "agent_cli/cli_exec.hpp"
#include "agent_cli/cli_json.hpp"
#include "agent_cli/cli_probe.hpp"
#include "core/field_limits.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "diagnostics/redact.hpp"
#include "platform/paths.hpp"
#include "settings/file.hpp"
#include "settings/secrets.hpp"
#include "store/data_root.hpp"
#include "store/projects.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::doctor {

namespace fs = std::filesystem;

namespace {

// These limits count characters, not bytes, and the ellipsis comes on top: a stdout preview that
// had to be cut is 201 characters long.
constexpr std::size_t kStdoutPreviewChars = 200;
constexpr std::size_t kStderrChars = 240;
constexpr std::size_t kFixStdoutChars = 2000;
constexpr std::size_t kFixStderrChars = 800;
constexpr std::size_t kFixErrorChars = 400;
constexpr const char* kAppVersion = VORREL_APP_VERSION;

using core::records::CliDoctorReport;
using core::records::DoctorCheck;

// An absent value becomes an explicit JSON null, so the key still appears in a check's meta.
Json text_or_null(const std::optional<std::string>& s) {
  return s ? Json(*s) : Json(nullptr);
}
Json opt_bool(const std::optional<bool>& b) {
  return b ? Json(*b) : Json(nullptr);
}

// A path need not be valid UTF-8, and nlohmann's default dump throws on text that is not, so paths
// are repaired before they enter the report.
std::string display(const fs::path& p) {
  return core::text::lossy_utf8(p.string());
}

// Recognises a CLI that rejected its arguments by the usual phrases of option parsers. The text is
// lowered first, so a new marker has to be written in lower case to match.
bool too_old_text(std::string_view stderr_text) {
  const auto lower = core::text::ascii_lower(stderr_text);
  for (std::string_view marker : {"unexpected argument", "unrecognized option", "unknown flag",
                                  "unknown option", "invalid option"})
    if (lower.find(marker) != std::string::npos) return true;
  return false;
}

// The meta object keeps its keys sorted, as the report always listed them.
DoctorCheck check(std::string id, std::string level, std::string title, std::string detail,
                  const Json& meta) {
  // The level has to be exactly "ok", "warn" or "fail": level_summary compares these texts, and
  // another spelling would be counted nowhere.
  return {.id = std::move(id),
          .level = std::move(level),
          .title = std::move(title),
          .detail = std::move(detail),
          .meta = {core::records::Unknown(meta)}};
}

std::string lossy(std::string_view s) {
  return core::text::lossy_utf8(s);
}

}  // namespace

std::string cut_with_ellipsis(std::string_view text, std::size_t n) {
  // Repair comes before counting, so that the count and the cut both work on whole characters.
  // With n = 3, "abc" comes back unchanged and "abcd" becomes "abc" plus the ellipsis.
  const std::string valid = lossy(text);
  if (core::text::char_count(valid) <= n) return valid;
  return core::text::truncate_chars(valid, n) + "\u2026";
}

CliDoctorReport cli_doctor_object(const CliDoctorRun& run) {
  CliDoctorReport out;
  // Without a finished run there are no streams to interpret, so the runner's text is the whole
  // result.
  if (!run.ran) {
    out.error = run.ran.error();
    return out;
  }
  // Taken over before the output is looked at: a run that exits non-zero but prints JSON still
  // yields an available report, with exit_ok false beside it.
  out.exit_ok = run.exit_ok;
  const auto stdout_text = std::string(core::text::trim_unicode(run.stdout_text));
  // Any stdout text decides the outcome alone. If it does not parse, its beginning is kept as a
  // preview and stderr is not consulted.
  if (!stdout_text.empty()) {
    auto parsed = cli_json::parse(stdout_text);
    if (parsed) {
      out.available = true;
      out.report = core::records::Unknown(std::move(*parsed));
    } else {
      out.error = "Failed to parse vorrel doctor JSON: " + parsed.error();
      out.stdout_preview = cut_with_ellipsis(stdout_text, kStdoutPreviewChars);
    }
    return out;
  }
  const auto stderr_text = std::string(core::text::trim_unicode(run.stderr_text));
  // Asked before the general stderr case, which would also match this text but would lose the
  // machine-readable reason and the minimum version.
  if (too_old_text(stderr_text)) {
    out.error = "vorrel CLI does not support `doctor --json`; version " +
                std::string(kCliMinDoctorVersion) + " or newer is required";
    out.reason = "cli_too_old";
    out.min_version = std::string(kCliMinDoctorVersion);
  } else if (!stderr_text.empty()) {
    out.error = "vorrel doctor returned no JSON: " + cut_with_ellipsis(stderr_text, kStderrChars);
  } else {
    out.error = "vorrel doctor returned no output";
  }
  return out;
}

CliDoctorReport run_cli_doctor_json(std::uint64_t limit_secs) {
  // A default std::expected<void> holds success, so `ran` has to be set only when the runner
  // fails.
  CliDoctorRun run;
  auto result = cli_exec::run_cli_with_timeout({"doctor", "--json"}, limit_secs);
  if (!result) {
    run.ran = std::unexpected(result.error());
  } else {
    run.stdout_text = std::move(result->stdout_text);
    run.stderr_text = std::move(result->stderr_text);
    run.exit_ok = result->success;
  }
  return cli_doctor_object(run);
}

namespace {

// What the report is made of, read once at its start.
struct DoctorFacts {
  store::AppSettings settings;
  cli_probe::CliProbe probe;
  std::size_t project_count = 0;
  std::size_t session_count = 0;
  fs::path auth_path;
  bool cli_auth = false;
  fs::path root;
  fs::path logs;
  bool logs_exist = false;
  std::string backend;
  bool has_official = false;
  bool has_relay = false;
  std::string secrets_backend;
  // Empty when the settings record no checksum result; health_checks then lists no checksum check.
  std::optional<bool> checksum;
};

DoctorFacts gather_facts() {
  DoctorFacts f;
  f.settings = store::load_settings();
  f.probe = cli_probe::resolve_cli(f.settings.manual_cli_path);
  f.project_count = store::load_projects().size();
  f.session_count = store::load_sessions_index().size();
  const auto secrets_file = secrets::load_secrets();
  f.auth_path = platform::paths::home_dir() / ".vorrel" / "auth.json";
  // With an error code these lookups do not throw: a path that cannot be examined simply counts as
  // absent.
  std::error_code ec;
  f.cli_auth = fs::is_regular_file(f.auth_path, ec);
  f.root = store::app_data_root();
  f.logs = f.root / "logs";
  f.logs_exist = fs::is_directory(f.logs, ec);
  // backend_check compares against the text "mock_acp", so the two places have to change together.
  f.backend = acp_client::mock_acp::is_enabled() ? "mock_acp" : "vorrel_agent_stdio";
  // Only the presence of the keys is noted here, and a relay counts only when both its address and
  // its key are set.
  f.has_official = secrets_file.official_api_key.has_value();
  f.has_relay = secrets_file.relay_base_url && secrets_file.relay_api_key;
  // Read a second time: a switch of the key storage meanwhile shows in the report.
  const auto settings_again = store::load_settings();
  // The setting alone is not enough: when it is on but no keychain is available, the report says
  // "file". The keychain is asked only if the setting is on.
  f.secrets_backend = settings_again.store_api_keys_in_keychain && secrets::keychain_available()
                          ? "keychain"
                          : "file";
  f.checksum = f.settings.last_cli_checksum_verified;
  return f;
}

// The probe's fields the CLI check and the raw section both show.
core::records::DoctorRawCli probe_fields(const DoctorFacts& f) {
  // Leaves the agent members unset. raw_sections fills them in afterwards, while cli_check drops
  // their keys from its meta.
  const auto& probe = f.probe;
  return {.found = probe.found,
          .path = probe.path,
          .version = probe.version,
          .source = probe.source,
          .checksum_verified = f.checksum,
          .min_version = probe.min_version,
          .recommended_version = probe.recommended_version,
          .meets_recommended = probe.meets_recommended,
          .version_supported = probe.version_supported};
}

core::records::DoctorRawAuth auth_fields(const DoctorFacts& f) {
  // The secrets backend is left out here because only the raw section shows it; raw_sections adds
  // it.
  return {.cli_auth_json = f.cli_auth,
          .auth_path = display(f.auth_path),
          .has_official_key = f.has_official,
          .has_relay = f.has_relay};
}

core::records::DoctorRawWorkspace workspace_fields(const DoctorFacts& f) {
  return {.project_count = f.project_count,
          .session_count = f.session_count,
          .data_root = display(f.root),
          .session_data_mode = f.settings.session_data_mode};
}

core::records::DoctorRawLogs logs_fields(const DoctorFacts& f) {
  return {.dir = display(f.logs), .exists = f.logs_exist};
}

// The check's meta: the fields of a raw section, without the members only the raw one has.
template <class R>
Json meta_of(const R& section, std::initializer_list<const char*> without = {}) {
  // The names in `without` are JSON keys such as "agentPath", not C++ members such as agent_path.
  // Erasing a key that is not there does nothing, so a misspelt name would silently leave the
  // field in.
  auto meta = core::records::to_json<Json>(section);
  for (const char* key : without) meta.erase(key);
  return meta;
}

// Everything read, without the CLI's own diagnosis (added once it has run).
core::records::DoctorRaw raw_sections(const DoctorFacts& f) {
  const auto& probe = f.probe;
  // Starts from the fields shared with the CLI check and adds the agent's path, versions and skew
  // flags, which must happen before the record is moved into the result.
  auto cli = probe_fields(f);
  cli.agent_path = probe.agent_path;
  cli.agent_version = probe.agent_version;
  cli.agent_binary_skew = probe.agent_binary_skew;
  cli.acp_agent_version = probe.acp_agent_version;
  cli.acp_agent_version_skew = probe.acp_agent_version_skew;
  auto auth = auth_fields(f);
  auth.secrets_backend = f.secrets_backend;
  return {.cli = std::move(cli),
          .auth = std::move(auth),
          .workspace = workspace_fields(f),
          .logs = logs_fields(f),
          .app = {.version = kAppVersion, .backend_default = f.backend}};
}

std::string found_cli_detail(const DoctorFacts& f) {
  const auto& probe = f.probe;
  std::string detail = "Found " + probe.version.value_or("unknown") + " (" + probe.source +
                       ") at " + probe.path.value_or("\u2014");
  // Two questions in one: whether a result was recorded at all, and which one. No record adds no
  // note, whereas a recorded false adds the note on the missing sidecar.
  if (f.settings.last_cli_checksum_verified)
    detail += *f.settings.last_cli_checksum_verified
                  ? " \u00b7 last install checksum verified"
                  : " \u00b7 last install missing checksum sidecar";
  // Compared with false and with true in turn, so that an unset answer matches neither branch and
  // the detail makes no claim about the recommended version.
  if (probe.meets_recommended == false)
    detail += " \u00b7 below recommended " + probe.recommended_version +
              " (still supported if \u2265 " + probe.min_version + ")";
  else if (probe.meets_recommended == true)
    detail += " \u00b7 recommended \u2265 " + probe.recommended_version;
  return detail;
}

DoctorCheck cli_check(const DoctorFacts& f) {
  const auto& probe = f.probe;
  // A missing CLI gets a hand-built meta that lists the candidates tried, which the meta of a
  // found CLI does not carry.
  if (!probe.found)
    return check(
        "cli", "fail", "Vorrel Build CLI",
        "Vorrel Build CLI not found. Install from Settings \u2192 Runtime or the setup wizard.",
        Json{{"found", false},
             {"path", text_or_null(probe.path)},
             {"version", text_or_null(probe.version)},
             {"source", probe.source},
             {"candidatesTried", probe.candidates_tried},
             {"checksumVerified", opt_bool(f.checksum)}});
  // Unsupported is tested before below-recommended, so a version that falls short of both comes
  // out as "fail" and not merely as "warn".
  std::string level = "ok";
  if (probe.version_supported == false)
    level = "fail";
  else if (probe.meets_recommended == false)
    level = "warn";
  return check("cli", level, "Vorrel Build CLI", found_cli_detail(f),
               meta_of(probe_fields(f), {"agentPath", "agentVersion", "agentBinarySkew",
                                         "acpAgentVersion", "acpAgentVersionSkew"}));
}

// Added only when the probe flagged a skew. A version that is absent leaves a gap in the sentence
// but shows as null in the meta.
DoctorCheck agent_skew_check(const cli_probe::CliProbe& probe) {
  return check(
      "cli_agent_skew", "warn", "CLI agent binary skew",
      "vorrel reports " + probe.version.value_or("") + " but sibling agent reports " +
          probe.agent_version.value_or("") +
          ". App ACP uses vorrel; external `agent` may be stale. Repair from Settings \u2192 "
          "Runtime \u00b7 CLI or reinstall.",
      Json{{"vorrelPath", text_or_null(probe.path)},
           {"vorrelVersion", text_or_null(probe.version)},
           {"agentPath", text_or_null(probe.agent_path)},
           {"agentVersion", text_or_null(probe.agent_version)},
           {"repairable", true}});
}

// Like the binary skew check, this one is a warning and does not raise the fail count; its meta
// marks it as a soft failure.
DoctorCheck acp_version_skew_check(const cli_probe::CliProbe& probe) {
  return check("cli_acp_version_skew", "warn", "CLI vs ACP agentVersion skew",
               "probed vorrel reports " + probe.version.value_or("") +
                   " but last ACP initialize reported " + probe.acp_agent_version.value_or("") +
                   ". Restart sessions after CLI update, reinstall Vorrel Build CLI, or (API mode) "
                   "confirm the remote agent binary matches Settings \u2192 Runtime.",
               Json{{"vorrelPath", text_or_null(probe.path)},
                    {"vorrelVersion", text_or_null(probe.version)},
                    {"acpAgentVersion", text_or_null(probe.acp_agent_version)},
                    {"softFail", true}});
}

// Takes the recorded result itself, so the caller has to test that there is one. A missing sidecar
// gives "warn", not "fail".
DoctorCheck checksum_check(bool ok) {
  return check(
      "cli_checksum", ok ? "ok" : "warn", "CLI install checksum",
      ok ? "Last App-managed CLI install matched a published SHA-256 sidecar."
         : "Last App-managed CLI install had no published SHA-256 sidecar (HTTPS allowlist + "
           "binary probe only; not cryptographically verified).",
      Json{{"checksumVerified", ok}});
}

// The sources are gathered in a fixed order. With a CLI sign-in and a relay but no official key,
// the detail reads "Auth available via: cliAuthJson, relay". One source is enough for "ok".
DoctorCheck auth_check(const DoctorFacts& f) {
  std::vector<std::string> sources;
  if (f.cli_auth) sources.emplace_back("cliAuthJson");
  if (f.has_official) sources.emplace_back("officialKey");
  if (f.has_relay) sources.emplace_back("relay");
  std::string detail;
  if (sources.empty()) {
    detail = "No CLI auth (~/.vorrel/auth.json), official API key, or relay configured. Path: " +
             display(f.auth_path);
  } else {
    detail = "Auth available via: ";
    // The separator goes in front of every entry but the first, so the list has none at its end.
    for (std::size_t i = 0; i < sources.size(); ++i) detail += (i ? ", " : "") + sources[i];
  }
  return check("auth", sources.empty() ? "warn" : "ok", "Authentication", detail,
               meta_of(auth_fields(f), {"secretsBackend"}));
}

DoctorCheck workspace_check(const DoctorFacts& f) {
  std::error_code st;
  const auto status = fs::status(f.root, st);
  const bool ok = fs::is_directory(status) || f.root.has_parent_path() || !st;
  return check("workspace", ok ? "ok" : "warn", "Workspace",
               std::to_string(f.project_count) + " projects \u00b7 " +
                   std::to_string(f.session_count) + " sessions \u00b7 dataRoot " +
                   display(f.root) + " \u00b7 mode " + f.settings.session_data_mode,
               meta_of(workspace_fields(f)));
}

DoctorCheck backend_check(const DoctorFacts& f) {
  // The mock backend is a warning even though it works, so that a report made with it does not
  // look like a production one.
  const bool mock = f.backend == "mock_acp";
  return check("backend", mock ? "warn" : "ok", "Backend",
               mock ? "Using mock ACP backend (dev). Production uses vorrel_agent_stdio."
                    : "Agent backend: " + f.backend,
               Json{{"backendDefault", f.backend}, {"version", kAppVersion}});
}

DoctorCheck logs_check(const DoctorFacts& f) {
  return check(
      "logs", f.logs_exist ? "ok" : "warn", "Logs",
      (f.logs_exist ? "Logs directory: " : "Logs directory not created yet: ") + display(f.logs),
      meta_of(logs_fields(f)));
}

// The checks in the order the page lists them; the skew and checksum ones only when they apply.
std::vector<DoctorCheck> health_checks(const DoctorFacts& f) {
  std::vector<DoctorCheck> checks;
  checks.push_back(cli_check(f));
  if (f.probe.agent_binary_skew) checks.push_back(agent_skew_check(f.probe));
  if (f.probe.acp_agent_version_skew) checks.push_back(acp_version_skew_check(f.probe));
  if (f.settings.last_cli_checksum_verified)
    checks.push_back(checksum_check(*f.settings.last_cli_checksum_verified));
  checks.push_back(auth_check(f));
  checks.push_back(workspace_check(f));
  checks.push_back(backend_check(f));
  checks.push_back(logs_check(f));
  return checks;
}

// The report never fails: a run that throws is reported in the CLI doctor's place.
CliDoctorReport cli_doctor_or_failure() {
  try {
    return run_cli_doctor_json();
  } catch (const std::exception& e) {
    return {.error = std::string("cli doctor worker panicked: ") + e.what()};
  }
}

core::records::DoctorSummary level_summary(const std::vector<DoctorCheck>& checks) {
  core::records::DoctorSummary out;
  for (const auto& c : checks) {
    // Each comparison adds 0 or 1. The levels ok, ok, warn give ok 2, warn 1, fail 0.
    out.ok += c.level == "ok";
    out.warn += c.level == "warn";
    out.fail += c.level == "fail";
  }
  return out;
}

}  // namespace

core::records::DoctorReport build_doctor_report() {
  const auto facts = gather_facts();
  auto raw = raw_sections(facts);
  auto checks = health_checks(facts);
  // This starts a process and can block for up to the 15 s limit. It comes after the facts were
  // read, so these describe the state before the run.
  auto cli_doctor = cli_doctor_or_failure();
  // Copied here and moved into the report further down; the copy has to come first, or the raw
  // section would receive a moved-from record.
  raw.cli_doctor = cli_doctor;
  core::records::DoctorReport report{.generated_at =
                                         core::time::now_rfc3339(core::time::UtcSuffix::Offset)};
  // Counted while the checks are still in the local vector, because the next line moves them away.
  report.summary = level_summary(checks);
  report.checks = std::move(checks);
  report.cli_doctor = std::move(cli_doctor);
  report.raw = std::move(raw);
  return report;
}

commands::Answer<core::records::DoctorReport> doctor_report_command() {
  return build_doctor_report();
}

bool valid_fix_id(std::string_view id) {
  // The id becomes a process argument. Requiring a letter or digit first keeps out texts like
  // "-x", which the CLI could take for an option; "a.b_c-1" passes.
  if (id.empty() || id.size() > 128) return false;
  // Plain ASCII ranges instead of std::isalnum, whose answer depends on the locale and which is
  // undefined for negative char values.
  auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (!alnum(id.front())) return false;
  for (char c : id)
    if (!alnum(c) && c != '-' && c != '.' && c != '_') return false;
  return true;
}

commands::Answer<core::records::DoctorFixResult> cli_doctor_fix_command(DoctorFixArgs args) {
  // The trimmed id is the one that is checked, passed on and echoed, so surrounding blanks neither
  // fail the check nor reach the CLI.
  const std::string id(core::text::trim_unicode(args.id));
  if (id.empty()) return std::unexpected("doctor fix id required");
  if (!valid_fix_id(id))
    return std::unexpected("invalid doctor fix id: " + core::limits::quoted(id));
  auto ran = cli_exec::run_cli_with_timeout({"doctor", "fix", id, "--yes"}, kDoctorFixLimitSecs);
  // Read once, then used by the lambda for whichever texts the result needs.
  const auto secrets = audit_ledger::known_secrets();
  auto masked = [&](std::string_view text, std::size_t n) {
    // Masking has to precede the cut: a secret that straddled the limit would be split, and its
    // remaining part would no longer match the known text.
    return cut_with_ellipsis(core::text::trim_unicode(audit_ledger::redact_with(text, secrets)), n);
  };
  if (!ran) {
    // A runner failure is still a normal answer with ok false. The same masked text fills both the
    // stderr and the error member.
    const auto error = masked(ran.error(), kFixErrorChars);
    return core::records::DoctorFixResult{
        .ok = false, .id = id, .stderr_text = error, .exit_ok = false, .error = error};
  }
  // Once the process has run, `error` is left unset even for a non-zero exit; callers read the
  // outcome from ok, which here equals exit_ok.
  return core::records::DoctorFixResult{.ok = ran->success,
                                        .id = id,
                                        .stdout_text = masked(ran->stdout_text, kFixStdoutChars),
                                        .stderr_text = masked(ran->stderr_text, kFixStderrChars),
                                        .exit_ok = ran->success};
}

}  // namespace vorrel::doctor
