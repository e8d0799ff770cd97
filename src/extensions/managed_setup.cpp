// The managed set-up and the MCP doctor: every CLI run is bounded and killed with its group at
// its limit, and every text the CLI prints is masked before the page sees it.
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "agent_cli/cli_exec.hpp"
#include "agent_cli/cli_probe.hpp"
#include "core/app.hpp"
#include "core/logging.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "diagnostics/redact.hpp"
#include "extensions/managed_setup.hpp"
#include "extensions/mcp_config_edit.hpp"
#include "extensions/mcp_discovery.hpp"
#include "session_manager/registry/manager.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"

namespace vorrel::extensions::managed_setup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "vorrel_app_lib::managed_setup";

// Redaction must come before any shortening: a cut through the middle of a secret could leave a
// piece the redactor no longer recognises. The callers here therefore write cut(masked(text), n),
// not the other way round.
std::string masked(std::string_view text) {
  return std::string(core::text::trim_unicode(audit_ledger::redact_secrets(text)));
}

// Shortens without a mark, unlike truncate_with_ellipsis.
std::string cut(std::string_view text, std::size_t n) {
  return core::text::truncate_chars(text, n);
}

// stat follows links, so a link to a regular file counts as present; a directory, a dangling link
// or a path that can't be examined counts as absent.
bool regular_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Case-sensitive, so callers lower the haystack first and keep their needles in lower case. An
// empty needle matches any text.
bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// The system's text when the run failed to start; nothing when it ran past its limit.
std::optional<std::string> start_failure(const std::string& error) {
  // Must match the start of the error text cli_exec gives for a failed launch. Callers report an
  // error without this prefix as a timeout, so a change on one side only would turn launch
  // failures into "timed out".
  constexpr std::string_view kSpawn = "Failed to run vorrel: ";
  if (!error.starts_with(kSpawn)) return std::nullopt;
  return error.substr(kSpawn.size());
}

// The CLI with only HOME and PATH set, as `inspect --json` wants it.
std::expected<cli_exec::CliRunOutput, std::string> run_inspect(const std::string& cli) {
  // Read once, so the limit that applied and the seconds named in the message agree even if
  // set_cli_limits is called during the run.
  const auto limit = cli_limits().inspect_secs;
  auto run =
      cli_exec::run_spec_with_timeout({.program = cli,
                                       .args = {"inspect", "--json"},
                                       .steps = {cli_exec::EnvStep::Home, cli_exec::EnvStep::Path}},
                                      limit);
  if (run) return run;
  if (auto failed = start_failure(run.error())) return std::unexpected("inspect spawn: " + *failed);
  return std::unexpected(fmt::format("inspect timed out after {}s", limit));
}

// Takes stdout, and stderr only when stdout is empty. The exit status is not looked at here, so a
// run that ends with an error but prints JSON still yields a report.
std::expected<Json, std::string> inspect_report(const std::string& cli) {
  auto run = run_inspect(cli);
  if (!run) return std::unexpected(run.error());
  const auto& text = !run->stdout_text.empty() ? run->stdout_text : run->stderr_text;
  if (text.empty()) return std::unexpected(std::string("inspect returned no output"));
  try {
    return Json::parse(text);
  } catch (const std::exception& e) {
    std::string what = e.what();
    if (auto pos = what.find("] "); pos != std::string::npos) what = what.substr(pos + 2);
    return std::unexpected("inspect json: " + what);
  }
}

// The existence of a Verdict and its value are separate facts: verified = false means the CLI said
// the signature failed, while no Verdict at all means it said nothing.
struct Verdict {
  bool verified = false;
  std::string source;
};

