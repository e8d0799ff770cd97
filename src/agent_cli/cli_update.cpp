/*
 * Asks the agent CLI whether it has an update, and installs one. Both routes find the binary
 * through cli_probe and run it through run_cli_deadline; the check then digs the JSON answer out
 * of the output with parse_check_output. Installing first passes a gate on the application's own
 * version, then takes the install lock, then runs the CLI's `update`. Only a request without
 * channel or version may go on to the installer when that run fails or no CLI is found. Failures
 * travel as error text in std::expected.
 */
#include "agent_cli/cli_update.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "agent_cli/app_update.hpp"
#include "agent_cli/cli_exec.hpp"
#include "agent_cli/cli_json.hpp"
#include "agent_cli/cli_probe.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "settings/file.hpp"

namespace vorrel::cli_update {

namespace {

constexpr const char* kNotFound =
    "Vorrel Build CLI not found — install or set the path under Runtime";

// For messages and logs only. The process gets its arguments as a list, so the missing quoting
// here doesn't affect what runs.
std::string join(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    out += args[i];
  }
  return out;
}

std::string first_chars(std::string_view s, std::size_t n) {
  return core::text::truncate_chars(s, n);
}

// The value becomes the argument after `--version`, so a leading '-' is refused: it could be read
// as another option. At least one digit is required: "0.2.5-beta" passes, "latest" doesn't.
bool safe_pin(std::string_view v) {
  if (v.empty() || v.size() > 64 || v.front() == '-') return false;
  bool digit = false;
  for (char c : v) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '+' || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
    digit = digit || (c >= '0' && c <= '9');
  }
  return digit;
}

}  // namespace

std::string_view channel_text(CliChannel c) {
  return core::records::kCliChannels[static_cast<std::size_t>(c)];
}

std::optional<CliChannel> parse_channel(std::string_view text) {
  const auto t = core::text::ascii_lower(core::text::trim_unicode(text));
  const auto& words = core::records::kCliChannels;
  // The position in the table becomes the enum value, so a word added to the table needs an
  // enumerator at the same place. The input is lowercased first, which means a table word with
  // capitals would not match.
  const auto it = std::find(std::begin(words), std::end(words), t);
  if (it == std::end(words)) return std::nullopt;
  return static_cast<CliChannel>(it - std::begin(words));
}

// Gives a form for equality tests, not for ordering: "v1.2.0-Beta" becomes "1.2.0-beta", while
// "1.2" and "1.2.0" stay different.
std::string normalize_version(std::string_view text) {
  auto t = core::text::trim_unicode(text);
  while (!t.empty() && (t.front() == 'v' || t.front() == 'V')) t.remove_prefix(1);
  return core::text::ascii_lower(t);
}

std::expected<std::string, std::string> run_cli_deadline(const std::filesystem::path& cli,
                                                         const std::vector<std::string>& args,
                                                         std::uint64_t limit_secs,
                                                         bool failure_fails) {
  const auto args_text = join(args);
  auto command = cli_exec::build_command(cli_exec::RunSpec{
      .program = cli.string(),
      .args = args,
      .steps = {cli_exec::EnvStep::Home, cli_exec::EnvStep::Path, cli_exec::EnvStep::Proxy}});
  auto run = core::process::run(command, {.deadline = std::chrono::seconds(limit_secs),
                                          .max_output_bytes = cli_exec::kMaxCliOutputBytes});
  if (!run)
    return std::unexpected(fmt::format("failed to run vorrel {}: {}", args_text, run.error()));
  if (run->timed_out)
    return std::unexpected(fmt::format("vorrel {} timed out after {}s", args_text, limit_secs));
  auto out = core::text::lossy_utf8(run->out);
  auto err = core::text::lossy_utf8(run->err);
  auto out_t = core::text::trim_unicode(out);
  auto err_t = core::text::trim_unicode(err);
  if (run->success()) {
    // A successful run with blank standard output hands over standard error instead, so an answer
    // printed there still reaches the caller.
    if (out_t.empty() && !err_t.empty()) return err;
    return out;
  }
  if (out_t.starts_with("{") && !failure_fails) return out;
  // Standard error is preferred as the reason, then standard output, both cut to 400 characters to
  // keep the message showable. The exit code or signal is reported only when both are blank.
  if (!err_t.empty()) return std::unexpected(first_chars(err_t, 400));
  if (!out_t.empty()) return std::unexpected(first_chars(out_t, 400));
  auto status = run->exit_code ? fmt::format("exit status: {}", *run->exit_code)
                               : fmt::format("signal: {}", run->signal.value_or(0));
  return std::unexpected(fmt::format("vorrel {} exited with {}", args_text, status));
}

