#include "diagnostics/doctor.hpp"

#include <filesystem>
#include <system_error>

#include "acp_client/mock_agent.hpp"
#include "agent_cli/cli_exec.hpp"
#include "agent_cli/cli_json.hpp"
#include "agent_cli/cli_probe.hpp"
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

constexpr std::size_t kStdoutPreviewChars = 200;
constexpr std::size_t kStderrChars = 240;
constexpr std::size_t kFixStdoutChars = 2000;
constexpr std::size_t kFixStderrChars = 800;
constexpr std::size_t kFixErrorChars = 400;
constexpr const char* kAppVersion = VORREL_APP_VERSION;

Json text_or_null(const std::optional<std::string>& s) {
  return s ? Json(*s) : Json(nullptr);
}
Json tri(int v) {  // 0 false, 1 true, anything else unknown
  return v == 0 ? Json(false) : v == 1 ? Json(true) : Json(nullptr);
}
Json opt_bool(const std::optional<bool>& b) {
  return b ? Json(*b) : Json(nullptr);
}

std::string display(const fs::path& p) {
  return core::text::lossy_utf8(p.string());
}

bool too_old_text(std::string_view stderr_text) {
  const auto lower = core::text::ascii_lower(stderr_text);
  for (std::string_view marker : {"unexpected argument", "unrecognized option", "unknown flag",
                                  "unknown option", "invalid option"})
    if (lower.find(marker) != std::string::npos) return true;
  return false;
}

Json check(std::string id, std::string level, std::string title, std::string detail, Json meta) {
  return Json{{"id", std::move(id)},
              {"level", std::move(level)},
              {"title", std::move(title)},
              {"detail", std::move(detail)},
              {"meta", std::move(meta)}};
}

std::string lossy(std::string_view s) {
  return core::text::lossy_utf8(s);
}

}  // namespace

std::string cut_with_ellipsis(std::string_view text, std::size_t n) {
  const std::string valid = lossy(text);
  if (core::text::char_count(valid) <= n) return valid;
  return core::text::truncate_chars(valid, n) + "\u2026";
}

Json cli_doctor_object(const CliDoctorRun& run) {
  Json out = Json::object();
  if (!run.ran) {
    out["available"] = false;
    out["error"] = run.ran.error();
    out["report"] = nullptr;
    return out;
  }
  out["exitOk"] = run.exit_ok;
  const auto stdout_text = std::string(core::text::trim_unicode(run.stdout_text));
  if (!stdout_text.empty()) {
    auto parsed = cli_json::parse(stdout_text);
    if (parsed) {
      out["available"] = true;
      out["error"] = nullptr;
      out["report"] = std::move(*parsed);
    } else {
      out["available"] = false;
      out["error"] = "Failed to parse vorrel doctor JSON: " + parsed.error();
      out["report"] = nullptr;
      out["stdoutPreview"] = cut_with_ellipsis(stdout_text, kStdoutPreviewChars);
    }
    return out;
  }
  out["available"] = false;
  out["report"] = nullptr;
  const auto stderr_text = std::string(core::text::trim_unicode(run.stderr_text));
  if (too_old_text(stderr_text)) {
    out["error"] = "vorrel CLI does not support `doctor --json`; version " +
                   std::string(kCliMinDoctorVersion) + " or newer is required";
    out["reason"] = "cli_too_old";
    out["minVersion"] = kCliMinDoctorVersion;
  } else if (!stderr_text.empty()) {
    out["error"] =
        "vorrel doctor returned no JSON: " + cut_with_ellipsis(stderr_text, kStderrChars);
  } else {
    out["error"] = "vorrel doctor returned no output";
  }
  return out;
}