std::optional<Verdict> find_signature_verdict(const Json& report) {
  // Pairs a top-level key of the report with the label that the search below tests. The row order
  // is the search order, after the report's own top level.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kContainers{{
      {"permissions", "inspect.permissions"},
      {"managedConfig", "inspect.managedConfig"},
      {"managed_config", "inspect.managed_config"},
      {"signatures", "inspect.signatures"},
      {"managedConfigSignatures", "inspect.managedConfigSignatures"},
      {"managed_config_signatures", "inspect.managed_config_signatures"},
      {"doctor", "inspect.doctor"},
  }};
  static constexpr std::array<std::string_view, 9> kKeys{"signatureVerified",
                                                         "signature_verified",
                                                         "managedConfigSignatureVerified",
                                                         "managed_config_signature_verified",
                                                         "managedSignatureVerified",
                                                         "managed_signature_verified",
                                                         "configSignatureVerified",
                                                         "config_signature_verified",
                                                         "verified"};
  // Holds pointers into report, which the caller keeps alive for the whole call; nothing is
  // copied.
  std::vector<std::pair<const Json*, std::string_view>> candidates;
  if (!report.is_object()) return std::nullopt;
  candidates.emplace_back(&report, "inspect");
  for (const auto& [key, label] : kContainers)
    if (auto it = report.find(key); it != report.end() && it->is_object())
      candidates.emplace_back(&*it, label);
  for (const auto& [candidate, label] : candidates) {
    // The bare key "verified" is too general to trust anywhere, so it counts only where the label
    // speaks of a signature: {"signatures":{"verified":true}} gives a verdict,
    // {"permissions":{"verified":true}} does not. Lowering matters for labels such as
    // "inspect.managedConfigSignatures".
    const bool signature_box = contains(core::text::ascii_lower(label), "signature");
    for (auto key : kKeys) {
      if (key == "verified" && !signature_box) continue;
      // The first boolean found ends the search, even when it is false:
      // {"signatureVerified":false,"signatures":{"verified":true}} gives false, because the top
      // level is searched first. A value of another type, such as "true" in quotes, is passed
      // over.
      if (auto it = candidate->find(key); it != candidate->end() && it->is_boolean())
        return Verdict{it->get<bool>(), label == "inspect.doctor" ? "doctor" : "inspect"};
    }
  }
  return std::nullopt;
}

}  // namespace

std::string system_config_dir() {
  // A variable that is set but empty counts as unset, so the system path applies.
  if (auto dir = core::text::env_utf8("VORREL_APP_SYSTEM_CONFIG_DIR"); dir && !dir->empty())
    return *dir;
  return "/etc/vorrel";
}

// Does not fail as a whole: the file checks need no CLI, and a missing CLI or a failed inspection
// ends up in reason while the rest of the status is still filled in.
core::records::ManagedSetupStatus collect_managed_status() {
  const auto settings = store::load_settings();
  const auto probe = cli_probe::resolve_cli(settings.manual_cli_path);
  const auto home = store::agent_home_dir(settings.session_data_mode);
  // The order is tied to the indexes used for out below: present[0] to present[3] are files in the
  // agent home, present[4] is the one in the system directory.
  const std::array<bool, 5> present{
      regular_file(home / "managed_config.toml"), regular_file(home / "requirements.toml"),
      regular_file(home / "managed_config.sig.json"),
      regular_file(home / "managed_identity.sig.json"),
      regular_file(fs::path(system_config_dir()) / "managed_config.toml")};

  // Exactly one of report and failure gets set. A report can still be JSON that is no object; it
  // then adds no fields and no verdict.
  std::optional<Json> report;
  std::optional<std::string> failure;
  if (probe.found && probe.path) {
    auto got = inspect_report(*probe.path);
    if (got)
      report = std::move(*got);
    else
      failure = "inspect soft-fail: " + masked(got.error());
  } else {
    failure = "Vorrel Build CLI not found; local files only";
  }

  core::records::ManagedSetupStatus out{.cli_found = probe.found,
                                        .vorrel_home = core::text::lossy_utf8(home.native()),
                                        .managed_config_present = present[0],
                                        .requirements_present = present[1],
                                        .config_signature_present = present[2],
                                        .identity_signature_present = present[3],
                                        .system_managed_config_present = present[4]};
  std::optional<Verdict> verdict;
  if (report && report->is_object()) {
    if (auto p = report->find("permissions"); p != report->end() && p->is_object()) {
      // Only real booleans are copied; an absent or differently typed value leaves the field as it
      // was, so the page can tell "not reported" from an answer.
      for (auto [key, member] : {std::pair{"managedSettingsActive", &out.managed_settings_active},
                                 std::pair{"managedSettingsExists", &out.managed_settings_exists}})
        if (auto it = p->find(key); it != p->end() && it->is_boolean()) *member = it->get<bool>();
      if (auto it = p->find("managedSettingsPath"); it != p->end() && it->is_string()) {
        const auto text = it->get<std::string>();
        if (!core::text::trim_unicode(text).empty())
          out.managed_settings_path = cut(masked(text), 400);
      }
    }
    verdict = find_signature_verdict(*report);
  }
  if (verdict) {
    out.signature_verified = verdict->verified;
    out.signature_verify_source = verdict->source;
  }
  // True whenever the CLI gave no verdict, whatever files exist; a negative verdict also makes it
  // false.
  out.presence_only = !verdict.has_value();
  const bool any_present = std::find(present.begin(), present.end(), true) != present.end();
  // A failure takes precedence. The presence note appears only when at least one of the five files
  // exists and no verdict came; with no files and no failure, reason stays unset.
  if (failure)
    out.reason = *failure;
  else if (!verdict && any_present)
    out.reason = "presence only — App does not re-verify cryptographic signatures";
  return out;
}

