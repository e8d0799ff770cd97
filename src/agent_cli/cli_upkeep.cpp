#include "agent_cli/cli_upkeep.hpp"

#include <unistd.h>

#include "agent_cli/cli_probe.hpp"
#include "core/installed_hook.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "settings/file.hpp"
#include "settings/path_scope.hpp"

namespace vorrel::cli_upkeep {
namespace {

namespace fs = std::filesystem;

core::InstalledHook<PickAnswer(const FileDialog&)>& file_picker() {
  static core::InstalledHook<PickAnswer(const FileDialog&)> hook;
  return hook;
}

PickAnswer pick_file(const FileDialog& dialog) {
  const FilePicker picker = file_picker().get();
  return picker ? picker(dialog) : PickAnswer(std::nullopt);
}

bool exists_following_links(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

}  // namespace

void set_file_picker(FilePicker picker) {
  file_picker().install(std::move(picker));
}

std::expected<fs::path, std::string> repair_agent_sidecar(
    const std::optional<std::string>& manual_path) {
  const fs::path bin = platform::paths::home_dir() / ".vorrel" / "bin";
  fs::path cli = bin / "vorrel";
  if (manual_path) {
    const std::string trimmed(core::text::trim_unicode(*manual_path));
    if (!trimmed.empty() && exists_following_links(trimmed)) cli = trimmed;
  }
  if (!exists_following_links(cli))
    return std::unexpected(std::string("vorrel binary not found — install or locate CLI first"));
  const fs::path sidecar = bin / "agent";
  std::error_code ec;
  fs::create_directories(bin, ec);
  if (ec) return std::unexpected(ec.message());
  fs::path target = cli;
  if (fs::is_symlink(cli, ec)) {
    auto content = fs::read_symlink(cli, ec);
    if (!ec) target = content;
    // Relative content names a place from the CLI's own folder; the sidecar's folder reads it
    // the same only when it is that folder (a package manager's "bin/vorrel ->
    // ../lib/…/vorrel" would otherwise leave a link to nothing).
    if (!ec && content.is_relative()) {
      const fs::path folder = fs::absolute(cli, ec).parent_path();
      std::error_code same_ec;
      if (!ec && !fs::equivalent(folder, bin, same_ec))
        target = (folder / content).lexically_normal();
      ec.clear();
    }
  } else {
    auto canonical = fs::canonical(cli, ec);
    if (!ec) target = canonical;
  }
  (void)::unlink(sidecar.c_str());  // a file or link only: a folder there makes the link fail
  fs::create_symlink(target, sidecar, ec);
  if (ec) return std::unexpected("symlink agent → " + target.string() + ": " + ec.message());
  return sidecar;
}

std::expected<std::string, std::string> check_external_url(std::string_view url) {
  const std::string trimmed(core::text::trim_unicode(url));
  if (trimmed.empty()) return std::unexpected(std::string("empty url"));
  if (!trimmed.starts_with("https://") && !trimmed.starts_with("http://"))
    return std::unexpected(std::string("only http(s) URLs allowed"));
  if (trimmed.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos)
    return std::unexpected(std::string("invalid url"));
  return trimmed;
}

Answer<core::records::WslStatus> wsl_status_command() {
  return core::records::WslStatus{.error = "WSL backend is only available on Windows"};
}

Answer<core::records::CliSidecarRepair> cli_repair_agent_sidecar_command(RepairSidecarArgs a) {
  // A given path wins even when blank; only an absent one falls back to the settings.
  const std::optional<std::string> chosen =
      a.vorrel_path ? a.vorrel_path : store::load_settings().manual_cli_path;
  std::optional<std::string> manual;
  if (chosen && !core::text::trim_unicode(*chosen).empty()) manual = chosen;
  auto sidecar = repair_agent_sidecar(manual);
  if (!sidecar) return std::unexpected(sidecar.error());
  const auto probe = cli_probe::resolve_cli(manual);
  return core::records::CliSidecarRepair{.agent_path = sidecar->string(),
                                         .agent_binary_skew = probe.agent_binary_skew,
                                         .agent_version = probe.agent_version,
                                         .vorrel_version = probe.version};
}

Answer<std::optional<std::string>> pick_agent_profile_command() {
  const auto picked =
      pick_file({"Select agent profile / 选择 Agent profile 文件",
                 {{"Agent profile", {"md", "markdown", "json", "toml"}}, {"All files", {"*"}}}});
  if (!picked) return std::unexpected(picked.error());
  const auto& chosen = *picked;
  if (chosen) path_scope::grant_user_path(*chosen);
  return chosen;
}

Answer<std::optional<std::string>> pick_cli_binary_command() {
  return pick_file({"Select Vorrel Build binary / 选择 Vorrel Build 可执行文件", {}});
}

commands::Answer<std::nullptr_t> open_external_url_command(OpenUrlArgs a) {
  auto url = check_external_url(a.url);
  if (!url) return std::unexpected(url.error());
  core::process::Command opener{.program = "xdg-open", .args = {*url}};
  platform::paths::ensure_home_env(opener);
  // Waits for the opener to hand the address over; its exit status is not looked at.
  // The browser it may start belongs to the desktop: it stays when the application ends.
  auto ran = core::process::run(opener, {.deadline = std::chrono::seconds(30), .supervise = false});
  if (!ran) return std::unexpected(ran.error());
  return nullptr;
}

}  // namespace vorrel::cli_upkeep