// The order of the keys is the priority. A key whose value is blank, the word "null" or of another
// type is passed over and the next one is tried. Integers are returned as text, 7 as "7"; a
// fractional number is not accepted.
std::optional<std::string> json_str_field(const nlohmann::json& value,
                                          const std::vector<std::string>& keys) {
  if (!value.is_object()) return std::nullopt;
  for (const auto& key : keys) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    if (it->is_string()) {
      auto t = std::string(core::text::trim_unicode(it->get<std::string>()));
      if (!t.empty() && t != "null") return t;
    } else if (it->is_number_integer()) {
      return it->dump();
    }
  }
  return std::nullopt;
}

std::expected<CliUpdateStatus, std::string> parse_check_output(std::string_view output) {
  auto trimmed = core::text::trim_unicode(output);
  if (trimmed.empty()) return std::unexpected("empty update --check output");
  std::optional<std::string_view> json_text;
  if (trimmed.starts_with("{")) {
    json_text = trimmed;
  } else {
    std::size_t start = 0;
    // Looks for a one-line object among other output, such as progress lines printed before the
    // answer. The first line that starts with '{' and ends with '}' wins.
    while (start <= trimmed.size() && !json_text) {
      auto nl = trimmed.find('\n', start);
      auto line =
          trimmed.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      auto t = core::text::trim_unicode(line);
      if (t.starts_with("{") && t.ends_with("}")) json_text = t;
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
    if (!json_text) {
      // Catches an object spread over several lines with text around it, where no single line has
      // both braces. In "Checking\n{\n...\n}\nDone" the span from the first '{' to the last '}' is
      // cut out and parsed.
      auto first = trimmed.find('{');
      auto last = trimmed.rfind('}');
      if (first != std::string_view::npos && last != std::string_view::npos && last > first)
        json_text = trimmed.substr(first, last - first + 1);
    }
  }
  if (!json_text) return std::unexpected("update --check output is not JSON");
  auto parsed = cli_json::parse(*json_text);
  if (!parsed) return std::unexpected(fmt::format("update --check parse: {}", parsed.error()));
  const auto& j = *parsed;
  auto error = json_str_field(j, {"error"});
  auto current = json_str_field(j, {"currentVersion", "current_version", "current", "version"});
  auto latest = json_str_field(j, {"latestVersion", "latest_version", "latest"});
  CliUpdateStatus s;
  // Without any version the CLI's own error text is the best reason to return. When a version is
  // present the error doesn't fail the parse; it is kept in the status.
  if (!current && !latest)
    return std::unexpected(error ? *error
                                 : "missing currentVersion/latestVersion in update --check JSON");
  // One version alone can't show a difference, so it fills both fields and no update is reported:
  // just current "0.2.5" gives 0.2.5 twice.
  if (!current || !latest) {
    s.current_version = s.latest_version = current ? *current : *latest;
    s.update_available = false;
  } else {
    s.current_version = *current;
    s.latest_version = *latest;
    auto flag = [&](const char* key) -> std::optional<bool> {
      if (!j.is_object()) return std::nullopt;
      auto it = j.find(key);
      if (it != j.end() && it->is_boolean()) return it->get<bool>();
      return std::nullopt;
    };
    auto f = flag("updateAvailable");
    if (!f) f = flag("update_available");
    // The CLI's own boolean decides when there is one. Otherwise any difference in the normalized
    // text counts: "v0.2.5" against "0.2.5" is no update, "0.2.5" against "0.2.6" is one.
    s.update_available = f ? *f : normalize_version(*current) != normalize_version(*latest);
  }
  // Goes through the enum and back so that the status holds the table's spelling. An unknown word
  // leaves the field at its initial value.
  if (auto ch = json_str_field(j, {"channel"}))
    if (auto known = parse_channel(*ch)) s.channel = std::string(channel_text(*known));
  s.installer = json_str_field(j, {"installer"});
  s.error = error;
  for (const char* key : {"autoUpdate", "auto_update"}) {
    auto it = j.find(key);
    if (it != j.end() && it->is_boolean()) {
      s.auto_update = it->get<bool>();
      break;
    }
  }
  return s;
}

std::expected<CliUpdateStatus, std::string> check_cli_update() {
  auto settings = cli_exec::load_cli_settings();
  auto probe = cli_probe::resolve_cli(settings.manual_cli_path);
  if (!probe.found || !probe.path) return std::unexpected(kNotFound);
  // failure_fails stays false here, so a failed check that printed a JSON object still reaches the
  // parser, which picks the error out of it.
  auto out = run_cli_deadline(*probe.path, {"update", "--check", "--json"}, 45);
  if (!out) return std::unexpected(out.error());
  auto status = parse_check_output(*out);
  if (status) status->cli_path = *probe.path;
  return status;
}

std::string strip_brand_prefix(std::string_view text) {
  auto t = core::text::trim_unicode(text);
  auto lower = core::text::ascii_lower(t);
  // The longer prefix has to come first, or "Vorrel Build 0.2.5" would leave "Build 0.2.5".
  // Matching is done on the lowercase copy and the cut on the original, so the rest keeps its
  // letter case.
  for (std::string_view prefix : {"vorrel build ", "vorrel "}) {
    if (lower.starts_with(prefix))
      return std::string(core::text::trim_unicode(t.substr(prefix.size())));
  }
  return std::string(t);
}

std::optional<std::string> version_token_from_output(std::string_view output) {
  std::istringstream lines{std::string(output)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      auto keep = [](char c) {
        return c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
               (c >= 'A' && c <= 'Z');
      };
      std::string_view w = word;
      while (!w.empty() && !keep(w.front())) w.remove_prefix(1);
      while (!w.empty() && !keep(w.back())) w.remove_suffix(1);
      // The word must start with a digit and contain a dot once its outer punctuation is gone:
      // "(0.2.5)," gives "0.2.5", while "2" and "done." are passed over. The first match in the
      // output is returned.
      if (!w.empty() && w.find('.') != std::string_view::npos && w.front() >= '0' &&
          w.front() <= '9')
        return std::string(w);
    }
  }
  return std::nullopt;
}