commands::Answer<core::records::ManagedSetupStatus> managed_setup_status_command(NoArgs) {
  return collect_managed_status();
}

std::string classify_setup_error(std::string_view error) {
  // The first matching row wins, so order is meaning: "Signature rejected: request timed out" is
  // "timeout", since those rows come earlier. Needles must be lower case because the error is
  // lowered first. The array size must equal the number of rows: a spare slot would hold an empty
  // needle, which matches any text.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kRules{{
      {"cli not found", "cli_missing"},
      {"no such file", "cli_missing"},
      {"timed out", "timeout"},
      {"timeout", "timeout"},
      {"no deployment key", "missing_auth"},
      {"team sign-in", "missing_auth"},
      {"team login", "missing_auth"},
      {"sign in with a team", "missing_auth"},
      {"export vorrel_deployment_key", "missing_auth"},
      {"signature rejected", "signature_rejected"},
      {"signature was rejected", "signature_rejected"},
      {"did not verify", "signature_rejected"},
      {"could not be verified", "signature_rejected"},
      {"is-managed claim", "signature_rejected"},
      {"managed config signature", "signature_rejected"},
      {"server envelope rejected", "signature_rejected"},
      {"deployment key was rejected", "rejected"},
      {"key was rejected", "rejected"},
      {"hasn't expired", "rejected"},
      {"hasnt expired", "rejected"},
  }};
  const auto lower = core::text::ascii_lower(error);
  for (const auto& [needle, kind] : kRules)
    if (contains(lower, needle)) return std::string(kind);
  // Tried only after the table, and needs "json" along with "parse" or "invalid": "invalid JSON"
  // gives "parse", a text with "json" alone gives "other".
  if (contains(lower, "json") && (contains(lower, "parse") || contains(lower, "invalid")))
    return "parse";
  return "other";
}

// For a failed run stderr comes first, the reverse of the order used for successful output. A
// blank stream is skipped, and the fallback is used when both are blank.
std::string setup_failure_message(std::string_view out, std::string_view err,
                                  std::string_view fallback) {
  std::string_view text = fallback;
  if (!core::text::trim_unicode(err).empty())
    text = err;
  else if (!core::text::trim_unicode(out).empty())
    text = out;
  return cut(masked(text), 1200);
}

