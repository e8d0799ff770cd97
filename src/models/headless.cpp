#include "models/headless.hpp"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "agent_cli/agent_home_config.hpp"
#include "agent_cli/cli_probe.hpp"
#include "agent_cli/search_path.hpp"
#include "core/logging.hpp"
#include "core/process.hpp"
#include "core/temp_area.hpp"
#include "core/text.hpp"
#include "models/models_aux.hpp"
#include "platform/proxy.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"

namespace vorrel::models_aux {
using core::text::trim_unicode;

ScratchDir::ScratchDir() {
  auto made = core::temp_area::make_dir("vorrel-aux-");
  if (made)
    path = *made;
  else
    error = fmt::format("could not create a working folder: {}", made.error());
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  if (!path.empty()) std::filesystem::remove_all(path, ec);
}

core::process::Command one_shot_command(const OneShotRun& run) {
  core::process::Command command{.program = run.cli};
  command.args = {"--no-auto-update", "-p", run.prompt, "-m", run.model};
  if (run.approve_all) command.args.push_back("--always-approve");
  command.args.insert(command.args.end(), {"--max-turns", std::to_string(run.turns), "--effort",
                                           "low", "--output-format", "plain"});
  command.env.emplace_back("VORREL_HOME", run.home.string());
  command.env.insert(command.env.end(), run.env.begin(), run.env.end());
  cli_probe::apply_augmented_path(command);
  proxy::apply_proxy_env(command);
  return command;
}

std::expected<core::process::Output, std::string> run_one_shot(const OneShotRun& run) {
  auto command = one_shot_command(run);
  ScratchDir scratch;
  if (scratch.path.empty()) return std::unexpected(scratch.error);
  command.cwd = scratch.path;
  return core::process::run(command, {.deadline = run.time_limit});
}

std::uint32_t clamp_headless_turns(std::uint32_t turns) {
  return std::clamp<std::uint32_t>(turns, 1, 24);
}

std::expected<std::string, std::string> run_headless(std::string_view model_id,
                                                     std::string_view prompt, std::uint32_t turns,
                                                     const HeadlessOptions& options) {
  const std::string model(trim_unicode(model_id));
  if (model.empty()) return std::unexpected("model_id is required");
  const std::string text(trim_unicode(prompt));
  if (text.empty()) return std::unexpected("prompt is empty");
  const auto settings = store::load_settings();
  const auto home = store::agent_home_dir(settings.session_data_mode);
  const auto cli = cli_probe::resolve_cli(settings.manual_cli_path);
  if (!cli.path || trim_unicode(*cli.path).empty()) return std::unexpected("vorrel CLI not found");

  const OneShotRun job{.cli = *cli.path,
                       .prompt = text,
                       .model = model,
                       .turns = clamp_headless_turns(turns),
                       .approve_all = options.approve_all,
                       .home = home,
                       .time_limit = options.time_limit};
  logging::info(kLogTarget, fmt::format("aux headless start model={} home={} prompt_chars={}",
                                        model, home.string(), text.size()));
  const auto started = std::chrono::steady_clock::now();
  auto run = run_one_shot(job);
  if (!run) return std::unexpected(fmt::format("aux headless spawn: {}", run.error()));
  const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
  if (elapsed > kHeadlessSlowAfter)
    logging::warn(kLogTarget, fmt::format("aux headless slow model={} elapsed={:.2f}s", model,
                                          elapsed.count()));
  const std::string out = core::text::lossy_utf8(run->out);
  const std::string err = core::text::lossy_utf8(run->err);
  if (run->timed_out)
    return std::unexpected(
        fmt::format("aux headless timed out after {}s: {}",
                    std::chrono::duration_cast<std::chrono::seconds>(options.time_limit).count(),
                    core::text::truncate_chars(err, 400)));
  if (!trim_unicode(out).empty()) return out;
  return std::unexpected(
      fmt::format("{}: {}", run->success() ? "aux headless empty stdout" : "aux headless failed",
                  core::text::truncate_chars(err, 400)));
}

std::string web_search_prompt(std::string_view query) {
  return fmt::format(
      "You are a research helper running as an isolated side-job (not the main coding agent).\n\n"
      "Task: search the web for current information and return a concise answer.\n\nQuery: {}\n\n"
      "Instructions:\n1. Use the web_search / web_fetch tools if available.\n2. Prefer primary "
      "sources; include URLs.\n3. Reply in the same language as the query.\n4. Do not edit files "
      "or run shell commands except tools needed for search.\n5. Final answer: short markdown with "
      "findings + link list.",
      trim_unicode(query));
}

std::expected<std::string, std::string> web_search(std::string_view query,
                                                   const HeadlessOptions& options) {
  const auto q = trim_unicode(query);
  if (q.empty()) return std::unexpected("query is empty");
  const std::string config = read_agent_config_text();
  auto raw = agent_home_config::get_table_value(config, "models", "web_search");
  auto model = normalize_slot_model(raw ? agent_home_config::unquote_value(*raw) : std::string{});
  if (!model) {
    auto view = providers::load_providers_view();
    auto capable = view ? find_vorrel_capable_provider(view->providers) : std::nullopt;
    if (!capable)
      return std::unexpected(
          "no web_search aux model configured — set Model layers → Web search to "
          "Amux/Yun/official");
    model = capable->first;
  }
  return run_headless(*model, web_search_prompt(q), 8, options);
}

commands::Answer<std::string> models_aux_headless_command(HeadlessArgs args) {
  // The user wrote this prompt: it runs with every tool call approved.
  auto r = run_headless(args.model_id, args.prompt, args.max_turns.value_or(8),
                        {.time_limit = kHeadlessTimeLimit, .approve_all = true});
  if (!r) return std::unexpected(r.error());
  return *r;
}

commands::Answer<std::string> models_aux_web_search_command(WebSearchArgs args) {
  auto r = web_search(args.query);
  if (!r) return std::unexpected(r.error());
  return *r;
}

}  // namespace vorrel::models_aux