Json run_cli_doctor_json(std::uint64_t limit_secs) {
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

Json build_doctor_report() {
  const auto settings = store::load_settings();
  const auto probe = cli_probe::resolve_cli(settings.manual_cli_path);
  const auto project_count = store::load_projects().size();
  const auto session_count = store::load_sessions_index().size();
  const auto secrets_file = secrets::load_secrets();
  const fs::path home = platform::paths::home_dir();
  const fs::path auth_path = home / ".vorrel" / "auth.json";
  std::error_code ec;
  const bool cli_auth = fs::is_regular_file(auth_path, ec);
  const fs::path root = store::app_data_root();
  const fs::path logs = root / "logs";
  const bool logs_exist = fs::is_directory(logs, ec);
  const std::string backend =
      acp_client::mock_acp::is_enabled() ? "mock_acp" : "vorrel_agent_stdio";
  const bool has_official = secrets_file.official_api_key.has_value();
  const bool has_relay = secrets_file.relay_base_url && secrets_file.relay_api_key;
  const auto settings_again = store::load_settings();
  const std::string secrets_backend =
      settings_again.store_api_keys_in_keychain && secrets::keychain_available() ? "keychain"
                                                                                 : "file";
  const auto checksum = opt_bool(settings.last_cli_checksum_verified);

  Json raw = Json::object();
  raw["cli"] = Json{{"found", probe.found},
                    {"path", text_or_null(probe.path)},
                    {"version", text_or_null(probe.version)},
                    {"source", probe.source},
                    {"checksumVerified", checksum},
                    {"minVersion", probe.min_version},
                    {"recommendedVersion", probe.recommended_version},
                    {"meetsRecommended", tri(probe.meets_recommended)},
                    {"versionSupported", tri(probe.version_supported)},
                    {"agentPath", text_or_null(probe.agent_path)},
                    {"agentVersion", text_or_null(probe.agent_version)},
                    {"agentBinarySkew", probe.agent_binary_skew},
                    {"acpAgentVersion", text_or_null(probe.acp_agent_version)},
                    {"acpAgentVersionSkew", probe.acp_agent_version_skew}};
  raw["auth"] = Json{{"cliAuthJson", cli_auth},
                     {"authPath", display(auth_path)},
                     {"hasOfficialKey", has_official},
                     {"hasRelay", has_relay},
                     {"secretsBackend", secrets_backend}};
  raw["workspace"] = Json{{"projectCount", project_count},
                          {"sessionCount", session_count},
                          {"dataRoot", display(root)},
                          {"sessionDataMode", settings.session_data_mode}};
  raw["logs"] = Json{{"dir", display(logs)}, {"exists", logs_exist}};
  raw["app"] = Json{{"version", kAppVersion},
                    {"backendDefault", backend},
                    {"nonOfficial", true},
                    {"license", "MIT"}};

  Json checks = Json::array();
  // 1. the CLI
  if (probe.found) {
    std::string level = "ok";
    if (probe.version_supported == 0)
      level = "fail";
    else if (probe.meets_recommended == 0)
      level = "warn";
    std::string detail = "Found " + probe.version.value_or("unknown") + " (" + probe.source +
                         ") at " + probe.path.value_or("\u2014");
    if (settings.last_cli_checksum_verified)
      detail += *settings.last_cli_checksum_verified
                    ? " \u00b7 last install checksum verified"
                    : " \u00b7 last install missing checksum sidecar";
    if (probe.meets_recommended == 0)
      detail += " \u00b7 below recommended " + probe.recommended_version +
                " (still supported if \u2265 " + probe.min_version + ")";
    else if (probe.meets_recommended == 1)
      detail += " \u00b7 recommended \u2265 " + probe.recommended_version;
    checks.push_back(check("cli", level, "Vorrel Build CLI", detail,
                           Json{{"found", true},
                                {"path", text_or_null(probe.path)},
                                {"version", text_or_null(probe.version)},
                                {"source", probe.source},
                                {"checksumVerified", checksum},
                                {"minVersion", probe.min_version},
                                {"recommendedVersion", probe.recommended_version},
                                {"meetsRecommended", tri(probe.meets_recommended)},
                                {"versionSupported", tri(probe.version_supported)}}));
  } else {
    checks.push_back(check(
        "cli", "fail", "Vorrel Build CLI",
        "Vorrel Build CLI not found. Install from Settings \u2192 Runtime or the setup wizard.",
        Json{{"found", false},
             {"path", text_or_null(probe.path)},
             {"version", text_or_null(probe.version)},
             {"source", probe.source},
             {"candidatesTried", probe.candidates_tried},
             {"checksumVerified", checksum}}));
  }
  // 2, 3. skews
  if (probe.agent_binary_skew)
    checks.push_back(check(
        "cli_agent_skew", "warn", "CLI agent binary skew",
        "vorrel reports " + probe.version.value_or("") + " but sibling agent reports " +
            probe.agent_version.value_or("") +
            ". App ACP uses vorrel; external `agent` may be stale. Repair from Settings \u2192 "
            "Runtime \u00b7 CLI or reinstall.",
        Json{{"vorrelPath", text_or_null(probe.path)},
             {"vorrelVersion", text_or_null(probe.version)},
             {"agentPath", text_or_null(probe.agent_path)},
             {"agentVersion", text_or_null(probe.agent_version)},
             {"repairable", true}}));
  if (probe.acp_agent_version_skew)
    checks.push_back(
        check("cli_acp_version_skew", "warn", "CLI vs ACP agentVersion skew",
              "probed vorrel reports " + probe.version.value_or("") +
                  " but last ACP initialize reported " + probe.acp_agent_version.value_or("") +
                  ". Restart sessions after CLI update, reinstall Vorrel Build CLI, or (API mode) "
                  "confirm the remote agent binary matches Settings \u2192 Runtime.",
              Json{{"vorrelPath", text_or_null(probe.path)},
                   {"vorrelVersion", text_or_null(probe.version)},
                   {"acpAgentVersion", text_or_null(probe.acp_agent_version)},
                   {"softFail", true}}));
  // 4. checksum
  if (settings.last_cli_checksum_verified) {
    const bool ok = *settings.last_cli_checksum_verified;
    checks.push_back(check(
        "cli_checksum", ok ? "ok" : "warn", "CLI install checksum",
        ok ? "Last App-managed CLI install matched a published SHA-256 sidecar."
           : "Last App-managed CLI install had no published SHA-256 sidecar (HTTPS allowlist + "
             "binary probe only; not cryptographically verified).",
        Json{{"checksumVerified", ok}}));
  }
  // 5. auth
  {
    std::vector<std::string> sources;
    if (cli_auth) sources.emplace_back("cliAuthJson");
    if (has_official) sources.emplace_back("officialKey");
    if (has_relay) sources.emplace_back("relay");
    std::string detail;
    if (sources.empty()) {
      detail = "No CLI auth (~/.vorrel/auth.json), official API key, or relay configured. Path: " +
               display(auth_path);
    } else {
      detail = "Auth available via: ";
      for (std::size_t i = 0; i < sources.size(); ++i) detail += (i ? ", " : "") + sources[i];
    }
    checks.push_back(check("auth", sources.empty() ? "warn" : "ok", "Authentication", detail,
                           Json{{"cliAuthJson", cli_auth},
                                {"authPath", display(auth_path)},
                                {"hasOfficialKey", has_official},
                                {"hasRelay", has_relay}}));
  }
  // 6. workspace
  {
    std::error_code st;
    const auto status = fs::status(root, st);
    const bool ok = fs::is_directory(status) || root.has_parent_path() || !st;
    checks.push_back(check("workspace", ok ? "ok" : "warn", "Workspace",
                           std::to_string(project_count) + " projects \u00b7 " +
                               std::to_string(session_count) + " sessions \u00b7 dataRoot " +
                               display(root) + " \u00b7 mode " + settings.session_data_mode,
                           raw["workspace"]));
  }
  // 7. backend
  checks.push_back(check("backend", backend == "mock_acp" ? "warn" : "ok", "Backend",
                         backend == "mock_acp"
                             ? "Using mock ACP backend (dev). Production uses vorrel_agent_stdio."
                             : "Agent backend: " + backend,
                         Json{{"backendDefault", backend}, {"version", kAppVersion}}));
  // 8. logs
  checks.push_back(
      check("logs", logs_exist ? "ok" : "warn", "Logs",
            (logs_exist ? "Logs directory: " : "Logs directory not created yet: ") + display(logs),
            Json{{"dir", display(logs)}, {"exists", logs_exist}}));

  Json cli_doctor;
  try {
    cli_doctor = run_cli_doctor_json();
  } catch (const std::exception& e) {
    cli_doctor = Json{{"available", false},
                      {"error", std::string("cli doctor worker panicked: ") + e.what()},
                      {"report", nullptr}};
  }
  raw["cliDoctor"] = cli_doctor;
  std::uint64_t ok = 0, warn = 0, fail = 0;
  for (const auto& c : checks) {
    const auto& level = c["level"].get_ref<const std::string&>();
    ok += level == "ok";
    warn += level == "warn";
    fail += level == "fail";
  }
  Json report = Json::object();
  report["generatedAt"] = core::time::now_rfc3339();
  report["summary"] = Json{{"ok", ok}, {"warn", warn}, {"fail", fail}};
  report["checks"] = std::move(checks);
  report["cliDoctor"] = std::move(cli_doctor);
  report["raw"] = std::move(raw);
  return report;
}

commands::Result doctor_report_command() {
  return commands::Json(build_doctor_report());
}

bool valid_fix_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (!alnum(id.front())) return false;
  for (char c : id)
    if (!alnum(c) && c != '-' && c != '.' && c != '_') return false;
  return true;
}