// Tests the lowered, trimmed key from narrow to broad: whole names, then contained parts, then
// endings, then the signature rule. "session_token" is caught by its ending, while "max_tokens"
// matches nothing and stays readable.
bool is_secret_like_key(std::string_view raw) {
  static constexpr std::array<std::string_view, 31> kNames{"env",
                                                           "auth",
                                                           "token",
                                                           "apikey",
                                                           "secret",
                                                           "passwd",
                                                           "bearer",
                                                           "api_key",
                                                           "api-key",
                                                           "headers",
                                                           "secrets",
                                                           "password",
                                                           "signatures",
                                                           "private_key",
                                                           "private-key",
                                                           "zentari_api_key",
                                                           "zentari-api-key",
                                                           "credentials",
                                                           "environment",
                                                           "access_token",
                                                           "access-token",
                                                           "authorization",
                                                           "refresh_token",
                                                           "refresh-token",
                                                           "client_secret",
                                                           "client-secret",
                                                           "deploymentkey",
                                                           "deployment_key",
                                                           "deployment-key",
                                                           "managedidentitysignatures",
                                                           "managed_identity_signatures"};
  const auto key = core::text::ascii_lower(core::text::trim_unicode(raw));
  for (auto name : kNames)
    if (key == name) return true;
  // These count anywhere in the key, so "my_api_key_2" is caught even though it is neither a
  // listed name nor has a listed ending.
  for (auto part : {"api_key", "api-key", "apikey", "deployment_key", "deploymentkey"})
    if (contains(key, part)) return true;
  for (auto end : {"_token", "-token", "_secret", "-secret", "_password", "_sig"})
    if (key.ends_with(end)) return true;
  // A fingerprint only identifies a signature, so "signature_fingerprint" stays readable while
  // "config_signature" is hidden.
  return contains(key, "signature") && !contains(key, "fingerprint");
}

// Works in place and recursively. Under a secret-like key the whole value is replaced, even an
// object or a number: {"env":{"A":"1"},"n":2} becomes {"env":"[REDACTED]","n":2}. Other strings
// still go through masked, which also trims them; numbers, booleans and null under ordinary keys
// stay.
void mask_secret_fields(Json& value) {
  if (value.is_string()) {
    value = masked(value.get<std::string>());
  } else if (value.is_array()) {
    for (auto& item : value) mask_secret_fields(item);
  } else if (value.is_object()) {
    for (auto& [key, item] : value.items()) {
      if (is_secret_like_key(key))
        item = "[REDACTED]";
      else
        mask_secret_fields(item);
    }
  }
}

namespace {

// With with_payload, a missing payload becomes an explicit JSON null; without it the field is not
// touched. Callers must pass message and error already masked, since nothing is masked here.
SetupResult setup_result(bool ok, std::optional<Json> payload, std::optional<std::string> message,
                         std::optional<std::string> error, bool with_payload) {
  SetupResult r{.ok = ok, .message = std::move(message)};
  if (with_payload) r.payload = payload.value_or(Json(nullptr));
  // Must run before error is moved into the result on the next line.
  if (error) r.error_kind = classify_setup_error(*error);
  r.error = std::move(error);
  return r;
}

}  // namespace

// Output that is no JSON is still a success, because the command itself worked: the payload is
// null and the masked text, up to 4000 characters, becomes the message.
SetupResult wrap_setup_json(std::string_view text) {
  try {
    auto value = Json::parse(text);
    mask_secret_fields(value);
    return setup_result(true, std::move(value), std::nullopt, std::nullopt, true);
  } catch (const std::exception&) {
    return setup_result(true, std::nullopt, cut(masked(text), 4000), std::nullopt, true);
  }
}

// The preview path through the set-up results: a run that could not start or timed out, a run that
// failed, JSON on stdout, JSON on stderr, and last plain text on stderr. The first two give ok =
// false, the others ok = true.
SetupResult run_setup_preview() {
  auto run = cli_exec::run_cli_with_timeout({"setup", "--json"}, cli_limits().setup_secs);
  if (!run) return setup_result(false, std::nullopt, std::nullopt, masked(run.error()), true);
  if (!run->success)
    return setup_result(false, std::nullopt, std::nullopt,
                        setup_failure_message(run->stdout_text, run->stderr_text,
                                              "Could not fetch managed configuration"),
                        true);
  if (!run->stdout_text.empty()) return wrap_setup_json(run->stdout_text);
  // Only the first character is looked at. Should the text not parse after all, wrap_setup_json
  // turns it into a message.
  if (!run->stderr_text.empty() &&
      (run->stderr_text.front() == '{' || run->stderr_text.front() == '['))
    return wrap_setup_json(run->stderr_text);
  return setup_result(true, std::nullopt, cut(masked(run->stderr_text), 400), std::nullopt, true);
}

