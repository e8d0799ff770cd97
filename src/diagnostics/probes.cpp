#include "diagnostics/probes.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "agent_cli/cli_exec.hpp"
#include "agent_cli/cli_probe.hpp"
#include "agent_cli/cli_version.hpp"
#include "core/clock.hpp"
#include "core/http_client.hpp"
#include "core/process.hpp"
#include "core/temp_area.hpp"
#include "core/text.hpp"
#include "diagnostics/redact.hpp"
#include "platform/proxy.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"

namespace vorrel::probes {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

std::uint64_t probe_millis_since(std::chrono::steady_clock::time_point start) {
  const auto now = std::chrono::steady_clock::now();
  if (now < start) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
}

// Where a probe runs without a project: this process's temporary folder, whatever the probe
// leaves there ends with the host.
fs::path probe_temp_root() {
  auto area = core::temp_area::area();
  return area ? *area : core::temp_area::system_temp();
}

std::string probe_trimmed(const std::optional<std::string>& text) {
  return text ? std::string(core::text::trim_unicode(*text)) : std::string();
}

// An invalid UTF-8 stream is answered as the empty text.
std::string probe_valid_or_empty(std::string text) {
  return core::text::is_valid_utf8(text) ? text : std::string();
}

std::string probe_env_or(const char* name, std::string_view fallback) {
  auto v = core::text::env_utf8(name);
  if (v && !core::text::trim_unicode(*v).empty()) return std::string(core::text::trim_unicode(*v));
  return std::string(fallback);
}

}  // namespace

int streaming_json_supported(std::string_view version_text) {
  auto token = cli_probe::first_version_token(version_text);
  auto triple = token ? cli_probe::parse_semver(*token) : std::nullopt;
  if (!triple) return 2;
  return *triple >= cli_probe::VersionTriple{0, 2, 117} ? 1 : 0;
}

std::string cap_probe_output(std::string_view text, std::size_t cap) {
  // The output is line-delimited JSON: its lines are kept, only secrets are replaced.
  auto masked = audit_ledger::mask_keeping_layout(text, audit_ledger::known_secrets());
  if (masked.size() <= cap) return masked;
  std::size_t end = cap;
  // Back off to the start of a character: continuation bytes are 10xxxxxx.
  while (end > 0 && (static_cast<unsigned char>(masked[end]) & 0xC0) == 0x80) --end;
  masked.resize(end);
  return masked + "\u2026";
}