commands::Result cli_doctor_fix_command(DoctorFixArgs args) {
  const std::string id(core::text::trim_unicode(args.id));
  if (id.empty()) return std::unexpected("doctor fix id required");
  if (!valid_fix_id(id)) return std::unexpected("invalid doctor fix id: " + id);
  auto ran = cli_exec::run_cli_with_timeout({"doctor", "fix", id, "--yes"}, kDoctorFixLimitSecs);
  const auto secrets = audit_ledger::known_secrets();
  auto masked = [&](std::string_view text, std::size_t n) {
    return cut_with_ellipsis(core::text::trim_unicode(audit_ledger::redact_with(text, secrets)), n);
  };
  commands::Json out = commands::Json::object();
  if (!ran) {
    const auto error = masked(ran.error(), kFixErrorChars);
    out["ok"] = false;
    out["id"] = id;
    out["stdout"] = "";
    out["stderr"] = error;
    out["exitOk"] = false;
    out["error"] = error;
    return out;
  }
  out["ok"] = ran->success;
  out["id"] = id;
  out["stdout"] = masked(ran->stdout_text, kFixStdoutChars);
  out["stderr"] = masked(ran->stderr_text, kFixStderrChars);
  out["exitOk"] = ran->success;
  return out;
}

}  // namespace vorrel::doctor