commands::Answer<SetupResult> setup_preview_command(NoArgs) {
  return run_setup_preview();
}

// Runs the set-up without --json, so its answer has text but no payload. The restart comes only
// after a successful run; both failure branches return before it and leave running sessions alone.
boost::asio::awaitable<SetupResult> run_setup_install(
    App& app, std::function<boost::asio::awaitable<void>()> restart) {
  // The CLI call blocks for up to setup_secs, so it goes to run_blocking and the coroutine
  // suspends until it is done.
  auto pooled = app.runtime().run_blocking(
      [] { return cli_exec::run_cli_with_timeout({"setup"}, cli_limits().setup_secs); });
  auto run = co_await std::move(pooled);
  if (!run) co_return setup_result(false, std::nullopt, std::nullopt, masked(run.error()), false);
  if (!run->success)
    co_return setup_result(false, std::nullopt, std::nullopt,
                           setup_failure_message(run->stdout_text, run->stderr_text,
                                                 "Could not install managed configuration"),
                           false);
  // The empty string in the last branch makes the whole conditional a temporary, and binding it to
  // a const reference keeps it alive to the end of the coroutine.
  const std::string& said = !run->stdout_text.empty()   ? run->stdout_text
                            : !run->stderr_text.empty() ? run->stderr_text
                                                        : std::string();
  std::string message =
      said.empty() ? std::string("Applied managed configuration.") : cut(masked(said), 800);
  // An empty function means there is nothing to restart. The result is returned only after the
  // restart has been awaited.
  if (restart) {
    auto restarting = restart();
    co_await std::move(restarting);
  }
  co_return setup_result(true, std::nullopt, std::move(message), std::nullopt, false);
}

boost::asio::awaitable<commands::Answer<SetupResult>> setup_install_command(App& app,
                                                                            SetupInstallArgs a) {
  auto mgr = a.mgr;
  std::function<boost::asio::awaitable<void>()> restart;
  // mgr is captured by value, so the callback keeps its own handle on the manager across the
  // suspension; app is captured by reference and has to outlive the coroutine. Without a manager,
  // restart stays empty and run_setup_install skips that step.
  if (mgr) restart = [&app, mgr]() { return mgr->soft_respawn(app, "settings"); };
  auto installing = run_setup_install(app, std::move(restart));
  co_return commands::Answer<SetupResult>(co_await std::move(installing));
}

// ---- MCP doctor ------------------------------------------------------------------------

