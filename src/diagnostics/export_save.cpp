/*
 * Moves export data onto the user's disk through a save dialog, or hands it to a page as a
 * download when no dialog can be shown. An archive is first staged in a private temp folder, then
 * copied to the chosen place, and the staged copy is dropped only after that copy succeeded.
 * Base64 payloads take a second path: they are checked and decoded in memory and written straight
 * to the chosen file. Both paths receive the dialog and the reveal step as callables, so the same
 * save logic serves a real shell and callers without one.
 */
#include "diagnostics/export_save.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <openssl/evp.h>

#include "core/app.hpp"
#include "core/fs.hpp"
#include "core/temp_area.hpp"
#include "core/text.hpp"
#include "platform/page_downloads.hpp"
#include "platform/shell.hpp"

namespace vorrel::export_save {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> make_private_dir(std::string_view prefix) {
  return core::temp_area::make_dir(prefix);
}

// The name is joined to the folder as it stands, so it must be a plain file name for the file to
// land inside that folder.
std::expected<fs::path, std::string> write_private_file(const fs::path& dir,
                                                        const std::string& name,
                                                        std::string_view bytes) {
  const fs::path path = dir / name;
  // O_EXCL makes an existing entry of that name an error, a symlink included, so nothing already
  // there is written through or overwritten. Mode 0600 keeps the file to its owner from the moment
  // it exists.
  core::fs::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(core::fs::error_text(errno));
  if (auto w = core::fs::write_all(fd.get(), bytes); !w)
    return std::unexpected(core::fs::error_text(w.error()));
  return path;
}

// The staged file sits alone in a fresh folder, which lets the later save remove the folder
// together with the file. Failures of either step carry the same "write temp: " prefix.
std::expected<fs::path, std::string> stage_export(std::string_view prefix, const std::string& name,
                                                  std::string_view bytes) {
  auto dir = make_private_dir(prefix);
  if (!dir) return std::unexpected("write temp: " + dir.error());
  auto file = write_private_file(*dir, name, bytes);
  if (!file) return std::unexpected("write temp: " + file.error());
  return *file;
}

// The callables hold the shell's raw pointer, so they must not be used after the shell is gone.
std::expected<Dialogs, std::string> shell_dialogs(App& app) {
  auto* shell = platform::shell_of(app);
  if (!shell) return std::unexpected(std::string(platform::kDialogUnavailable));
  return Dialogs{
      [shell](const platform::SaveDialog& d) { return platform::show_save_dialog(*shell, d); },
      [shell](const std::string& path) { platform::reveal_file(*shell, path); }};
}

namespace {

// The match is on the exact lower-case ending: "logs.tar.gz" gives application/gzip, while
// "LOGS.ZIP" falls through to the generic type.
std::string download_type(const std::string& name) {
  if (name.ends_with(".zip")) return "application/zip";
  if (name.ends_with(".gz") || name.ends_with(".tgz")) return "application/gzip";
  return "application/octet-stream";
}

// An unreadable size becomes an absent value, so it doesn't turn a finished save into a failure.
std::optional<std::uint64_t> size_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

}  // namespace

// The answer has no path, since the file goes to the page and not to a place chosen on this
// machine; the url and name come from the registered offer.
commands::Answer<core::records::ExportSaved> offer_page_download(const fs::path& staged,
                                                                 const std::string& name) {
  const auto size = size_of(staged);
  auto offered = platform::page_downloads::offer(staged, name, download_type(name));
  if (!offered) return std::unexpected("offer download: " + offered.error());
  return core::records::ExportSaved{
      .path = std::nullopt,
      .size_bytes = size,
      .download = core::records::ExportDownload{.url = offered->url, .name = offered->name}};
}

// An empty Offer means there is no page fallback, and save_export_file_with then returns the
// dialog error as it is.
Offer page_download_offer(App& app) {
  auto* shell = platform::shell_of(app);
  if (!shell || shell->backend() != "headless") return {};
  return &offer_page_download;
}

// A Mirror caller gets the page download whatever backend the shell has; other callers depend on
// the shell.
Offer page_download_offer(App& app, const commands::Caller& caller) {
  if (caller.via == commands::Caller::Via::Mirror) return &offer_page_download;
  return page_download_offer(app);
}

// For a Mirror caller the dialog is refused with kDialogUnavailable, the one error that makes
// save_export_file_with use the offer. Revealing does nothing there, so no window opens on the
// host for a remote click.
std::expected<Dialogs, std::string> caller_dialogs(App& app, const commands::Caller& caller) {
  if (caller.via != commands::Caller::Via::Mirror) return shell_dialogs(app);
  return Dialogs{[](const platform::SaveDialog&) -> platform::DialogAnswer {
                   return std::unexpected(std::string(platform::kDialogUnavailable));
                 },
                 [](const std::string&) {}};
}

commands::Answer<core::records::ExportSaved> save_export_file(App& app,
                                                              const SaveRequest& request) {
  return with_shell_dialogs(app, [&](const AskWhere& ask, const Reveal& reveal) {
    return save_export_file_with(request, ask, reveal);
  });
}

commands::Answer<core::records::ExportSaved> save_export_file_with(const SaveRequest& request,
                                                                   const AskWhere& ask,
                                                                   const Reveal& reveal,
                                                                   const Offer& offer) {
  platform::SaveDialog dialog{.title = request.title, .default_name = request.default_name};
  platform::DialogFilter filter{.name = request.filter_name};
  for (const auto& ext : request.extensions) filter.patterns.push_back("*." + ext);
  dialog.filters.push_back(std::move(filter));
  auto chosen = ask(dialog);
  // Only an unavailable dialog leads to the offer; other dialog errors are returned below. The
  // staged file stays in place here because the offer is made from its path.
  if (!chosen && offer && chosen.error() == platform::kDialogUnavailable)
    return offer(request.staged, request.default_name);
  if (!chosen) return std::unexpected(chosen.error());
  // Cancelling the dialog is not an error: the staged file is kept, revealed and reported as the
  // result.
  fs::path result = request.staged;
  if (*chosen) {
    const fs::path dest = **chosen;
    // Beside the file and renamed over it: a copy cut short leaves a file the user replaces
    // whole. The export keeps the staged file's private mode.
    auto bytes = core::fs::read_file(request.staged);
    if (!bytes) return std::unexpected("copy archive: " + core::fs::error_text(bytes.error()));
    if (auto w = core::fs::atomic_write(dest, *bytes, {.mode = 0600, .exact_mode = true}); !w)
      return std::unexpected("copy archive: " + core::fs::error_text(w.error().code));
    std::error_code ec;
    // Cleanup comes after the write, so a failed copy still leaves the staged export. Its errors
    // are ignored because the user's file is already complete.
    fs::remove(request.staged, ec);
    fs::remove(request.staged.parent_path(), ec);  // our private folder, empty now
    result = dest;
  }
  reveal(result.string());
  return core::records::ExportSaved{.path = result.string(), .size_bytes = size_of(result)};
}

// Strict decoding: whitespace, missing padding and "=" anywhere but the end are refused before
// OpenSSL sees the text.
std::expected<std::string, std::string> decode_base64(std::string_view text) {
  auto alphabet = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
  };
  if (text.size() % 4 != 0) return std::unexpected("invalid base64: invalid length");
  // At most two "=" count as padding. In "A===" the third one from the end is left to the alphabet
  // check, which reports offset 1.
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  for (std::size_t i = 0; i + pad < text.size(); ++i)
    if (!alphabet(text[i]))
      return std::unexpected("invalid base64: invalid byte at offset " + std::to_string(i));
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::unexpected("invalid base64: undecodable input");
  // EVP_DecodeBlock counts padding as zero bytes, so they are cut off here: "TWE=" decodes to 3
  // bytes with pad 1, leaving the 2 bytes "Ma".
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// Validates the payload and builds the dialog without touching the disk. Blank texts count as
// missing and take the fallbacks.
std::expected<std::pair<std::string, platform::SaveDialog>, std::string> prepare_bytes_save(
    const BytesSaveArgs& args) {
  const auto encoded = core::text::trim_unicode(args.bytes_base64);
  if (encoded.empty()) return std::unexpected("export payload is empty");
  auto bytes = decode_base64(encoded);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->empty()) return std::unexpected("export payload is empty");
  if (bytes->size() > kMaxExportBytes) return std::unexpected("export payload too large");
  std::string name(core::text::trim_unicode(args.default_name));
  if (name.empty()) name = "export.bin";
  // Separators of both kinds are replaced so the suggestion stays a single file name: "a/b\c"
  // becomes "a_b_c".
  std::replace(name.begin(), name.end(), '/', '_');
  std::replace(name.begin(), name.end(), '\\', '_');
  auto text_or = [](const std::optional<std::string>& v, const char* fallback) {
    const auto t = v ? core::text::trim_unicode(*v) : std::string_view();
    return t.empty() ? std::string(fallback) : std::string(t);
  };
  platform::DialogFilter filter{.name = text_or(args.filter_name, "File")};
  if (args.extensions)
    for (const auto& e : *args.extensions) {
      // Extensions are accepted with or without leading dots: " .zip" and "zip" both give "*.zip",
      // and a lone "." is dropped.
      auto ext = core::text::trim_unicode(e);
      while (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
      if (!ext.empty()) filter.patterns.push_back("*." + std::string(ext));
    }
  if (filter.patterns.empty()) filter.patterns.push_back("*.bin");
  platform::SaveDialog dialog{.title = text_or(args.dialog_title, "Save file"),
                              .default_name = name,
                              .filters = {std::move(filter)}};
  return std::pair{std::move(*bytes), std::move(dialog)};
}

// Unlike the staged export, a cancelled dialog leaves no file behind, so it is answered as a
// success value with cancelled set and no path.
commands::Answer<core::records::ExportBytesSaved> export_bytes_save_with(const BytesSaveArgs& args,
                                                                         const AskWhere& ask,
                                                                         const Reveal& reveal) {
  auto prepared = prepare_bytes_save(args);
  if (!prepared) return std::unexpected(prepared.error());
  auto chosen = ask(prepared->second);
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen)
    return core::records::ExportBytesSaved{.cancelled = true, .ok = false, .path = std::nullopt};
  const fs::path dest = **chosen;
  std::error_code ec;
  // An already existing folder is no error, and a bare file name skips this step with ec still
  // clear.
  if (dest.has_parent_path()) fs::create_directories(dest.parent_path(), ec);
  if (ec) return std::unexpected("create parent dir: " + ec.message());
  // Beside the file and renamed over it: a write cut short leaves a file the user replaces whole.
  if (auto w = core::fs::atomic_write(dest, prepared->first); !w)
    return std::unexpected("write file: " + core::fs::error_text(w.error().code));
  reveal(dest.string());
  return core::records::ExportBytesSaved{.path = dest.string()};
}

commands::Answer<core::records::ExportBytesSaved> export_bytes_save_command(App& app,
                                                                            BytesSaveArgs args) {
  auto* shell = platform::shell_of(app);
  if (!shell) {
    // The payload is checked before any dialog is asked for.
    if (auto prepared = prepare_bytes_save(args); !prepared)
      return std::unexpected(prepared.error());
    return std::unexpected(std::string(platform::kDialogUnavailable));
  }
  // The payload check runs first in here too, so a bad payload gives the same error with or
  // without a shell.
  return export_bytes_save_with(
      args,
      [shell](const platform::SaveDialog& d) { return platform::show_save_dialog(*shell, d); },
      [shell](const std::string& path) { platform::reveal_file(*shell, path); });
}

}  // namespace vorrel::export_save