core::records::StreamingProbe probe_streaming_json(const StreamingProbeInput& in) {
  core::records::StreamingProbe out{.min_version = std::string(kStreamingMinVersion)};
  auto failed = [&](std::string error, std::uint64_t duration) {
    out.ok = false;
    out.error = std::move(error);
    out.duration_ms = duration;
    return out;
  };

  const auto probe = cli_probe::resolve_cli(in.manual_path);
  std::error_code ec;
  if (!probe.path || !fs::is_regular_file(*probe.path, ec))
    return failed("CLI binary not found", 0);
  const fs::path cli = *probe.path;
  const auto version = cli_probe::cached_cli_version(cli);
  const int gate = version ? streaming_json_supported(*version) : 2;
  if (gate != 2) out.supported = gate == 1;
  out.version = version;
  out.binary = cli.string();

  auto prompt = probe_trimmed(in.prompt);
  if (prompt.empty()) prompt = kDefaultProbePrompt;
  std::vector<std::string> args{"--no-auto-update", "-p", prompt,
                                "--max-turns",      "1",  "--always-approve"};
  const auto cwd = probe_trimmed(in.cwd);
  if (!cwd.empty()) args.insert(args.end(), {"--cwd", cwd});
  if (gate == 1) args.insert(args.end(), {"--output-format", "streaming-json"});
  out.args = args;

  if (gate != 1)
    return failed(gate == 0 ? fmt::format("CLI too old for ACP-shaped streaming-json (need \u2265 "
                                          "{})",
                                          kStreamingMinVersion)
                            : "Could not soft-enable --output-format streaming-json (unknown "
                              "CLI version)",
                  0);
  out.used_streaming_json = true;

  const auto started = std::chrono::steady_clock::now();
  const auto settings = store::load_settings();
  const auto home = store::agent_home_dir(settings.session_data_mode);
  fs::create_directories(home, ec);
  if (settings.session_data_mode != "shared" && in.sync_agent_home) in.sync_agent_home();
  const fs::path run_dir =
      !cwd.empty() && fs::is_directory(cwd, ec) ? fs::path(cwd) : probe_temp_root();
  auto command =
      cli_exec::build_command({.program = cli.string(),
                               .args = args,
                               .cwd = run_dir,
                               .steps = {cli_exec::EnvStep::VorrelHome, cli_exec::EnvStep::Home,
                                         cli_exec::EnvStep::Path, cli_exec::EnvStep::Proxy},
                               .vorrel_home = home});
  // Both streams are read while the CLI runs; what goes past the caps is never kept whole.
  auto ran =
      core::process::run(command, {.deadline = in.limit, .max_output_bytes = kProbeStdoutCap * 4});
  if (!ran) return failed("spawn failed: " + ran.error(), probe_millis_since(started));
  out.stdout_text = cap_probe_output(probe_valid_or_empty(std::move(ran->out)), kProbeStdoutCap);
  out.stderr_text = cap_probe_output(probe_valid_or_empty(std::move(ran->err)), kProbeStderrCap);
  if (ran->timed_out) {
    out.timed_out = true;
    return failed(fmt::format("probe timed out after {}s", kStreamingProbeLimit.count()),
                  probe_millis_since(started));
  }
  out.ok = ran->success() || !core::text::trim_unicode(out.stdout_text).empty();
  if (ran->exit_code) out.exit_code = *ran->exit_code;
  if (!out.ok) out.error = fmt::format("probe exit {}", ran->exit_code.value_or(-1));
  out.duration_ms = probe_millis_since(started);
  return out;
}

std::vector<NetTarget> network_targets() {
  return {
      {"auth", fmt::format("https://{}/.well-known/openid-configuration",
                           probe_env_or("VORREL_APP_AUTH_HOST", "auth.vorrel.ai"))},
      {"chat", fmt::format("https://{}/",
                           probe_env_or("VORREL_APP_CLI_CHAT_HOST", "cli-chat-proxy.vorrel.ai"))},
      {"api", fmt::format("https://{}/", probe_env_or("VORREL_APP_API_HOST", "api.vorrel.ai"))},
  };
}

NetworkProbeInput default_network_probe_input() {
  NetworkProbeInput in;
  if (auto ca = core::text::env_utf8("VORREL_APP_NET_PROBE_CA_FILE"); ca && !ca->empty())
    in.ca_file = *ca;
  return in;
}

core::records::NetworkReport network_probe(const NetworkProbeInput& in) {
  core::http::Options options;
  options.connect_timeout = in.connect_timeout;
  options.total_timeout = in.total_timeout;
  options.user_agent = "vorrel-app-net-probe";
  options.ca_file = in.ca_file;
  proxy::apply_proxy_to_client(options, proxy::effective_proxy());

  core::records::NetworkReport report;
  for (const auto& target : in.targets) {
    const auto start = std::chrono::steady_clock::now();
    std::optional<long> status;
    std::uint64_t millis = 0;
    // The headers are enough: the body is never read.
    auto got = core::http::get_streaming(
        {.url = target.url}, options,
        [&](const core::http::Response& r) {
          status = r.status;
          millis = probe_millis_since(start);
          return false;
        },
        [](std::string_view) { return false; });
    core::records::NetTarget row = target;
    if (status) {
      row.ok = true;
      row.status = *status;
      row.millis = millis;
    } else {
      report.all_ok = false;
      row.error = got ? std::string("no response") : audit_ledger::redact_secrets(got.error());
      row.millis = probe_millis_since(start);
    }
    report.targets.push_back(std::move(row));
  }
  const auto eff = proxy::effective_proxy();
  report.effective = {.decision = std::string(proxy::decision_text(eff.decision)),
                      .source = std::string(proxy::source_text(eff.source))};
  if (eff.decision == proxy::ProxyDecision::Use)
    report.effective.url = proxy::redact_proxy_url(eff.url);
  return report;
}

}  // namespace vorrel::probes