namespace {

constexpr std::string_view kNotFoundHint =
    "Independent mode uses App agent-home; add HTTP MCP there or re-run doctor (auto-mirrors "
    "from ~/.vorrel).";

// From the first "{" through the last "}" that closes it at depth 0; the whole text without.
std::string_view report_text(std::string_view text) {
  // Strips log text around the JSON: in 'warn {"a":{}} done' the depth goes 1, 2, 1, 0 and the
  // result is '{"a":{}}'.
  const auto first = text.find('{');
  if (first == std::string_view::npos) return text;
  long depth = 0;
  std::optional<std::size_t> end;
  for (std::size_t i = first; i < text.size(); ++i) {
    if (text[i] == '{') ++depth;
    // The scan goes on after the first return to depth 0, so '{} x {}' is kept whole; it then
    // fails to parse and doctor_report shows it as raw text. An object that never closes leaves
    // end unset.
    if (text[i] == '}' && --depth == 0) end = i;
  }
  return end ? text.substr(first, *end - first + 1) : text;
}

// With nonblank, a blank text counts as absent and others are trimmed; without it the string is
// returned untouched, even when empty. A value that is no string is absent in both modes.
std::optional<std::string> optional_text(const Json& obj, const char* key, bool nonblank) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  auto s = it->get<std::string>();
  if (!nonblank) return s;
  auto t = core::text::trim_unicode(s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

using core::records::McpDoctorCheck;
using core::records::McpDoctorReport;
using core::records::McpDoctorServer;
using core::records::McpDoctorSource;

// Raw text means the output was not understood, so it forces ok to false. This matters with no
// servers, where 0 healthy of 0 would otherwise pass.
McpDoctorReport report(std::vector<McpDoctorServer> servers, std::vector<McpDoctorSource> sources,
                       std::optional<std::string> raw) {
  std::uint32_t healthy = 0;
  for (const auto& s : servers) healthy += s.healthy ? 1 : 0;
  // Counted before servers is moved into the result.
  const auto total = static_cast<std::uint32_t>(servers.size());
  return {.ok = healthy == total && !raw,
          .summary = {.total = total, .healthy = healthy, .unhealthy = total - healthy},
          .servers = std::move(servers),
          .sources = std::move(sources),
          .raw_text = std::move(raw)};
}

// Requires that e has a string under "name", which doctor_report checks first: reading an absent
// key of a const object is undefined. Doubt counts against the server: an absent or non-boolean
// "healthy" is false.
McpDoctorServer server_of(const Json& e) {
  McpDoctorServer s{
      .name = std::string(core::text::trim_unicode(e["name"].get<std::string>())),
      .transport = optional_text(e, "transport", false),
      .target = optional_text(e, "target", false),
      .source = optional_text(e, "source", false),
      .healthy = e.contains("healthy") && e["healthy"].is_boolean() && e["healthy"].get<bool>()};
  if (auto it = e.find("checks"); it != e.end() && it->is_array())
    for (const auto& c : *it) {
      // Entries that are no object are skipped. An unlabelled check is called "check", and one
      // without a boolean "passed" counts as failed.
      if (!c.is_object()) continue;
      const auto label = c.contains("label") && c["label"].is_string()
                             ? c["label"].get<std::string>()
                             : std::string("check");
      const bool passed =
          c.contains("passed") && c["passed"].is_boolean() && c["passed"].get<bool>();
      s.checks.push_back({.label = label,
                          .passed = passed,
                          .detail = optional_text(c, "detail", true),
                          .hint = optional_text(c, "hint", true)});
    }
  return s;
}

// Requires a string under "path", checked by doctor_report. The status comes in two shapes, an
// object such as {"status":"ok","server_count":3} or a plain string, which carries no count.
McpDoctorSource source_of(const Json& e) {
  McpDoctorSource s{.path = e["path"].get<std::string>()};
  const auto st = e.find("status");
  if (st != e.end() && st->is_object()) {
    if (auto inner = st->find("status"); inner != st->end() && inner->is_string())
      s.status = inner->get<std::string>();
    // Takes only whole numbers that fit the 32-bit field: 3 is stored, while -1, 2.0 and
    // 4294967296 leave the count unset.
    if (auto n = st->find("server_count");
        n != st->end() && n->is_number_integer() && !n->is_number_float() &&
        (n->is_number_unsigned() || n->get<std::int64_t>() >= 0) &&
        n->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
      s.server_count = static_cast<std::uint32_t>(n->get<std::uint64_t>());
  } else if (st != e.end() && st->is_string()) {
    s.status = st->get<std::string>();
  }
  return s;
}

// A configured server the CLI's report does not speak of: not known to be healthy.
McpDoctorServer unchecked_server(const extensions::McpServerEntry& e) {
  McpDoctorServer s{.name = e.name, .transport = e.transport};
  // A nonblank URL wins over a command. Otherwise the command and its arguments are joined for
  // display, without quoting: "npx" with "-y" and "srv" gives "npx -y srv".
  if (e.url && !core::text::trim_unicode(*e.url).empty()) {
    s.target = std::string(core::text::trim_unicode(*e.url));
  } else if (e.command) {
    std::string target(core::text::trim_unicode(*e.command));
    for (const auto& a : e.args.value_or(std::vector<std::string>{})) target += " " + a;
    s.target = target;
  }
  s.source = e.scope.value_or("config");
  s.healthy = false;
  // Together with healthy = false this puts the row in the unchecked count of settle_doctor_report
  // and not among the unhealthy ones. The failed check gives the page a reason to show.
  s.checked = false;
  s.checks.push_back({.label = "checked",
                      .passed = false,
                      .detail = std::string("The doctor's report does not mention this server.")});
  return s;
}

}  // namespace

// Reconciles the CLI's report with the configured servers, then recomputes the summary and ok,
// since the added rows make the earlier figures stale. A blank name means no filter; otherwise
// only the configured server of that name can be added.
McpDoctorReport settle_doctor_report(McpDoctorReport report,
                                     const std::vector<extensions::McpServerEntry>& configured,
                                     const std::optional<std::string>& name,
                                     const std::optional<std::string>& failure) {
  const std::string wanted(core::text::trim_unicode(name.value_or("")));
  // Names are compared exactly. Those from the report were trimmed by server_of, while configured
  // names are used as they stand.
  std::set<std::string> mentioned;
  for (const auto& s : report.servers) mentioned.insert(s.name);
  for (const auto& c : configured)
    if ((wanted.empty() || c.name == wanted) && !mentioned.contains(c.name))
      report.servers.push_back(unchecked_server(c));
  std::uint32_t healthy = 0, unchecked = 0;
  for (const auto& s : report.servers) {
    if (s.healthy) ++healthy;
    if (s.checked == false) ++unchecked;
  }
  const auto total = static_cast<std::uint32_t>(report.servers.size());
  report.summary.total = total;
  report.summary.healthy = healthy;
  // With three rows, one healthy and one unchecked, this is 3 - 1 - 1 = 1. It relies on no row
  // being both healthy and unchecked, or the unsigned subtraction would take that row off twice.
  report.summary.unhealthy = total - healthy - unchecked;
  if (unchecked > 0) report.summary.unchecked = unchecked;
  // Raw text already in the report stands; the failure text fills in only when there is none.
  if (failure && !report.raw_text) report.raw_text = cut(masked(*failure), 800);
  report.ok = total == healthy && !report.raw_text && !failure;
  return report;
}

McpDoctorReport doctor_report(std::string_view text, const std::optional<std::string>& name) {
  const auto lower = core::text::ascii_lower(text);
  // This answer is plain text, so it is settled before the JSON parse. Both phrases must occur, in
  // upper or lower case; the result is one made-up unhealthy row, named "*" when no name was asked
  // for.
  if (contains(lower, "not found") && contains(lower, "mcp server")) {
    const std::string wanted(core::text::trim_unicode(name.value_or("")));
    McpDoctorServer server{.name = wanted.empty() ? std::string("*") : wanted,
                           .source = std::string("agent-home"),
                           .healthy = false};
    const std::string detail =
        wanted.empty()
            ? std::string("MCP server not found under active VORREL_HOME")
            : fmt::format(
                  "MCP server '{}' not found under active agent home. It may only exist in "
                  "~/.vorrel (terminal CLI). Re-add in App or re-run doctor after sync.",
                  wanted);
    server.checks.push_back({.label = "server present",
                             .passed = false,
                             .detail = detail,
                             .hint = std::string(kNotFoundHint)});
    return report({std::move(server)}, {}, truncate_with_ellipsis(masked(text), 400));
  }
  Json parsed;
  try {
    parsed = Json::parse(report_text(core::text::trim_unicode(text)));
  } catch (const std::exception&) {
    // No rows can be built, so the masked text is all the page gets, and its presence keeps ok
    // false.
    return report({}, {}, cut(masked(text), 800));
  }
  std::vector<McpDoctorServer> servers;
  std::vector<McpDoctorSource> sources;
  // JSON that is no object gives an empty report. Entries without a usable name or path are
  // dropped here, and server_of and source_of depend on that check.
  if (parsed.is_object()) {
    if (auto it = parsed.find("servers"); it != parsed.end() && it->is_array())
      for (const auto& e : *it)
        if (e.is_object() && e.contains("name") && e["name"].is_string() &&
            !core::text::trim_unicode(e["name"].get<std::string>()).empty())
          servers.push_back(server_of(e));
    if (auto it = parsed.find("sources"); it != parsed.end() && it->is_array())
      for (const auto& e : *it)
        if (e.is_object() && e.contains("path") && e["path"].is_string() &&
            !e["path"].get<std::string>().empty())
          sources.push_back(source_of(e));
  }
  return report(std::move(servers), std::move(sources), std::nullopt);
}

commands::Answer<core::records::McpDoctorReport> run_mcp_doctor(
    const std::optional<std::string>& name) {
  const auto settings = store::load_settings();
  const auto probe = cli_probe::resolve_cli(settings.manual_cli_path);
  if (!probe.found || !probe.path)
    return std::unexpected(std::string("Vorrel Build CLI not found"));
  std::vector<std::string> args{"mcp", "doctor", "--json"};
  // A blank name means the doctor looks at all servers. A leading '-' is refused because the CLI
  // would read the name as an option, and so are slashes, backslashes and NUL. The explicit length
  // 3 is needed, as a plain literal would end at its NUL and leave that character out.
  if (name) {
    const std::string wanted(core::text::trim_unicode(*name));
    if (!wanted.empty()) {
      if (wanted.front() == '-' ||
          wanted.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
        return std::unexpected(std::string("invalid MCP server name"));
      args.push_back(wanted);
    }
  }
  // Has to come before the run, which is pointed at the agent home and so finds the copied servers
  // there. It follows the name check, so a refused name copies nothing.
  if (const auto copied = extensions::mirror_user_mcp_servers(settings.session_data_mode);
      copied > 0)
    logging::info(
        kLogTarget,
        fmt::format("mcp doctor: mirrored {} HTTP MCP server(s) into agent-home", copied));
  const auto home = store::agent_home_dir(settings.session_data_mode);
  const auto limit = cli_limits().doctor_secs;
  // Unlike the inspection, this run also gets the agent home and the proxy settings in its
  // environment.
  auto run = cli_exec::run_spec_with_timeout(
      {.program = *probe.path,
       .args = args,
       .steps = {cli_exec::EnvStep::Home, cli_exec::EnvStep::VorrelHome, cli_exec::EnvStep::Path,
                 cli_exec::EnvStep::Proxy},
       .vorrel_home = home},
      limit);
  // Only a launch failure carries the system's text, masked and shortened; other errors here are
  // reported as the timeout.
  if (!run) {
    if (auto failed = start_failure(run.error()))
      return std::unexpected("Failed to run vorrel mcp doctor: " +
                             truncate_with_ellipsis(masked(*failed), 240));
    return std::unexpected(fmt::format("vorrel mcp doctor timed out after {}s", limit));
  }
  const auto& text = !run->stdout_text.empty() ? run->stdout_text : run->stderr_text;
  if (text.empty()) return std::unexpected(std::string("mcp doctor returned no output"));
  // A CLI that failed has not vouched for anything, whatever it printed; its own words stand.
  std::optional<std::string> failure;
  // stderr is preferred for the reason, with stdout as the fallback; text is known to be non-empty
  // here, so a failure always has words to show.
  if (!run->success) failure = !run->stderr_text.empty() ? run->stderr_text : text;
  // A failed run still has its output parsed, so its rows are shown, but the failure passed along
  // keeps ok false.
  return settle_doctor_report(doctor_report(text, name),
                              extensions::config_mcp_servers(settings.session_data_mode), name,
                              failure);
}

commands::Answer<core::records::McpDoctorReport> mcp_doctor_command(McpDoctorArgs a) {
  return run_mcp_doctor(a.name);
}

}  // namespace vorrel::extensions::managed_setup