// Parsed versions are compared because plain text would sort "0.2.9" after "0.2.20". A version
// that doesn't parse counts as not below, so the floor alone doesn't block the update.
bool app_below_floor(std::string_view app_version) {
  auto v = cli_probe::parse_semver(app_version);
  auto floor = cli_probe::parse_semver(MIN_APP_VERSION);
  return v && floor && *v < *floor;
}

void store_checksum_verified(std::optional<bool> verified) {
  auto stored = store::update_settings(
      [&](settings::AppSettings& s) { s.last_cli_checksum_verified = verified; });
  if (!stored)
    logging::warn(kLogTarget,
                  fmt::format("lastCliChecksumVerified not stored: {}", stored.error()));
}

std::expected<cli_install::CliInstallResult, std::string> cli_update_install(
    const UpdateArgs& args, const cli_install::ProgressSink& emit,
    const cli_install::InstallConfig& install_config) {
  const std::string app_version = VORREL_APP_VERSION;
  // An acknowledgement skips the whole gate, the release lookup included. If the lookup fails,
  // only the floor decides and `latest` stays empty, which selects the second message below. Both
  // messages start with APP_BEHIND, which sets them apart from the other errors.
  if (!args.acknowledge_app_behind.value_or(false)) {
    bool behind = app_below_floor(app_version);
    std::string latest;
    auto release = app_update::check_latest_release();
    if (!release) {
      logging::warn(
          kLogTarget,
          fmt::format("cli_update_install: app update check soft-failed ({}); floor-only gate",
                      release.error()));
    } else {
      latest = release->latest_version;
      behind = behind || release->update_available;
    }
    if (behind) {
      auto l = std::string(core::text::trim_unicode(latest));
      if (!l.empty())
        return std::unexpected(
            fmt::format("APP_BEHIND:App {} → {} available (min {}). Update the App before "
                        "upgrading CLI, or acknowledge to "
                        "continue.",
                        app_version, l, MIN_APP_VERSION));
      return std::unexpected(
          fmt::format("APP_BEHIND:App {} is below min {} for CLI upgrades. Update the App first, "
                      "or acknowledge to continue.",
                      app_version, MIN_APP_VERSION));
    }
  }

  // The CLI's own update replaces the program an install would link, and its fallback is an
  // install: neither may run beside another install or update.
  const auto one_at_a_time = cli_install::exclusive_install();
  // Read after the lock is taken, so the probe sees the result of an install that was running
  // before, not the binary it replaced.
  auto settings = cli_exec::load_cli_settings();
  auto probe = cli_probe::resolve_cli(settings.manual_cli_path);
  const auto channel =
      args.channel ? std::string(core::text::trim_unicode(*args.channel)) : std::string();
  const auto version =
      args.version ? std::string(core::text::trim_unicode(*args.version)) : std::string();
  // Presence counts, not content. A caller who named a channel or version gets the failure
  // reported, because the fallback installs the latest build and not the one asked for. `force`
  // alone isn't counted, so a failed reinstall may still fall back.
  const bool given = args.channel.has_value() || args.version.has_value();
  if (!channel.empty() && !version.empty())
    return std::unexpected("channel switch and version pin are mutually exclusive");
  std::vector<std::string> cmd{"update"};
  if (!channel.empty()) {
    auto parsed = parse_channel(channel);
    if (!parsed)
      return std::unexpected(
          fmt::format("unknown CLI channel `{}` — only stable and alpha are supported", channel));
    // The option is chosen from the parsed enum, so the caller's own text doesn't enter the
    // command.
    cmd.push_back(*parsed == CliChannel::Stable ? "--stable" : "--alpha");
  } else if (!version.empty()) {
    if (!safe_pin(version))
      return std::unexpected(fmt::format("invalid CLI version pin: {}", version));
    cmd.push_back("--version");
    cmd.push_back(version);
  }
  if (args.force.value_or(false)) cmd.push_back("--force-reinstall");

  if (probe.found && probe.path) {
    logging::info(kLogTarget,
                  fmt::format("cli_update_install: running `{} {}`", *probe.path, join(cmd)));
    // The run is over (killed and reaped at its limit) before any fallback starts.
    auto run = run_cli_deadline(*probe.path, cmd, 600, /*failure_fails=*/true);
    if (run) {
      // The update may have replaced the binary or moved it, so the search runs again. A replaced
      // file has a new stamp, which makes cached_cli_version ask it afresh. Only if that gives no
      // version is one read from the update's own output.
      auto again = cli_probe::resolve_cli(settings.manual_cli_path);
      std::optional<std::string> new_version;
      if (again.version) {
        auto stripped = strip_brand_prefix(*again.version);
        new_version = cli_probe::first_version_token(stripped).value_or(stripped);
      } else {
        new_version = version_token_from_output(*run);
      }
      cli_install::CliInstallResult result;
      result.path = again.path ? again.path : probe.path;
      result.version = new_version;
      result.mirror_used = "vorrel-update";
      if (args.channel)
        result.message =
            fmt::format("Switched CLI channel via `vorrel update --{}`", *args.channel);
      else if (args.version)
        result.message =
            fmt::format("Installed CLI {} via `vorrel update --version`", *args.version);
      else
        result.message = "Updated via `vorrel update`";
      return result;
    }
    if (given) return std::unexpected(fmt::format("vorrel {} failed: {}", join(cmd), run.error()));
    logging::warn(
        kLogTarget,
        fmt::format(
            "cli_update_install: vorrel update failed ({}); falling back to install_cli_latest",
            run.error()));
  } else if (given) {
    return std::unexpected(kNotFound);
  }

  logging::info(kLogTarget, "cli_update_install: using cli_install trust-chain");
  auto installed = cli_install::install_cli_latest(
      emit, cli_exec::load_cli_settings().allow_unverified_cli_install, install_config);
  if (!installed) return std::unexpected(installed.error());
  // Reached only by the installer route; after a successful `vorrel update` the stored outcome
  // stays that of the last install.
  store_checksum_verified(installed->checksum_verified);
  return installed;
}

}  // namespace vorrel::cli_update
