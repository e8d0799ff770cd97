#include "diagnostics/export_save.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "core/app.hpp"
#include "core/fs.hpp"

namespace vorrel::export_save {

namespace fs = std::filesystem;

namespace {

fs::path temp_root() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t) return t;
  std::error_code ec;
  auto p = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : p;
}

}  // namespace

std::expected<fs::path, std::string> make_private_dir(std::string_view prefix) {
  std::string templ = (temp_root() / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp makes the folder 0700 with a name no one could have planted.
  if (!::mkdtemp(templ.data())) return std::unexpected(core::fs::error_text(errno));
  return fs::path(templ);
}

std::expected<fs::path, std::string> write_private_file(const fs::path& dir,
                                                        const std::string& name,
                                                        std::string_view bytes) {
  const fs::path path = dir / name;
  core::fs::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(core::fs::error_text(errno));
  if (auto w = core::fs::write_all(fd.get(), bytes); !w)
    return std::unexpected(core::fs::error_text(w.error()));
  return path;
}

std::expected<fs::path, std::string> stage_export(std::string_view prefix, const std::string& name,
                                                  std::string_view bytes) {
  auto dir = make_private_dir(prefix);
  if (!dir) return std::unexpected("write temp: " + dir.error());
  auto file = write_private_file(*dir, name, bytes);
  if (!file) return std::unexpected("write temp: " + file.error());
  return *file;
}

commands::Result save_export_file(App& app, const SaveRequest& request) {
  auto* shell = app.shell();
  if (!shell) return std::unexpected(std::string(platform::kDialogUnavailable));
  return save_export_file_with(
      request,
      [shell](const platform::SaveDialog& d) { return platform::show_save_dialog(*shell, d); },
      [shell](const std::string& path) { platform::reveal_file(*shell, path); });
}

commands::Result save_export_file_with(const SaveRequest& request, const AskWhere& ask,
                                       const Reveal& reveal) {
  platform::SaveDialog dialog{.title = request.title, .default_name = request.default_name};
  platform::DialogFilter filter{.name = request.filter_name};
  for (const auto& ext : request.extensions) filter.patterns.push_back("*." + ext);
  dialog.filters.push_back(std::move(filter));
  auto chosen = ask(dialog);
  if (!chosen) return std::unexpected(chosen.error());
  fs::path result = request.staged;
  if (*chosen) {
    const fs::path dest = **chosen;
    std::error_code ec;
    fs::copy_file(request.staged, dest, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected("copy archive: " + ec.message());
    fs::remove(request.staged, ec);
    fs::remove(request.staged.parent_path(), ec);  // our private folder, empty now
    result = dest;
  }
  reveal(result.string());
  std::error_code ec;
  const auto size = fs::file_size(result, ec);
  commands::Json out = commands::Json::object();
  out["ok"] = true;
  out["path"] = result.string();
  out["sizeBytes"] = ec ? commands::Json(nullptr) : commands::Json(size);
  return out;
}

}  // namespace vorrel::export_save
